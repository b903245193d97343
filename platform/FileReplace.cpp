#include "platform/FileReplace.h"

#include "platform/Descriptor.h"
#include "platform/Errors.h"
#include "platform/PathWalk.h"
#include "platform/UserInputBlock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace
{

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void fail(const QString &path, const QString &reason)
{
    throw FileError(QStringLiteral("无法写入文件 %1：%2").arg(QDir::toNativeSeparators(path), reason));
}

[[noreturn]] void fail(const QString &path, int error)
{
    fail(path, systemReason(error));
}

[[noreturn]] void failUnreadableFolder(const QString &folder)
{
    throw FileError(QStringLiteral("无法在文件夹 %1 中保存文件：该文件夹必须可读。").arg(QDir::toNativeSeparators(folder)));
}

struct FolderLock {
    int fd = -1;
    int holders = 0;
};

using FolderKey = std::pair<dev_t, ino_t>;

// Long enough for another instance's save on a slow disk; polled, as flock cannot wait with a bound.
constexpr std::chrono::milliseconds kLockWait{10000};
constexpr std::chrono::milliseconds kLockRetry{50};

std::mutex g_locksMutex;
std::map<FolderKey, FolderLock> g_locks; // by the folder's device and inode: one lock whatever path led there

std::function<void(const QString &)> &beforeReplaceHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

enum class LockAttempt { Taken, Joined, Busy, Failed, Quitting };

// Whether the user of a process may write in the folder, from its real ids in /proc (a set-user-ID
// program started by someone else does not make them a writer); true where that cannot be told (the
// process hidden, the folder with an ACL). A process that is gone is no instance saving: its lock
// lives on only in a descriptor it left to another program.
bool mayWriteIn(qint64 pid, const struct stat &folder, bool folderHasAcl)
{
    if (pid <= 0 || folderHasAcl)
        return true;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return ::access(QFile::encodeName(QStringLiteral("/proc/%1").arg(pid)).constData(), F_OK) == 0 ||
               errno != ENOENT;
    qint64 uid = -1;
    QList<qint64> groups;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && fields[0] == "Uid:")
            uid = fields[1].toLongLong();
        else if (fields.size() >= 2 && fields[0] == "Gid:")
            groups << fields[1].toLongLong();
        else if (fields[0] == "Groups:")
            for (qsizetype i = 1; i < fields.size(); ++i)
                groups << fields[i].toLongLong();
    }
    if (uid < 0)
        return true;
    if (uid == 0)
        return true;
    if (uid == qint64(folder.st_uid))
        return folder.st_mode & S_IWUSR;
    if (groups.contains(qint64(folder.st_gid)))
        return folder.st_mode & S_IWGRP;
    return folder.st_mode & S_IWOTH;
}

// Whether a process that may save in the folder holds its lock. One that may not write there is no
// instance saving in it: its lock (anyone who may open a folder may take it) does not hold saves up.
bool heldBySomeoneWhoMayWrite(int fd)
{
    struct stat folder {
    };
    QFile locks(QStringLiteral("/proc/locks"));
    if (::fstat(fd, &folder) != 0 || !locks.open(QIODevice::ReadOnly))
        return true;
    const bool folderHasAcl = ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0;
    const QByteArray key = QByteArray::number(major(folder.st_dev), 16).rightJustified(2, '0') + ':' +
                           QByteArray::number(minor(folder.st_dev), 16).rightJustified(2, '0') + ':' +
                           QByteArray::number(quint64(folder.st_ino));
    bool found = false;
    for (const QByteArray &line : locks.readAll().split('\n')) {
        // "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF"; waiters are marked "->".
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields[1] != "FLOCK" || fields[5] != key)
            continue;
        found = true;
        if (mayWriteIn(fields[4].toLongLong(), folder, folderHasAcl))
            return true;
    }
    return !found;
}

