#include "platform/FileReplace.h"

#include "platform/Descriptor.h"
#include "platform/Errors.h"
#include "platform/FileAttributes.h"
#include "platform/PathWalk.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{

[[noreturn]] void fail(const QString &path, const QString &reason)
{
    throw FileError(QStringLiteral("无法写入文件 %1：%2").arg(QDir::toNativeSeparators(path), reason));
}

[[noreturn]] void fail(const QString &path, int error)
{
    fail(path, SystemReason(error));
}

[[noreturn]] void failWriting(const QString &path, int error)
{
    fail(path, QStringLiteral("写入时出错（%1）").arg(SystemReason(error)));
}

const QString kReplacedMeanwhile = QStringLiteral("它在保存期间被其他程序换成了另一个文件");
const QString kChangedBefore = QStringLiteral("它在保存之前被其他程序换成了另一个文件");
// Written into by another program (another user's save of a shared file) since it was read or
// checked: saving now would silently undo that save.
const QString kModifiedBefore = QStringLiteral("它在保存之前被其他程序改动过");
const QString kModifiedMeanwhile = QStringLiteral("它在保存期间被其他程序改动过");

QString folderNotWritable(const QString &folder, int error)
{
    return QStringLiteral("文件夹 %1 不允许写入（%2）").arg(QDir::toNativeSeparators(folder), SystemReason(error));
}

std::function<void(const QString &)> &beforeReplaceHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

// The start of the names of a target's temporary files: short whatever the target's name, and
// the same for the same name in every run, so that a save recognises its own leftovers.
QByteArray temporaryPrefix(const QByteArray &name)
{
    return ".kovsave-" + QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex().left(16) + '-';
}

constexpr int kTemporaryTail = 6; // as mkstemp's XXXXXX

// Marks a temporary file as in use for as long as its save runs (the returned descriptor shares
// the lock): another instance whose lock of the target lies elsewhere (a session with another
// runtime folder) must not take it for a leftover.
Descriptor markInUse(int fd)
{
    struct flock lock {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_SETLK, &lock);
    return Descriptor(::dup(fd));
}

bool inUse(int folder, const char *name)
{
    const Descriptor fd(::openat(folder, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct flock lock {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fd && ::fcntl(fd.get(), F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// Removes what saves of the same target killed between writing and renaming left in the folder:
// regular files of this user named as the temporary files are named, that no save holds. A folder
// this user may not list (a drop folder) is left as it is.
void removeStaleTemporaries(int folder, const QByteArray &prefix)
{
    DIR *dir = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.size() != prefix.size() + kTemporaryTail || !name.startsWith(prefix))
            continue;
        struct stat info {
        };
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::geteuid() && !inUse(folder, name.constData()))
            ::unlinkat(folder, name.constData(), 0);
    }
    ::closedir(dir);
}

// A new file of this user's in the folder under a fresh temporary name, created with mode as any
// file is (the umask or the folder's default ACL apply).
Descriptor createTemporary(int folder, const QByteArray &prefix, mode_t mode, QByteArray &name)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix;
        for (int i = 0; i < kTemporaryTail; ++i)
            name += letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)];
        Descriptor fd(
            ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return Descriptor();
}

bool writeAllAt(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.constData() + done, size_t(data.size() - done), off_t(done));
        if (n < 0 && errno != EINTR)
            return false;
        done += qMax<ssize_t>(n, 0);
    }
    return true;
}

// The file a save is about, reached by the walk: its real folder, its name there, and what is there.
struct Target {
    WalkedPath walked;
    struct stat holder {
    }; // the folder
    Descriptor oldFile; // O_PATH, never a link followed: the very file checked
    bool existed = false;
    struct stat old {
    };
    FileIdentity identity;

    int folder() const { return walked.folder.get(); }
    const QByteArray &name() const { return walked.name; }
    QByteArray oldPath() const { return "/proc/self/fd/" + QByteArray::number(oldFile.get()); }
};

Target reach(const QString &path)
{
    Target target;
    target.walked = WalkPath(path);
    if (!target.walked)
        fail(path, target.walked.refusal);
    if (target.name() == "." || target.name() == "..")
        fail(path, EISDIR);
    return target;
}

