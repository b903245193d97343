#include "platform/PathTrust.h"

#include "platform/Descriptor.h"
#include "platform/Errors.h"
#include "platform/PathWalk.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The kernel gives up after following this many links in one walk (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

QString userName(uid_t uid)
{
    const passwd *entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

QString groupName(gid_t gid)
{
    const group *entry = ::getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("文件夹");
    if (S_ISLNK(mode))
        return QStringLiteral("符号链接");
    return QStringLiteral("文件");
}

QString modeText(mode_t mode)
{
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

// Who besides its owner may write the entry; empty when nobody.
QString otherWriters(const struct stat &entry)
{
    if (entry.st_mode & S_IWOTH)
        return QStringLiteral("所有用户");
    if (entry.st_mode & S_IWGRP)
        return QStringLiteral("组 %1 的成员").arg(groupName(entry.st_gid));
    return QString();
}

// An entry on the way that another user owns, or may write; a link's own mode means nothing, and
// a writable sticky folder passes as the folder of entries that its other users cannot touch.
QString entryRefusal(const QString &shown, const struct stat &entry)
{
    if (entry.st_uid != 0 && entry.st_uid != ::geteuid())
        return QStringLiteral("%1 %2 属于用户 %3").arg(kindOf(entry.st_mode), shown, userName(entry.st_uid));
    if (S_ISLNK(entry.st_mode) || (S_ISDIR(entry.st_mode) && (entry.st_mode & S_ISVTX)))
        return QString();
    const QString writers = otherWriters(entry);
    if (writers.isEmpty())
        return QString();
    return QStringLiteral("%1 %2 允许%3写入（权限 %4）")
        .arg(kindOf(entry.st_mode), shown, writers, modeText(entry.st_mode));
}

} // namespace

QString PathTrustRefusal(const QString &path)
{
    using namespace pathwalk;
    QByteArray bytes = QFile::encodeName(path);
    if (!bytes.startsWith('/')) {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd))
            return QStringLiteral("无法检查 %1：%2").arg(path, SystemReason(errno));
        bytes = QByteArray(cwd) + '/' + bytes;
    }
    Descriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat entry {
    };
    if (!folder || ::fstat(folder.get(), &entry) != 0)
        return QStringLiteral("无法检查 /：%1").arg(SystemReason(errno));
    if (const QString refusal = entryRefusal(QStringLiteral("/"), entry); !refusal.isEmpty())
        return refusal;

    // Every folder entered passed as an entry of the folder before it, so the real parent that
    // ".." leads to passed too.
    QList<QByteArray> here;
    std::deque<QByteArray> rest;
    prependNames(rest, bytes);
    int links = 0;
    while (!rest.empty()) {
        const QByteArray name = rest.front();
        rest.pop_front();
        if (name == ".")
            continue;
        if (name == "..") {
            Descriptor parent(::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!parent)
                return QStringLiteral("无法检查 %1：%2").arg(joined(here), SystemReason(errno));
            folder = std::move(parent);
            if (!here.isEmpty())
                here.removeLast();
            continue;
        }
        const QString shown = joined(here + QList<QByteArray>{name});
        if (::fstatat(folder.get(), name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            // A folder this user cannot search now may open to them later (a group they join, a
            // FUSE mount of another user's that hides itself): what lies there cannot be vouched for.
            if (errno == ENOTDIR)
                return QString();
            if (errno != ENOENT)
                return QStringLiteral("无法检查 %1：%2").arg(shown, SystemReason(errno));
            struct stat holder {
            };
            if (::fstat(folder.get(), &holder) != 0)
                return QStringLiteral("无法检查 %1：%2").arg(joined(here), SystemReason(errno));
            const QString writers = otherWriters(holder);
            if (writers.isEmpty())
                return QString();
            return QStringLiteral("%1 不存在，而文件夹 %2 允许%3写入（权限 %4），他们可以在其中建立它")
                .arg(shown, joined(here), writers, modeText(holder.st_mode));
        }
        if (const QString refusal = entryRefusal(shown, entry); !refusal.isEmpty())
            return refusal;
        if (S_ISLNK(entry.st_mode)) {
            if (++links > kMaxLinks)
                return QStringLiteral("无法检查 %1：%2").arg(shown, SystemReason(ELOOP));
            const QByteArray target = readLink(folder.get(), name, entry.st_size);
            if (target.isEmpty())
                return QStringLiteral("无法检查 %1：%2").arg(shown, SystemReason(errno ? errno : ENOENT));
            if (target.startsWith('/')) {
                folder = Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                here.clear();
            }
            prependNames(rest, target);
            continue;
        }
        if (!S_ISDIR(entry.st_mode))
            return QString(); // the file the path names, or one that no path can pass
        Descriptor next(::openat(folder.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return QStringLiteral("无法检查 %1：%2").arg(shown, SystemReason(errno));
        folder = std::move(next);
        here.append(name);
    }
    return QString();
}