// One try, without waiting; a holder in this process that took the lock meanwhile is joined.
// fd is the registry's when Taken, and still the caller's otherwise.
LockAttempt tryLock(const FolderKey &folder, int fd)
{
    const std::lock_guard<std::mutex> guard(g_locksMutex);
    const auto it = g_locks.find(folder);
    if (it != g_locks.end()) {
        ++it->second.holders;
        return LockAttempt::Joined;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        g_locks.emplace(folder, FolderLock{fd, 1});
        return LockAttempt::Taken;
    }
    if (errno == EINTR)
        return LockAttempt::Busy;
    // Saved without the lock, as where none can be taken.
    return errno == EWOULDBLOCK && heldBySomeoneWhoMayWrite(fd) ? LockAttempt::Busy : LockAttempt::Failed;
}

// Tries again and again until the lock is had or the wait's bound has passed. On the application's
// thread the event loop runs between the tries, so that the window keeps painting and a signal to
// end is heard, with the user's clicks and keys kept out; the wait ends at once when the
// application quits (every event loop then returns).
LockAttempt waitForLock(const FolderKey &folder, int fd)
{
    const QDeadlineTimer deadline(kLockWait);
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        while (!deadline.hasExpired()) {
            QThread::msleep(static_cast<unsigned long>(kLockRetry.count()));
            if (const LockAttempt attempt = tryLock(folder, fd); attempt != LockAttempt::Busy)
                return attempt;
        }
        return LockAttempt::Busy;
    }
    const UserInputBlock block;
    QEventLoop loop;
    QTimer retry;
    std::optional<LockAttempt> outcome;
    QObject::connect(&retry, &QTimer::timeout, &loop, [&] {
        const LockAttempt attempt = tryLock(folder, fd);
        if (attempt == LockAttempt::Busy && !deadline.hasExpired())
            return;
        outcome = attempt;
        retry.stop();
        loop.quit();
    });
    retry.start(kLockRetry);
    loop.exec();
    return outcome.value_or(LockAttempt::Quitting);
}

} // namespace

ReplaceLock::ReplaceLock(const QString &path)
{
    const WalkedPath walked = WalkPath(path);
    if (!walked)
        return; // the save itself is refused with the walk's reason
    const Descriptor folder = walked.openFolder();
    if (!folder) {
        if (errno == EACCES)
            failUnreadableFolder(walked.folderPath);
        return;
    }
    take(folder.get(), walked.folderPath, path);
}

ReplaceLock::ReplaceLock(int folder, const QString &shownFolder, const QString &path)
{
    take(folder, shownFolder, path);
}

void ReplaceLock::take(int folder, const QString &shownFolder, const QString &path)
{
    struct stat info {
    };
    if (::fstat(folder, &info) != 0)
        return;
    const FolderKey key{info.st_dev, info.st_ino};
    // A descriptor of the lock's own: its open file description carries the lock.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES)
            failUnreadableFolder(shownFolder);
        return;
    }
    LockAttempt attempt = tryLock(key, fd);
    if (attempt == LockAttempt::Busy)
        attempt = waitForLock(key, fd);
    if (attempt != LockAttempt::Taken)
        ::close(fd);
    switch (attempt) {
    case LockAttempt::Taken:
    case LockAttempt::Joined:
        m_device = key.first;
        m_inode = key.second;
        m_held = true;
        return;
    case LockAttempt::Failed:
        return;
    case LockAttempt::Busy:
        throw FileError(QStringLiteral("另一个程序正在文件夹 %1 中保存文件，请稍后再试。")
                            .arg(QDir::toNativeSeparators(shownFolder)));
    case LockAttempt::Quitting:
        throw FileError(QStringLiteral("程序正在退出，文件 %1 没有保存。").arg(QDir::toNativeSeparators(path)));
    }
}

ReplaceLock::~ReplaceLock()
{
    if (!m_held)
        return;
    const std::lock_guard<std::mutex> guard(g_locksMutex);
    const auto it = g_locks.find(FolderKey{m_device, m_inode});
    if (it == g_locks.end() || --it->second.holders > 0)
        return;
    ::close(it->second.fd); // closing the folder releases its lock
    g_locks.erase(it);
}

void SetBeforeReplaceHookForTests(std::function<void(const QString &target)> hook)
{
    beforeReplaceHook() = std::move(hook);
}

