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

[[noreturn]] void fail(const QString &path, int error)
{
    throw FileError(QStringLiteral("无法写入文件 %1：%2")
                        .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error))));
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

QString ResolvedFilePath(const QString &path)
{
    QString current = QFileInfo(path).absoluteFilePath();
    // The kernel gives up on chains longer than this too.
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        const QString target = info.symLinkTarget();
        if (target.isEmpty())
            return current;
        current = QDir::cleanPath(target);
    }
    return current;
}

void ReplaceFileContents(const QString &path, const QByteArray &data, std::optional<mode_t> mode)
{
    const QString target = ResolvedFilePath(path);
    const QByteArray name = QFile::encodeName(target);
    struct stat old {
    };
    const bool existed = ::stat(name.constData(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode))
        fail(path, EISDIR);
    const mode_t wanted = mode ? *mode : existed ? (old.st_mode & 07777) : newFileMode();

    const ReplaceLock lock(target);
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    const QByteArray prefix = temporaryPrefix(target);
    if (lock.held())
        removeStaleTemporaries(folder, prefix);
    QByteArray temp = folder + '/' + prefix + "XXXXXX";
    // mkstemp makes the file readable by its owner only until it has its final permission.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        fail(path, errno);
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
