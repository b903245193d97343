#include "platform/ReplaceLock.h"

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
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr std::chrono::milliseconds kWait{10000};
constexpr std::chrono::milliseconds kRetry{50};

struct HeldLock {
    Descriptor folder; // the private folder holding the lock file
    QByteArray name;
    Descriptor file; // its open file description carries the lock
    int holders = 0;
};

std::mutex g_locksMutex;
std::map<QByteArray, HeldLock> g_locks; // by the target's real folder and name

struct PrivateFolder {
    Descriptor fd;
    QString path;
};

// parent/name as a folder of this user's that no one else may enter, made where it is missing;
// an invalid descriptor where the name is taken by anything else.
Descriptor ownPrivateFolder(int parent, const QByteArray &name)
{
    if (::mkdirat(parent, name.constData(), 0700) != 0 && errno != EEXIST)
        return Descriptor();
    Descriptor folder(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {
    };
    if (!folder || ::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return Descriptor();
    return folder;
}

// A folder of this user's that only they (and root) may write in, opened; invalid otherwise.
Descriptor ownFolder(const char *path)
{
    Descriptor folder(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {
    };
    if (!folder || ::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0)
        return Descriptor();
    return folder;
}

// The home folder the password file gives this user: the same in every session, whatever HOME or
// XDG_RUNTIME_DIR say, so that all of the user's instances meet there.
QByteArray homeFolder()
{
    struct passwd entry {
    };
    struct passwd *found = nullptr;
    QByteArray buffer(16384, Qt::Uninitialized);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), size_t(buffer.size()), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
        return QByteArray();
    return QByteArray(found->pw_dir);
}

// Where this user's locks live: ~/.cache/kovedar-statistics, or the session's runtime folder when
// the user has no home of their own, or else a folder in /tmp (a name there that another user took
// first is passed over for the next). A save without one goes ahead alone: its check of the file
// just before it lands still refuses a save that would undo another.
std::optional<PrivateFolder> privateFolder()
{
    if (const QByteArray home = homeFolder(); !home.isEmpty()) {
        if (const Descriptor base = ownFolder(home.constData())) {
            if (::mkdirat(base.get(), ".cache", 0700) == 0 || errno == EEXIST) {
                const QByteArray cache = home + "/.cache";
                if (const Descriptor parent = ownFolder(cache.constData())) {
                    if (Descriptor folder = ownPrivateFolder(parent.get(), "kovedar-statistics"))
                        return PrivateFolder{std::move(folder),
                                             QFile::decodeName(cache) + QStringLiteral("/kovedar-statistics")};
                }
            }
        }
    }
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/')) {
        const Descriptor base(::open(runtime.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info {
        };
        if (base && ::fstat(base.get(), &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0) {
            if (Descriptor folder = ownPrivateFolder(base.get(), "kovedar-statistics"))
                return PrivateFolder{std::move(folder), QFile::decodeName(runtime) + QStringLiteral("/kovedar-statistics")};
        }
    }
    const Descriptor tmp(::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!tmp)
        return std::nullopt;
    for (int i = 0; i < 16; ++i) {
        QByteArray name = "kovedar-statistics-" + QByteArray::number(::geteuid());
        if (i > 0)
            name += '-' + QByteArray::number(i);
        if (Descriptor folder = ownPrivateFolder(tmp.get(), name))
            return PrivateFolder{std::move(folder), QStringLiteral("/tmp/") + QFile::decodeName(name)};
    }
    return std::nullopt;
}

QByteArray keyOf(const WalkedPath &walked)
{
    struct stat folder {
    };
    if (::fstat(walked.folder.get(), &folder) != 0)
        return QByteArray();
    return QByteArray::number(quint64(folder.st_dev)) + ':' + QByteArray::number(quint64(folder.st_ino)) + '/' +
           walked.name;
}

QByteArray lockFileName(const QByteArray &key)
{
    return QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32) + ".lock";
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

WaitOutcome WaitForTurn(const std::function<bool()> &attempt)
{
    const QDeadlineTimer deadline(kWait);
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        while (!deadline.hasExpired()) {
            QThread::msleep(static_cast<unsigned long>(kRetry.count()));
            if (attempt())
                return WaitOutcome::Done;
        }
        return WaitOutcome::TimedOut;
    }
    const UserInputBlock block;
    QEventLoop loop;
    QTimer retry;
    std::optional<WaitOutcome> outcome;
    QObject::connect(&retry, &QTimer::timeout, &loop, [&] {
        if (attempt())
            outcome = WaitOutcome::Done;
        else if (deadline.hasExpired())
            outcome = WaitOutcome::TimedOut;
        else
            return;
        retry.stop();
        loop.quit();
    });
    retry.start(kRetry);
    loop.exec();
    return outcome.value_or(WaitOutcome::Quitting);
}

ReplaceLock::ReplaceLock(const QString &path)
{
    const WalkedPath walked = WalkPath(path);
    if (walked)
        take(walked, path);
}

ReplaceLock::ReplaceLock(const WalkedPath &walked, const QString &path)
{
    take(walked, path);
}

void ReplaceLock::take(const WalkedPath &walked, const QString &path)
{
    const QByteArray key = keyOf(walked);
    if (key.isEmpty())
        return;
    std::optional<PrivateFolder> folder;
    const QByteArray name = lockFileName(key);
    bool done = false;
    const auto attempt = [&]() -> bool {
        const std::lock_guard<std::mutex> guard(g_locksMutex);
        if (const auto it = g_locks.find(key); it != g_locks.end()) {
            ++it->second.holders;
            return done = true;
        }
        if (!folder && !(folder = privateFolder()))
            return true; // saved without the lock, as where none can be had
        Descriptor file(::openat(folder->fd.get(), name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file)
            return true;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            return errno != EWOULDBLOCK && errno != EINTR;
        // Its last holder removes the file before letting go: a lock on a file no longer there keeps no one out.
        struct stat held {
        }, there {
        };
        if (::fstat(file.get(), &held) != 0 ||
            ::fstatat(folder->fd.get(), name.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(held, there))
            return false;
        g_locks.emplace(key, HeldLock{std::move(folder->fd), name, std::move(file), 1});
        return done = true;
    };
    WaitOutcome outcome = attempt() ? WaitOutcome::Done : WaitForTurn(attempt);
    switch (outcome) {
    case WaitOutcome::Done:
        if (done)
            m_key = key;
        return;
    case WaitOutcome::TimedOut:
        throw FileError(
            QStringLiteral("另一个程序正在保存文件 %1，请稍后再试。").arg(QDir::toNativeSeparators(path)));
    case WaitOutcome::Quitting:
        throw FileError(QStringLiteral("程序正在退出，文件 %1 没有保存。").arg(QDir::toNativeSeparators(path)));
    }
}

ReplaceLock::~ReplaceLock()
{
    if (m_key.isEmpty())
        return;
    const std::lock_guard<std::mutex> guard(g_locksMutex);
    const auto it = g_locks.find(m_key);
    if (it == g_locks.end() || --it->second.holders > 0)
        return;
    // Removed while still held, so that no one takes a lock on a file that is going.
    ::unlinkat(it->second.folder.get(), it->second.name.constData(), 0);
    g_locks.erase(it); // closing the file lets go of its lock
}

QString UserPrivateFolder()
{
    const std::optional<PrivateFolder> folder = privateFolder();
    return folder ? folder->path : QString();
}

QString ReplaceLockFileForTests(const QString &path)
{
    const WalkedPath walked = WalkPath(path);
    const QByteArray key = walked ? keyOf(walked) : QByteArray();
    const std::optional<PrivateFolder> folder = key.isEmpty() ? std::nullopt : privateFolder();
    return folder ? folder->path + QLatin1Char('/') + QFile::decodeName(lockFileName(key)) : QString();
}