namespace
{

// The start of the names of a target's temporary files: short whatever the target's name, and
// the same for the same name in every run, so that a save recognises its own leftovers.
QByteArray temporaryPrefix(const QByteArray &name)
{
    return ".kovsave-" + QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex().left(16) + '-';
}

constexpr int kTemporaryTail = 6; // as mkstemp's XXXXXX

// Removes what saves of the same target killed between writing and renaming left in the folder:
// regular files of this user named as the temporary files are named.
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
            info.st_uid == ::geteuid())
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

const QString kReplacedMeanwhile = QStringLiteral("它在保存期间被其他程序换成了另一个文件");
const QString kChangedBefore = QStringLiteral("它在保存之前被其他程序换成了另一个文件");

// The identity of the entry name of dir, or of dir itself where name is empty; existed is false
// when there is none.
FileIdentity identityAt(int dir, const char *name)
{
    struct statx info {
    };
    const int flags = AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH);
    if (::statx(dir, name, flags, STATX_INO | STATX_BTIME, &info) != 0)
        return FileIdentity();
    FileIdentity identity{true, makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
    // overlayfs gives a file a new birth when a change copies it up from the lower layer.
    struct statfs system {
    };
    constexpr decltype(system.f_type) kOverlayfs = 0x794c7630;
    const bool birthKept = ::fstatfs(dir, &system) != 0 || system.f_type != kOverlayfs;
    if (birthKept && (info.stx_mask & STATX_BTIME)) {
        identity.hasBirth = true;
        identity.birthSeconds = info.stx_btime.tv_sec;
        identity.birthNanoseconds = info.stx_btime.tv_nsec;
    }
    return identity;
}

constexpr char kAccessAcl[] = "system.posix_acl_access";