// What refuses the save of the file reached before anything is written; existed, old and identity
// tell what is there now.
void check(Target &target, const QString &path)
{
    const int folder = target.folder();
    const char *name = target.name().constData();
    if (::fstat(folder, &target.holder) != 0)
        fail(path, errno);
    target.identity = FileIdentity();
    target.identity.folder = IdentityAt(folder, "");
    target.oldFile = Descriptor(::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    target.existed = bool(target.oldFile);
    if (!target.existed) {
        if (errno != ENOENT)
            fail(path, errno);
        if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
            fail(path, folderNotWritable(target.walked.folderPath, errno));
        return;
    }
    if (::fstat(target.oldFile.get(), &target.old) != 0)
        fail(path, errno);
    target.identity.existed = true;
    target.identity.file = IdentityAt(target.oldFile.get(), "");
    if (S_ISDIR(target.old.st_mode))
        fail(path, EISDIR);
    // A FIFO, device or socket; or a link put there since the walk, which is written through by no one.
    if (!S_ISREG(target.old.st_mode))
        fail(path, QStringLiteral("它不是普通文件"));
    // fs.protected_regular: whoever put it there would get the data.
    if (IsOthersInSharedFolder(target.holder, target.old))
        fail(path, QStringLiteral("它是其他用户在共享文件夹中的文件"));
    if (::faccessat(AT_FDCWD, target.oldPath().constData(), W_OK, AT_EACCESS) != 0)
        fail(path, QStringLiteral("该文件不允许写入（%1）").arg(SystemReason(errno)));
}

// The file there is the one read or agreed to, with the contents it had then; or the name is still
// free in the same folder.
void checkStillAsGiven(const Target &target, const FileIdentity &given, const QString &path)
{
    if (!given.sameAs(target.identity))
        fail(path, kChangedBefore);
    if (target.existed && !given.file.sameContentsAs(target.identity.file))
        fail(path, kModifiedBefore);
}

enum class Swap { Done, Other, Failed };

// Puts temp in the place of name where name is still the expected entry with the same contents:
// exchanged and then checked, and exchanged back where what came out is another file or was written
// into meanwhile, so that not even the last moment before the swap lets another save be lost unseen.
Swap swapIn(int folder, const QByteArray &temp, const QByteArray &name, const EntryIdentity &expected)
{
    const auto isExpected = [&](const char *entry) { return IdentityAt(folder, entry).sameContentsAs(expected); };
    if (::renameat2(folder, temp.constData(), folder, name.constData(), RENAME_EXCHANGE) == 0) {
        if (isExpected(temp.constData())) {
            ::unlinkat(folder, temp.constData(), 0);
            return Swap::Done;
        }
        ::renameat2(folder, temp.constData(), folder, name.constData(), RENAME_EXCHANGE);
        return Swap::Other;
    }
    // File systems that cannot exchange (FUSE ones among them): checked just before the rename.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return Swap::Failed;
    if (!isExpected(name.constData()))
        return Swap::Other;
    return ::renameat(folder, temp.constData(), folder, name.constData()) == 0 ? Swap::Done : Swap::Failed;
}

// Waits, as for this user's lock, while another program writing into the file holds its write
// lock, so that two saves never mix their bytes. A read lock, which anyone who may read the file can
// take, is not waited for: it marks no writer. A file system without record locks is written without.
void lockForWriting(int fd, const QString &path)
{
    struct flock lock {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const auto attempt = [&] {
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0 || (errno != EAGAIN && errno != EACCES && errno != EINTR))
            return true;
        struct flock holder = lock;
        return ::fcntl(fd, F_OFD_GETLK, &holder) == 0 && holder.l_type != F_WRLCK;
    };
    switch (attempt() ? WaitOutcome::Done : WaitForTurn(attempt)) {
    case WaitOutcome::Done:
        return;
    case WaitOutcome::TimedOut:
        fail(path, QStringLiteral("另一个程序正在使用该文件，请稍后再试"));
    case WaitOutcome::Quitting:
        throw FileError(QStringLiteral("程序正在退出，文件 %1 没有保存。").arg(QDir::toNativeSeparators(path)));
    }
}

// Writes data as the whole contents of an open file, in place, where it still holds what expected
// held: the new length reserved first where the file system can, so that a full disk refuses before
// a byte changes.
void writeInto(int fd, const QByteArray &data, const QString &path, const QString &shown, const EntryIdentity &expected)
{
    lockForWriting(fd, path);
    if (!IdentityAt(fd, "").sameContentsAs(expected))
        fail(path, kModifiedMeanwhile);
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(qMax<qsizetype>(data.size(), 1))) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
        failWriting(path, errno);
    if (beforeReplaceHook())
        beforeReplaceHook()(shown);
    if (!writeAllAt(fd, data) || ::ftruncate(fd, off_t(data.size())) != 0 || ::fsync(fd) != 0)
        failWriting(path, errno);
}

