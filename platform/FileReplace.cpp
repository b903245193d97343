#include "platform/FileReplace.h"

#include "platform/Errors.h"
#include "platform/UserInputBlock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

struct FolderLock {
    int fd = -1;
    int holders = 0;
};

// Long enough for another instance's save on a slow disk; polled, as flock cannot wait with a bound.
constexpr std::chrono::milliseconds kLockWait{10000};
constexpr std::chrono::milliseconds kLockRetry{50};

std::mutex g_locksMutex;
std::map<QByteArray, FolderLock> g_locks; // by the folder's canonical path

std::function<void(const QString &)> &beforeReplaceHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

QByteArray canonicalFolderOf(const QString &target)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    char resolved[PATH_MAX];
    return ::realpath(folder.constData(), resolved) ? QByteArray(resolved) : QByteArray();
}

// The start of the names of a target's temporary files: short whatever the target's name, and
// the same for the same name in every run, so that a save recognises its own leftovers.
QByteArray temporaryPrefix(const QString &target)
{
    const QByteArray tag =
        QCryptographicHash::hash(QFile::encodeName(QFileInfo(target).fileName()), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return ".kovsave-" + tag + '-';
}

// Removes what saves of the same target killed between writing and renaming left in the folder:
// regular files of this user named as mkstemp names them after the prefix.
void removeStaleTemporaries(const QByteArray &folder, const QByteArray &prefix)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    const qsizetype nameLength = prefix.size() + 6;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.size() != nameLength || !name.startsWith(prefix))
            continue;
        const QByteArray file = folder + '/' + name;
        struct stat info {
        };
        if (::lstat(file.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
            ::unlink(file.constData());
    }
    ::closedir(dir);
}

enum class LockAttempt { Taken, Joined, Busy, Failed, Quitting };

// Another holder of the folder's lock in this process: the lock is shared with it.
bool joinHolder(const QByteArray &folder)
{
    const std::lock_guard<std::mutex> guard(g_locksMutex);
    const auto it = g_locks.find(folder);
    if (it == g_locks.end())
        return false;
    ++it->second.holders;
    return true;
}

// One try, without waiting; a holder in this process that took the lock meanwhile is joined.
LockAttempt tryLock(const QByteArray &folder, int fd)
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
    return errno == EWOULDBLOCK || errno == EINTR ? LockAttempt::Busy : LockAttempt::Failed;
}

// Tries again and again until the lock is had or the wait's bound has passed. On the application's
// thread the event loop runs between the tries, so that the window keeps painting and a signal to
// end is heard, with the user's clicks and keys kept out; the wait ends at once when the
// application quits (every event loop then returns).
LockAttempt waitForLock(const QByteArray &folder, int fd)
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
    const QByteArray folder = canonicalFolderOf(ResolvedFilePath(path));
    if (folder.isEmpty())
        return;
    if (joinHolder(folder)) {
        m_folder = folder;
        return;
    }
    const QString shownFolder = QDir::toNativeSeparators(QFile::decodeName(folder));
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES)
            throw FileError(
                QStringLiteral("无法在文件夹 %1 中保存文件：该文件夹必须可读。").arg(shownFolder));
        return;
    }
    LockAttempt attempt = tryLock(folder, fd);
    if (attempt == LockAttempt::Busy)
        attempt = waitForLock(folder, fd);
    if (attempt != LockAttempt::Taken)
        ::close(fd);
    switch (attempt) {
    case LockAttempt::Taken:
    case LockAttempt::Joined:
        m_folder = folder;
        return;
    case LockAttempt::Failed:
        return;
    case LockAttempt::Busy:
        throw FileError(QStringLiteral("另一个程序正在文件夹 %1 中保存文件，请稍后再试。").arg(shownFolder));
    case LockAttempt::Quitting:
        throw FileError(
            QStringLiteral("程序正在退出，文件 %1 没有保存。").arg(QDir::toNativeSeparators(path)));
    }
}