// The value of an extended attribute of the file at path; nullopt with errno set when it has none or
// it cannot be read.
std::optional<QByteArray> attributeOf(const QByteArray &path, const char *name)
{
    for (;;) {
        const ssize_t size = ::getxattr(path.constData(), name, nullptr, 0);
        if (size < 0)
            return std::nullopt;
        QByteArray value(size, Qt::Uninitialized);
        const ssize_t read = ::getxattr(path.constData(), name, value.data(), size_t(value.size()));
        if (read >= 0) {
            value.truncate(read);
            return value;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
}

// Gives the new file what the old one had beyond its bytes and permission: its access ACL exactly
// (none where it had none, though the folder's default ACL gave the new file one), and the other
// extended attributes this user may set (user.*, a security label). A reason when the ACL cannot be
// carried over: the file would otherwise be open to others than before.
QString keepAttributes(int folder, const QByteArray &name, const FileIdentity &checked, int to)
{
    // The old file by its descriptor: getxattr needs a path, and /proc names exactly that file.
    const Descriptor old(::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!old)
        return systemReason(errno);
    if (!identityAt(old.get(), "").sameAs(checked))
        return kReplacedMeanwhile;
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(old.get());
    const std::optional<QByteArray> acl = attributeOf(path, kAccessAcl);
    if (acl) {
        if (::fsetxattr(to, kAccessAcl, acl->constData(), size_t(acl->size()), 0) != 0)
            return systemReason(errno);
    } else if (errno != ENODATA && errno != ENOTSUP) {
        return systemReason(errno);
    } else if (::fremovexattr(to, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        return systemReason(errno);
    }
    QByteArray names(4096, Qt::Uninitialized);
    ssize_t size = ::listxattr(path.constData(), names.data(), size_t(names.size()));
    if (size < 0 && errno == ERANGE) {
        const ssize_t needed = ::listxattr(path.constData(), nullptr, 0);
        names.resize(qMax<ssize_t>(needed, 0));
        size = needed > 0 ? ::listxattr(path.constData(), names.data(), size_t(names.size())) : needed;
    }
    for (const QByteArray &attribute : names.left(qMax<ssize_t>(size, 0)).split('\0')) {
        // The kernel drops a file's capabilities when it is written: new contents never inherit them.
        if ((!attribute.startsWith("user.") && !attribute.startsWith("security.")) ||
            attribute == "security.capability")
            continue;
        if (const std::optional<QByteArray> value = attributeOf(path, attribute.constData()))
            [[maybe_unused]] const int kept =
                ::fsetxattr(to, attribute.constData(), value->constData(), size_t(value->size()), 0);
    }
    return QString();
}

// A replaced file stays whose it was: root gives it back to its owner, another user keeps at least
// its group where that is one of theirs; what cannot be set is as for any file this user creates.
void keepOwnerOf(int fd, const struct stat &old)
{
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        [[maybe_unused]] const int groupOnly = ::fchown(fd, uid_t(-1), old.st_gid);
    }
}

// The file a save replaces, reached by the walk: its real folder, opened for reading, and its name there.
struct Target {
    WalkedPath walked;
    Descriptor folder;
    bool existed = false;
    struct stat old {
    };
    FileIdentity identity; // of the file checked
};

Target reach(const QString &path)
{
    Target target;
    target.walked = WalkPath(path);
    if (!target.walked)
        fail(path, target.walked.refusal);
    if (target.walked.name == "." || target.walked.name == "..")
        fail(path, EISDIR);
    target.folder = target.walked.openFolder();
    if (!target.folder) {
        // No lock can be taken on a folder that cannot be opened for reading.
        if (errno == EACCES)
            failUnreadableFolder(target.walked.folderPath);
        fail(path, errno);
    }
    return target;
}

// What refuses the save of the file reached before anything is written; existed and old tell
// what is there now.
void check(Target &target, const QString &path)
{
    const int folder = target.folder.get();
    const QByteArray &name = target.walked.name;
    struct stat holder {
    };
    if (::fstat(folder, &holder) != 0)
        fail(path, errno);
    target.existed = ::fstatat(folder, name.constData(), &target.old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!target.existed && errno != ENOENT)
        fail(path, errno);
    target.identity = target.existed ? identityAt(folder, name.constData()) : FileIdentity();
    if (target.existed && (target.identity.device != target.old.st_dev || target.identity.inode != target.old.st_ino))
        fail(path, kReplacedMeanwhile);
    if (target.existed) {
        if (S_ISDIR(target.old.st_mode))
            fail(path, EISDIR);
        // A FIFO, device or socket; or a link put there since the walk, which is written through by no one.
        if (!S_ISREG(target.old.st_mode))
            fail(path, QStringLiteral("它不是普通文件"));
        // fs.protected_regular: whoever planted it there would get the data.
        if (IsOthersInSharedFolder(holder, target.old))
            fail(path, QStringLiteral("它是其他用户在共享文件夹中的文件"));
        // Writing into the file itself would be refused: so is replacing it through the folder.
        if (::faccessat(folder, name.constData(), W_OK, AT_EACCESS) != 0)
            fail(path, QStringLiteral("该文件不允许写入（%1）").arg(systemReason(errno)));
    }
    if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        const int error = errno;
        fail(path, QStringLiteral("文件夹 %1 不允许写入（%2）")
                       .arg(QDir::toNativeSeparators(target.walked.folderPath), systemReason(error)));
    }
}

// Moves the new file over the one checked, or into the free name: a file put under the name since
// the check (another user's in a shared folder, say) is never replaced, EEXIST.
bool moveOver(const Target &target, const QByteArray &temp)
{
    const int folder = target.folder.get();
    const QByteArray &name = target.walked.name;
    if (!target.existed) {
        if (::renameat2(folder, temp.constData(), folder, name.constData(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        // A file system that cannot rename that way: a hard link never replaces either.
        if (::linkat(folder, temp.constData(), folder, name.constData(), 0) != 0)
            return false;
        ::unlinkat(folder, temp.constData(), 0);
        return true;
    }
    if (!identityAt(folder, name.constData()).sameAs(target.identity)) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(folder, temp.constData(), folder, name.constData()) == 0;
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
        refusal = systemReason(EISDIR);
        return -1;
    }
    // Without blocking: a FIFO would wait for a writer forever.
    const int fd = ::openat(walked.folder.get(), walked.name.constData(),
                            O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    struct stat info {
    };
    if (fd < 0) {
        if (errno == ENXIO) // a socket cannot be opened at all
            refusal = QStringLiteral("它不是普通文件");
        else if (errno != ENOENT)
            refusal = systemReason(errno);
        return -1;
    }
    if (::fstat(fd, &info) != 0 || ::fcntl(fd, F_SETFL, O_RDONLY) != 0)
        refusal = systemReason(errno);
    else if (S_ISDIR(info.st_mode))
        refusal = systemReason(EISDIR);
    else if (!S_ISREG(info.st_mode))
        refusal = QStringLiteral("它不是普通文件");
    if (!refusal.isEmpty()) {
        ::close(fd);
        return -1;
    }
    identity = identityAt(fd, "");
    return fd;
}

FileIdentity CheckReplaceable(const QString &path, const std::optional<FileIdentity> &agreed)
{
    Target target = reach(path);
    check(target, path);
    if (agreed && !agreed->sameAs(target.identity))
        fail(path, kChangedBefore);
    return target.identity;
}

bool FileIdentity::sameAs(const FileIdentity &other) const
{
    if (existed != other.existed)
        return false;
    return !existed || (device == other.device && inode == other.inode &&
                        (!hasBirth || !other.hasBirth ||
                         (birthSeconds == other.birthSeconds && birthNanoseconds == other.birthNanoseconds)));
}

FileIdentity ReplaceFileContents(const QString &path, const QByteArray &data, std::optional<mode_t> modeIfNew,
                                 const std::optional<FileIdentity> &readFrom)
{
    Target target = reach(path);
    const int folder = target.folder.get();
    const QByteArray &name = target.walked.name;
    const ReplaceLock lock(folder, target.walked.folderPath, path);
    // Under the lock: another instance's save may have replaced the file while this one waited.
    check(target, path);
    if (readFrom && !readFrom->sameAs(target.identity))
        fail(path, kChangedBefore);
    const QByteArray prefix = temporaryPrefix(name);
    if (lock.held())
        removeStaleTemporaries(folder, prefix);

    // Readable by its owner only until it has the old file's permission; a new file is created as
    // any new file in the folder is.
    QByteArray temp;
    Descriptor fd = createTemporary(folder, prefix, target.existed ? 0600 : modeIfNew.value_or(0666), temp);
    if (!fd) {
        const int error = errno;
        if (error == EACCES)
            fail(path, QStringLiteral("文件夹 %1 不允许写入（%2）")
                           .arg(QDir::toNativeSeparators(target.walked.folderPath), systemReason(error)));
        fail(path, error);
    }
    const auto abandon = [&](const QString &reason) {
        fd = Descriptor();
        ::unlinkat(folder, temp.constData(), 0);
        fail(path, reason);
    };
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd.get(), p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            abandon(systemReason(errno));
        }
        p += n;
        left -= n;
    }
    if (target.existed) {
        // Before the permission: a change of owner clears the set-user and set-group bits.
        keepOwnerOf(fd.get(), target.old);
        if (const QString reason = keepAttributes(folder, name, target.identity, fd.get()); !reason.isEmpty())
            abandon(reason == kReplacedMeanwhile ? reason : QStringLiteral("无法保留它的访问控制列表（%1）").arg(reason));
        if (::fchmod(fd.get(), target.old.st_mode & 07777) != 0)
            abandon(systemReason(errno));
    }
    if (::fsync(fd.get()) != 0)
        abandon(systemReason(errno));
    if (!fd.close()) {
        const int error = errno;
        ::unlinkat(folder, temp.constData(), 0);
        fail(path, error);
    }
    if (beforeReplaceHook())
        beforeReplaceHook()(target.walked.shownPath());
    if (!moveOver(target, temp)) {
        const int error = errno;
        ::unlinkat(folder, temp.constData(), 0);
        fail(path, error == EEXIST ? kReplacedMeanwhile : systemReason(error));
    }
    // The rename itself reaches the disk only with its folder.
    ::fsync(folder);
    return identityAt(folder, name.constData());
}