void writeInPlace(const Target &target, const QByteArray &data, const QString &path)
{
    Descriptor fd(::openat(target.folder(), target.name().constData(),
                           O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        fail(path, QStringLiteral("该文件不允许写入（%1）").arg(SystemReason(errno)));
    if (!IdentityAt(fd.get(), "").sameAs(target.identity.file))
        fail(path, kReplacedMeanwhile);
    ::fcntl(fd.get(), F_SETFL, 0);
    writeInto(fd.get(), data, path, target.walked.shownPath(), target.identity.file);
    if (!fd.close())
        failWriting(path, errno);
}

// Only where the new file can be exactly what the old one was: owner, group, permission, ACL,
// attributes, a single link, and the kernel's leave to rename over it (in a sticky folder: the file
// or the folder is this user's, or the user is root).
bool mayReplaceByRename(const Target &target)
{
    const uid_t me = ::geteuid();
    if (target.old.st_nlink != 1 || ::faccessat(target.folder(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    if ((target.holder.st_mode & S_ISVTX) && me != 0 && target.old.st_uid != me && target.holder.st_uid != me)
        return false;
    return me == 0 || target.old.st_uid == me;
}

// False where the file must be written in place instead; nothing of this attempt is left then.
bool replaceByRename(const Target &target, const QByteArray &data, const QString &path)
{
    const int folder = target.folder();
    QByteArray temp;
    Descriptor fd = createTemporary(folder, temporaryPrefix(target.name()), 0600, temp);
    if (!fd)
        return false;
    auto removeTemp = qScopeGuard([&] { ::unlinkat(folder, temp.constData(), 0); });
    const Descriptor mark = markInUse(fd.get());
    if (!writeAllAt(fd.get(), data) || ::fsync(fd.get()) != 0)
        failWriting(path, errno);
    if (!MakeLikeOldFile(fd.get(), target.oldPath().constData(), target.old))
        return false;
    if (!fd.close())
        failWriting(path, errno);
    if (beforeReplaceHook())
        beforeReplaceHook()(target.walked.shownPath());
    switch (swapIn(folder, temp, target.name(), target.identity.file)) {
    case Swap::Done:
        removeTemp.dismiss();
        return true;
    case Swap::Other:
        fail(path, IdentityAt(folder, target.name().constData()).sameAs(target.identity.file) ? kModifiedMeanwhile
                                                                                               : kReplacedMeanwhile);
    case Swap::Failed:
        return false;
    }
    return false;
}

[[noreturn]] void failToCreate(const Target &target, int error, const QString &path)
{
    if (error == EEXIST) // made by another program since the check
        fail(path, kReplacedMeanwhile);
    if (error == EACCES)
        fail(path, folderNotWritable(target.walked.folderPath, error));
    struct stat folder {
    };
    if (error == ENOENT && ::fstat(target.folder(), &folder) == 0 && folder.st_nlink == 0)
        fail(path, QStringLiteral("文件夹 %1 已被删除").arg(QDir::toNativeSeparators(target.walked.folderPath)));
    // exFAT and FAT refuse names with '"', '*' or ':' (exfat-fuse says ENOENT in a folder that is there).
    if (error == EINVAL || error == EILSEQ || error == ENAMETOOLONG || error == ENOENT)
        fail(path, QStringLiteral("文件系统不接受这个文件名（%1）").arg(SystemReason(error)));
    fail(path, QStringLiteral("无法在文件夹 %1 中建立文件（%2）")
                   .arg(QDir::toNativeSeparators(target.walked.folderPath), SystemReason(error)));
}

// Whether the file system takes the missing name (FAT and exFAT refuse some that Linux allows),
// found by making an empty file under it and removing it again at once.
void tryName(const Target &target, const QString &path)
{
    const int folder = target.folder();
    const char *name = target.name().constData();
    const Descriptor probe(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!probe)
        failToCreate(target, errno, path);
    if (IdentityAt(folder, name).sameAs(IdentityAt(probe.get(), "")))
        ::unlinkat(folder, name, 0);
}

// The name is taken first, as any new file takes it, so that a file put there meanwhile is never
// replaced; the data then go beside it and over it. Where the file system allows no such rename,
// the data go into the reserved file itself.
void createNew(const Target &target, const QByteArray &data, mode_t mode, const QString &path)
{
    const int folder = target.folder();
    const QByteArray &name = target.name();
    Descriptor reserved(::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!reserved)
        failToCreate(target, errno, path);
    const EntryIdentity reservation = IdentityAt(reserved.get(), "");
    auto unreserve = qScopeGuard([&] {
        if (IdentityAt(folder, name.constData()).sameContentsAs(reservation))
            ::unlinkat(folder, name.constData(), 0);
    });
    QByteArray temp;
    Descriptor fd = createTemporary(folder, temporaryPrefix(name), mode, temp);
    auto removeTemp = qScopeGuard([&] {
        if (!temp.isEmpty())
            ::unlinkat(folder, temp.constData(), 0);
    });
    if (fd) {
        const Descriptor mark = markInUse(fd.get());
        if (!writeAllAt(fd.get(), data) || ::fsync(fd.get()) != 0 || !fd.close())
            failWriting(path, errno);
        if (beforeReplaceHook())
            beforeReplaceHook()(target.walked.shownPath());
        switch (swapIn(folder, temp, name, reservation)) {
        case Swap::Done:
            removeTemp.dismiss();
            unreserve.dismiss();
            return;
        case Swap::Other:
            unreserve.dismiss();
            fail(path, kReplacedMeanwhile);
        case Swap::Failed:
            break;
        }
    }
    writeInto(reserved.get(), data, path, target.walked.shownPath(), reservation);
    if (!reserved.close())
        failWriting(path, errno);
    unreserve.dismiss();
}

} // namespace

int ReadThroughWalk(const QString &path, FileIdentity &identity, QString &refusal)
{
    identity = FileIdentity();
    const WalkedPath walked = WalkPath(path);
    if (!walked) {
        // As a file the kernel cannot reach (a missing or unreachable folder, a loop): it reads
        // empty, and its save says why. A link not followed is refused outright.
        if (walked.error == 0)
            refusal = walked.refusal;
        return -1;
    }
    if (walked.name == "." || walked.name == "..") {
        refusal = SystemReason(EISDIR);
        return -1;
    }
    identity.folder = IdentityAt(walked.folder.get(), "");
    // Without blocking: a FIFO would wait for a writer forever.
    const int fd = ::openat(walked.folder.get(), walked.name.constData(),
                            O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    struct stat info {
    };
    if (fd < 0) {
        if (errno == ENXIO) // a socket cannot be opened at all
            refusal = QStringLiteral("它不是普通文件");
        else if (errno == EACCES || errno == EPERM)
            refusal = QStringLiteral("该文件不允许读取（%1）").arg(SystemReason(errno));
        else if (errno != ENOENT)
            refusal = SystemReason(errno);
        return -1;
    }
    if (::fstat(fd, &info) != 0 || ::fcntl(fd, F_SETFL, O_RDONLY) != 0)
        refusal = SystemReason(errno);
    else if (S_ISDIR(info.st_mode))
        refusal = SystemReason(EISDIR);
    else if (!S_ISREG(info.st_mode))
        refusal = QStringLiteral("它不是普通文件");
    if (!refusal.isEmpty()) {
        ::close(fd);
        return -1;
    }
    identity.existed = true;
    identity.file = IdentityAt(fd, "");
    return fd;
}

FileIdentity CheckReplaceable(const QString &path, const std::optional<FileIdentity> &agreed)
{
    Target target = reach(path);
    check(target, path);
    if (agreed)
        checkStillAsGiven(target, *agreed, path);
    if (!target.existed)
        tryName(target, path);
    return target.identity;
}

FileIdentity ReplaceFileContents(const QString &path, const QByteArray &data, std::optional<mode_t> modeIfNew,
                                 const std::optional<FileIdentity> &readFrom)
{
    Target target = reach(path);
    const ReplaceLock lock(target.walked, path);
    // Under the lock: another instance's save may have replaced the file while this one waited.
    check(target, path);
    if (readFrom)
        checkStillAsGiven(target, *readFrom, path);
    if (lock.held())
        removeStaleTemporaries(target.folder(), temporaryPrefix(target.name()));
    if (!target.existed)
        createNew(target, data, modeIfNew.value_or(0666), path);
    else if (!mayReplaceByRename(target) || !replaceByRename(target, data, path))
        writeInPlace(target, data, path);
    // The new entry reaches the disk only with its folder; a folder this user may not read is left to the system.
    if (const Descriptor folder = target.walked.openFolder())
        ::fsync(folder.get());
    return FileIdentity{true, IdentityAt(target.folder(), target.name().constData()), target.identity.folder};
}

void SetBeforeReplaceHookForTests(std::function<void(const QString &target)> hook)
{
    beforeReplaceHook() = std::move(hook);
}