ReplaceLock::~ReplaceLock()
{
    if (m_folder.isEmpty())
        return;
    const std::lock_guard<std::mutex> guard(g_locksMutex);
    const auto it = g_locks.find(m_folder);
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

// The kernel's protection of shared folders (fs.protected_symlinks, off on some machines): a link
// in a sticky, world-writable folder such as /tmp is followed only by its owner or when the
// folder's owner made it, so that no other user can plant one under a name this user will write.
bool mayFollow(const QString &link, uid_t linkOwner)
{
    if (linkOwner == ::geteuid())
        return true;
    struct stat folder {
    };
    if (::stat(QFile::encodeName(QFileInfo(link).absolutePath()).constData(), &folder) != 0)
        return false;
    return (folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) || folder.st_uid == linkOwner;
}

struct Resolution {
    QString path;
    QString refusedLink; // the link on the way that is not followed, if any
};

Resolution resolveLinks(const QString &path)
{
    QString current = QFileInfo(path).absoluteFilePath();
    // The kernel gives up on chains longer than this too.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat link {
        };
        if (::lstat(QFile::encodeName(current).constData(), &link) != 0 || !S_ISLNK(link.st_mode))
            return {current, QString()};
        if (!mayFollow(current, link.st_uid))
            return {current, current};
        const QString target = QFileInfo(current).symLinkTarget();
        if (target.isEmpty())
            return {current, QString()};
        current = QDir::cleanPath(target);
    }
    return {current, QString()};
}

// A replaced file stays whose it was: root gives it back to its owner, another user keeps at least
// its group where that is one of theirs; what cannot be set is as for any file this user creates.
void keepOwnerOf(int fd, const struct stat &old)
{
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        [[maybe_unused]] const int groupOnly = ::fchown(fd, uid_t(-1), old.st_gid);
    }
}

} // namespace

QString ResolvedFilePath(const QString &path)
{
    return resolveLinks(path).path;
}

void ReplaceFileContents(const QString &path, const QByteArray &data, std::optional<mode_t> modeIfNew)
{
    const Resolution resolved = resolveLinks(path);
    if (resolved.refusedLink == QFileInfo(path).absoluteFilePath())
        fail(path, QStringLiteral("它是其他用户在共享文件夹中建立的符号链接"));
    if (!resolved.refusedLink.isEmpty())
        fail(path, QStringLiteral("它经过 %1，那是其他用户在共享文件夹中建立的符号链接")
                       .arg(QDir::toNativeSeparators(resolved.refusedLink)));
    const QString &target = resolved.path;
    const QByteArray name = QFile::encodeName(target);
    struct stat old {
    };
    const bool existed = ::stat(name.constData(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode))
        fail(path, EISDIR);
    const mode_t wanted = existed ? (old.st_mode & 07777) : modeIfNew ? *modeIfNew : newFileMode();

    const ReplaceLock lock(target);
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    const QByteArray prefix = temporaryPrefix(target);
    if (lock.held())
        removeStaleTemporaries(folder, prefix);
    QByteArray temp = folder + '/' + prefix + "XXXXXX";
    // mkstemp makes the file readable by its owner only until it has its final permission.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES)
            fail(path,
                 QStringLiteral("文件夹 %1 不允许写入（%2）")
                     .arg(QDir::toNativeSeparators(QFileInfo(target).absolutePath()), systemReason(error)));
        fail(path, error);
    }
    auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temp.constData());
        fail(path, error);
    };
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            abandon(errno);
        }
        p += n;
        left -= n;
    }
    // Before the permission: a change of owner clears the set-user and set-group bits.
    if (existed)
        keepOwnerOf(fd, old);
    if (::fchmod(fd, wanted) != 0 || ::fsync(fd) != 0)
        abandon(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        fail(path, error);
    }
    if (beforeReplaceHook())
        beforeReplaceHook()(target);
    if (::rename(temp.constData(), name.constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        fail(path, error);
    }
    // The rename itself reaches the disk only with its folder.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}
