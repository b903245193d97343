/*
 * Resolves a path one name at a time, the way the kernel would, keeping an O_PATH descriptor of
 * the real folder reached and its names from "/". A queue of names is consumed from the front.
 * Each symbolic link's target is put back in front of what remains, starting again from "/" when
 * the target is absolute. A link is followed only where IsOthersInSharedFolder allows it. Each
 * failure becomes a refusal that stepReason builds from the names reached so far and the name
 * being stepped on.
 */
#include "platform/PathWalk.h"

#include "platform/Errors.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pathwalk
{

// The names of a path in order; a path ending in "/" ends in "." so that its last name must be a
// folder, as the kernel requires.
void prependNames(std::deque<QByteArray> &rest, const QByteArray &path)
{
    QList<QByteArray> names = path.split('/');
    // Leading, doubled and trailing slashes give empty names, which are dropped: "/a//b/" becomes
    // a, b and then ".".
    names.removeAll(QByteArray());
    if (path.endsWith('/'))
        names.append(".");
    rest.insert(rest.begin(), names.cbegin(), names.cend());
}

QByteArray readLink(int dir, const QByteArray &name, qint64 sizeHint)
{
    // The buffer is one byte larger than the expected size, at least 65 bytes, because readlinkat
    // does not null-terminate. A result that fills the whole buffer may be cut short, so the
    // buffer is doubled and the read tried again.
    QByteArray target(qMax<qint64>(sizeHint, 64) + 1, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlinkat(dir, name.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            return QByteArray();
        if (n < target.size()) {
            target.truncate(n);
            return target;
        }
        // Growth stops once the buffer passes four times PATH_MAX.
        if (target.size() > PATH_MAX * 4) {
            errno = ENAMETOOLONG;
            return QByteArray();
        }
        target.resize(target.size() * 2);
    }
}

QString joined(const QList<QByteArray> &names)
{
    QByteArray path;
    for (const QByteArray &name : names)
        path += '/' + name;
    // An empty list of names is the root itself.
    return path.isEmpty() ? QStringLiteral("/") : QFile::decodeName(path);
}

} // namespace pathwalk

using namespace pathwalk;

namespace
{

// The kernel gives up after following this many links in one walk (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

// fs.protected_symlinks: in a sticky, world-writable folder only the link's owner and links of the
// folder's owner are followed.
bool mayFollow(const struct stat &folder, const struct stat &link)
{
    // A link is refused only when its folder is both sticky and world-writable and the link
    // belongs to neither this user nor the folder's owner.
    return !IsOthersInSharedFolder(folder, link);
}

// Why the walk could not step on from the folder here to name, in the program's words.
QString stepReason(int error, const QList<QByteArray> &here, const QByteArray &name)
{
    const QString reason = SystemReason(error);
    // The name is empty when the walk fails before stepping on any name, for example on an empty
    // path or a failed getcwd. The message then names only the folder.
    const QString next = joined(name.isEmpty() ? here : here + QList<QByteArray>{name});
    switch (error) {
    case EACCES:
    case EPERM:
        // An access error is reported on the folder that could not be searched, not on the name
        // inside it.
        return QStringLiteral("无法进入文件夹 %1（%2）").arg(joined(here), reason);
    case ENOENT:
        return QStringLiteral("文件夹 %1 不存在（%2）").arg(next, reason);
    case ENOTDIR:
        return QStringLiteral("%1 不是文件夹（%2）").arg(next, reason);
    case ELOOP:
        return QStringLiteral("路径中的符号链接太多（%1）").arg(reason);
    default:
        return QStringLiteral("无法经过 %1（%2）").arg(next, reason);
    }
}

} // namespace

bool IsSharedFolder(const struct stat &folder)
{
    // Both bits are required: a folder that is only sticky, or only world-writable, does not
    // count.
    return (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

bool IsOthersInSharedFolder(const struct stat &folder, const struct stat &entry)
{
    return IsSharedFolder(folder) && entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid;
}

QString WalkedPath::shownPath() const
{
    return (folderPath.endsWith(QLatin1Char('/')) ? folderPath : folderPath + QLatin1Char('/')) +
           QFile::decodeName(name);
}

Descriptor WalkedPath::openFolder() const
{
    return Descriptor(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

WalkedPath WalkPath(const QString &path)
{
    WalkedPath walked;
    const QByteArray bytes = QFile::encodeName(path);
    const auto stop = [&walked](const QString &reason, int error = 0) -> WalkedPath {
        walked.refusal = reason;
        walked.error = error;
        return std::move(walked);
    };
    QList<QByteArray> here; // the names of the real folder reached, from "/"
    QByteArray current;     // the name being stepped on
    // The lambda reads here and current at the moment it fails, so the message names the exact
    // step.
    const auto fail = [&](int error) { return stop(stepReason(error, here, current), error); };
    if (bytes.isEmpty())
        return fail(ENOENT);

    const bool absolute = bytes.startsWith('/');
    if (!absolute) {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd))
            return fail(errno);
        // For a relative path, here starts from the names of the working folder, so messages show
        // a real path.
        here = QByteArray(cwd).split('/');
        here.removeAll(QByteArray());
    }
    Descriptor folder(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return fail(errno);

    std::deque<QByteArray> rest;
    prependNames(rest, bytes);
    int links = 0;
    const auto reached = [&](const QByteArray &name) -> WalkedPath {
        walked.folder = std::move(folder);
        walked.name = name;
        walked.folderPath = joined(here);
        return std::move(walked);
    };
    while (!rest.empty()) {
        const QByteArray name = rest.front();
        rest.pop_front();
        current = name;
        const bool last = rest.empty();
        // A final "." or ".." is handed back as the name, so the caller acts on it inside the
        // folder reached.
        if (name == "." || name == "..") {
            if (last)
                return reached(name);
            if (name == ".")
                continue;
            // The parent is taken from the real folder, not from the text. After following a link,
            // ".." therefore leads to the parent of the link's target. At "/" the list of names
            // stays empty.
            Descriptor parent(::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!parent)
                return fail(errno);
            folder = std::move(parent);
            if (!here.isEmpty())
                here.removeLast();
            continue;
        }
        struct stat entry {
        };
        if (::fstatat(folder.get(), name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            // Only the last name may be missing; it is reached so that it can be created.
            if (errno == ENOENT && last)
                return reached(name); // created here
            return fail(errno);
        }
        if (S_ISLNK(entry.st_mode)) {
            // Links are counted over the whole walk, so the 41st link fails with ELOOP.
            if (++links > kMaxLinks)
                return fail(ELOOP);
            struct stat holder {
            };
            if (::fstat(folder.get(), &holder) != 0)
                return fail(errno);
            if (!mayFollow(holder, entry)) {
                // The path as given names the link itself, or the link lies somewhere on its way.
                if (last && links == 1)
                    return stop(QStringLiteral("它是其他用户在共享文件夹中建立的符号链接"));
                const QString link = joined(here + QList<QByteArray>{name});
                return stop(QStringLiteral("它经过 %1，那是其他用户在共享文件夹中建立的符号链接").arg(link));
            }
            const QByteArray target = readLink(folder.get(), name, entry.st_size);
            // An empty result with no errno set counts as ENOENT.
            if (target.isEmpty())
                return fail(errno ? errno : ENOENT);
            // An absolute target restarts the walk at "/" and forgets the folders reached so far.
            // A relative target continues from the folder holding the link.
            if (target.startsWith('/')) {
                Descriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!root)
                    return fail(errno);
                folder = std::move(root);
                here.clear();
            }
            prependNames(rest, target);
            continue;
        }
        // A last name that is not a link is reached whatever its type.
        if (last)
            return reached(name);
        if (!S_ISDIR(entry.st_mode))
            return fail(ENOTDIR);
        // O_NOFOLLOW refuses the name if it has been replaced by a link since fstatat checked it.
        Descriptor next(::openat(folder.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return fail(errno);
        folder = std::move(next);
        here.append(name);
    }
    return reached("."); // "/" alone, or a relative path of no names
}
