#include "shell/ShellHelper.h"

#include "platform/Errors.h"

#include "platform/Descriptor.h"
#include "platform/PathTrust.h"
#include "platform/PathWalk.h"
#include "shell/OdbcIniFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

QString g_sybaseRoot;

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QFileInfoList entriesOf(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

Descriptor openFolderAt(int dir, const QByteArray &name)
{
    return Descriptor(::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Descriptor createFileAt(int dir, const QByteArray &name)
{
    return Descriptor(
        ::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// The shipped folder being copied, by its real path: a link in it is copied as the regular file it
// leads to only when that file lies inside.
struct Shipped {
    QString top;
};

// The copy's permission: the shipped read and execute bits and the owner's write, never write for
// group or others (the driver manager of every user loads what is installed) nor a set-ID bit.
mode_t installedMode(mode_t shipped)
{
    return shipped & 0755;
}

// Gives the new entry (a descriptor) the mode, unless it has it already: a file system that shows
// every file with one mode (FAT mounted umask=000) refuses any change but the mount owner's. What
// names the entry in the reason.
bool setMode(int entry, mode_t mode, const QString &what, QString &reason)
{
    struct stat info = {};
    if (::fstat(entry, &info) == 0 && (info.st_mode & 07777) == mode)
        return true;
    if (::fchmod(entry, mode) == 0)
        return true;
    reason = QStringLiteral("无法把%1设为权限 %2（%3）").arg(what).arg(mode, 4, 8, QLatin1Char('0')).arg(SystemReason(errno));
    return false;
}

// How a reason names the copy of a shipped entry.
QString copyOf(const QString &source)
{
    return QStringLiteral(" %1 的副本").arg(shown(source));
}

enum class EntryKind { Folder, File };

// What the copy takes of a shipped entry: a folder, a regular file, or a link leading to a regular
// file inside the shipped folder (copied as that file). A FIFO would wait for a writer for ever and
// a device such as /dev/zero never ends: anything else is refused, by name.
bool kindOf(const QFileInfo &entry, const Shipped &shipped, EntryKind &kind, QString &reason)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(entry.filePath()).constData(), &info) != 0) {
        reason = shown(entry.filePath()) + QStringLiteral("：") + SystemReason(errno);
        return false;
    }
    kind = S_ISDIR(info.st_mode) ? EntryKind::Folder : EntryKind::File;
    if (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode))
        return true;
    const QString target = entry.canonicalFilePath();
    if (S_ISLNK(info.st_mode) && !target.isEmpty() && target.startsWith(shipped.top + QLatin1Char('/')) &&
        QFileInfo(target).isFile())
        return true;
    reason = QStringLiteral("%1 不能复制：它不是普通文件、文件夹或指向驱动目录中普通文件的符号链接")
                 .arg(shown(entry.filePath()));
    return false;
}

// Opens the regular file that a shipped entry is or leads to, never waiting (O_NONBLOCK) on a
// FIFO put in its place since it was looked at.
Descriptor openShippedFile(const QFileInfo &entry, QString &reason, struct stat &info)
{
    const QString path = entry.isSymLink() ? entry.canonicalFilePath() : entry.filePath();
    Descriptor from(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!from || ::fstat(from.get(), &info) != 0) {
        reason = shown(entry.filePath()) + QStringLiteral("：") + SystemReason(errno);
        return Descriptor();
    }
    if (!S_ISREG(info.st_mode)) {
        reason = QStringLiteral("%1 不能复制：它不是普通文件").arg(shown(entry.filePath()));
        return Descriptor();
    }
    return from;
}

// Copies one file as a whole into the new file to; false with the reason when it cannot be read
// or written.
bool copyFile(const QFileInfo &entry, Descriptor to, QString &reason)
{
    struct stat info = {};
    const Descriptor from = openShippedFile(entry, reason, info);
    if (!from)
        return false;
    QByteArray block(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t read = ::read(from.get(), block.data(), size_t(block.size()));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0) {
            reason = shown(entry.filePath()) + QStringLiteral("：") + SystemReason(errno);
            return false;
        }
        if (read == 0)
            break;
        // A short write says nothing; the next one names the reason (a full disk).
        for (ssize_t written = 0; written < read;) {
            const ssize_t n = ::write(to.get(), block.constData() + written, size_t(read - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                reason = SystemReason(n < 0 ? errno : ENOSPC);
                return false;
            }
            written += n;
        }
    }
    if (!setMode(to.get(), installedMode(info.st_mode), copyOf(entry.filePath()), reason))
        return false;
    if (!to.close()) {
        reason = SystemReason(errno);
        return false;
    }
    return true;
}

bool copyTree(const QString &source, int dir, const Shipped &shipped, QString &reason);

// The new folder dir, private while it is filled, gets the source folder's content and then its
// permission (installedMode), whatever the umask cut from it.
bool fillFolder(const QString &source, int dir, const Shipped &shipped, QString &reason)
{
    struct stat info = {};
    if (!copyTree(source, dir, shipped, reason))
        return false;
    if (::stat(QFile::encodeName(source).constData(), &info) != 0) {
        reason = shown(source) + QStringLiteral("：") + SystemReason(errno);
        return false;
    }
    return setMode(dir, installedMode(info.st_mode), copyOf(source), reason);
}

// dir is a new, empty folder; the source's content goes into it, stopping at the first failure.
bool copyTree(const QString &source, int dir, const Shipped &shipped, QString &reason)
{
    for (const QFileInfo &entry : entriesOf(source)) {
        const QByteArray name = QFile::encodeName(entry.fileName());
        EntryKind kind = EntryKind::File;
        if (!kindOf(entry, shipped, kind, reason))
            return false;
        if (kind == EntryKind::Folder) {
            if (::mkdirat(dir, name.constData(), 0700) != 0) {
                reason = SystemReason(errno);
                return false;
            }
            const Descriptor folder = openFolderAt(dir, name);
            if (!folder) {
                reason = SystemReason(errno);
                return false;
            }
            if (!fillFolder(entry.filePath(), folder.get(), shipped, reason))
                return false;
        } else {
            Descriptor file = createFileAt(dir, name);
            if (!file) {
                reason = SystemReason(errno);
                return false;
            }
            if (!copyFile(entry, std::move(file), reason))
                return false;
        }
    }
    return true;
}

// Removes the entry name of dir with everything in it; a link is removed, never followed.
void removeAt(int dir, const QByteArray &name)
{
    if (::unlinkat(dir, name.constData(), 0) == 0 || (errno != EISDIR && errno != EPERM))
        return;
    const Descriptor folder = openFolderAt(dir, name);
    // A copy of a read-only folder has its mode too: its owner may only empty it once writable.
    // Only a folder of this user's: one that another user put there keeps its mode.
    struct stat info = {};
    if (folder && ::fstat(folder.get(), &info) == 0 && info.st_uid == ::geteuid() &&
        (info.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(folder.get(), (info.st_mode & 07777) | S_IRWXU);
    if (DIR *listing = folder ? ::fdopendir(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0)) : nullptr) {
        QList<QByteArray> names;
        while (const dirent *entry = ::readdir(listing)) {
            const QByteArray entryName(entry->d_name);
            if (entryName != "." && entryName != "..")
                names << entryName;
        }
        ::closedir(listing);
        for (const QByteArray &entryName : std::as_const(names))
            removeAt(folder.get(), entryName);
    }
    ::unlinkat(dir, name.constData(), AT_REMOVEDIR);
}

// Copies source (a file, or a folder with everything in it) into dir under a new hidden name, so
// that a copy cut short (a full disk, a crash) never passes for the entry. Nothing of it is left
// when it fails.
bool copyHidden(const QFileInfo &source, EntryKind kind, const Shipped &shipped, int dir, QByteArray &hidden,
                QString &reason)
{
    const bool folder = kind == EntryKind::Folder;
    Descriptor copy;
    for (int attempt = 0; attempt < 100 && !copy; ++attempt) {
        hidden = ".kovcopy-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        if (!folder) {
            copy = createFileAt(dir, hidden);
        } else if (::mkdirat(dir, hidden.constData(), 0700) == 0) {
            copy = openFolderAt(dir, hidden);
            if (!copy) {
                reason = SystemReason(errno);
                removeAt(dir, hidden);
                return false;
            }
        }
        if (!copy && errno != EEXIST)
            break;
    }
    if (!copy) {
        reason = SystemReason(errno);
        return false;
    }
    const bool copied = folder ? fillFolder(source.filePath(), copy.get(), shipped, reason)
                               : copyFile(source, std::move(copy), reason);
    if (!copied)
        removeAt(dir, hidden);
    return copied;
}

// Gives the hidden entry of dir the name, never replacing what has that name (then taken is set).
bool moveIntoPlace(int dir, const QByteArray &hidden, const QByteArray &name, bool folder, bool &taken,
                   QString &reason)
{
    taken = false;
    int result = ::renameat2(dir, hidden.constData(), dir, name.constData(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system that cannot rename that way: a link never replaces either; a folder gets
        // the name only when the look just before found it free.
        struct stat there = {};
        if (!folder) {
            result = ::linkat(dir, hidden.constData(), dir, name.constData(), 0);
            if (result == 0)
                ::unlinkat(dir, hidden.constData(), 0);
        } else if (::fstatat(dir, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
        } else {
            result = ::renameat(dir, hidden.constData(), dir, name.constData());
        }
    }
    if (result == 0)
        return true;
    taken = errno == EEXIST;
    reason = SystemReason(errno);
    return false;
}

// Removes what this call put under the name, and nothing that has taken the name since.
void removeOwnAt(int dir, const QByteArray &name, const struct stat &own)
{
    struct stat there = {};
    if (::fstatat(dir, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == own.st_dev &&
        there.st_ino == own.st_ino)
        removeAt(dir, name);
}

struct Added {
    Descriptor folder;
    QByteArray name;
    struct stat own;
};

// Notes an entry just moved into place in dir, so that a copy cut short later can take it away;
// where it cannot be noted it is taken away at once.
bool noteAdded(int dir, const QByteArray &name, const struct stat &own, std::vector<Added> &added, QString &reason)
{
    Descriptor parent(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!parent) {
        reason = SystemReason(errno);
        removeOwnAt(dir, name, own);
        return false;
    }
    added.push_back({std::move(parent), name, own});
    return true;
}

// Copies into the existing folder dir what it lacks of the source folder. An entry that is there
// stays as it is (a file that differs, a link, anything that is no folder); only real folders are
// entered. Each entry added arrives whole and is noted in added.
bool completeTree(const QString &source, int dir, const Shipped &shipped, std::vector<Added> &added,
                  QString &reason)
{
    for (const QFileInfo &entry : entriesOf(source)) {
        const QByteArray name = QFile::encodeName(entry.fileName());
        EntryKind kind = EntryKind::File;
        if (!kindOf(entry, shipped, kind, reason))
            return false;
        struct stat there = {};
        if (::fstatat(dir, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISDIR(there.st_mode) || kind != EntryKind::Folder)
                continue;
            const Descriptor folder = openFolderAt(dir, name);
            if (!folder) {
                reason = SystemReason(errno);
                return false;
            }
            if (!completeTree(entry.filePath(), folder.get(), shipped, added, reason))
                return false;
            continue;
        }
        if (errno != ENOENT) {
            reason = SystemReason(errno);
            return false;
        }
        QByteArray hidden;
        if (!copyHidden(entry, kind, shipped, dir, hidden, reason))
            return false;
        struct stat own = {};
        if (::fstatat(dir, hidden.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
            reason = SystemReason(errno);
            return false;
        }
        bool taken = false;
        if (!moveIntoPlace(dir, hidden, name, kind == EntryKind::Folder, taken, reason)) {
            removeOwnAt(dir, hidden, own);
            if (taken)
                continue; // what appeared meanwhile is there now: it stays
            return false;
        }
        if (!noteAdded(dir, name, own, added, reason))
            return false;
    }
    return true;
}

const QString kOthersFolder = QStringLiteral("它是其他用户在共享文件夹中的文件夹");

bool refuse(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

// The destination folder, reached as the kernel reaches a file it writes and opened; created (one
// level) when it is missing, with mode 0755 whatever the umask, so that every user may reach what
// is installed in it and no other user may change it. When it is no folder and cannot be made one,
// or the way to it is refused, a plain message box says so and reason says why.
Descriptor openRoot(const QString &destination, QString &reason)
{
    const WalkedPath walked = WalkPath(destination);
    struct stat there = {};
    bool made = false;
    if (walked &&
        ((::fstatat(walked.folder.get(), walked.name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(there.st_mode)) ||
         (made = ::mkdirat(walked.folder.get(), walked.name.constData(), 0755) == 0))) {
        Descriptor root = openFolderAt(walked.folder.get(), walked.name);
        if (!root) {
            reason = SystemReason(errno);
        } else if (made && !setMode(root.get(), 0755, QStringLiteral("文件夹 %1 ").arg(shown(destination)), reason)) {
            ::unlinkat(walked.folder.get(), walked.name.constData(), AT_REMOVEDIR);
            return Descriptor();
        }
        return root;
    }
    reason = walked ? SystemReason(errno) : walked.refusal;
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(),
                    QStringLiteral("不能创建目录") + destination + QStringLiteral("\n\n或无该目录权限"),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
    return Descriptor();
}

// The shipped folder's name, and its real path; false when it is no folder.
bool shippedFolder(const QString &source, QString &name, Shipped &shipped)
{
    name = QFileInfo(QDir::cleanPath(source)).fileName();
    shipped.top = QFileInfo(source).canonicalFilePath();
    return !name.isEmpty() && QFileInfo(source).isDir() && !shipped.top.isEmpty();
}

// Copies the source folder into the folder dir as CopyFolder does.
bool copyInto(const QString &source, int dir, QString *reason)
{
    QString name;
    Shipped shipped;
    if (!shippedFolder(source, name, shipped))
        return refuse(reason, SystemReason(ENOENT));
    QString why;
    QByteArray hidden;
    if (!copyHidden(QFileInfo(source), EntryKind::Folder, shipped, dir, hidden, why))
        return refuse(reason, why);
    for (int n = 1;; ++n) {
        const QString candidate = n == 1 ? name : QStringLiteral("%1 (%2)").arg(name).arg(n);
        bool taken = false;
        if (moveIntoPlace(dir, hidden, QFile::encodeName(candidate), true, taken, why))
            return true;
        if (!taken) {
            removeAt(dir, hidden);
            return refuse(reason, why);
        }
    }
}

// Copies the source folder into the root folder under its own name, which must be free; what was
// placed is noted in added.
bool copyAsItself(const QString &source, const Shipped &shipped, int root, const QByteArray &name,
                  std::vector<Added> &added, QString &reason)
{
    QByteArray hidden;
    if (!copyHidden(QFileInfo(source), EntryKind::Folder, shipped, root, hidden, reason))
        return false;
    struct stat own = {};
    if (::fstatat(root, hidden.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
        reason = SystemReason(errno);
        removeAt(root, hidden);
        return false;
    }
    bool taken = false;
    if (!moveIntoPlace(root, hidden, name, true, taken, reason)) {
        if (taken)
            reason = QStringLiteral("它在复制期间被其他程序建立");
        removeAt(root, hidden);
        return false;
    }
    return noteAdded(root, name, own, added, reason);
}

// Copies what the installed folder lacks into it, or the whole folder where there is none yet.
bool completeOrCopy(const QString &source, const QString &destination, std::vector<Added> &added,
                    QString &reason)
{
    QString name;
    Shipped shipped;
    if (!shippedFolder(source, name, shipped)) {
        reason = SystemReason(ENOENT);
        return false;
    }
    const QByteArray encoded = QFile::encodeName(name);
    const WalkedPath target = WalkPath(QDir(destination).filePath(name));
    struct stat there = {};
    if (target && ::fstatat(target.folder.get(), target.name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(there.st_mode)) {
        struct stat holder = {};
        if (::fstat(target.folder.get(), &holder) == 0 && IsOthersInSharedFolder(holder, there)) {
            reason = kOthersFolder;
            return false;
        }
        const Descriptor dir = openFolderAt(target.folder.get(), target.name);
        if (!dir) {
            reason = SystemReason(errno);
            return false;
        }
        return completeTree(source, dir.get(), shipped, added, reason);
    }
    const Descriptor root = openRoot(destination, reason);
    if (!root)
        return false;
    if (::fstatat(root.get(), encoded.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        // The way through that name is refused (another user's link), or it is no folder.
        reason = !target ? target.refusal : QStringLiteral("它已存在，但不是文件夹");
        return false;
    }
    return copyAsItself(source, shipped, root.get(), encoded, added, reason);
}

} // namespace

bool CopyFolder(const QString &source, const QString &destination, QString *reason)
{
    QString why;
    const Descriptor root = openRoot(destination, why);
    if (!root)
        return refuse(reason, why);
    return copyInto(source, root.get(), reason);
}

bool CompleteFolder(const QString &source, const QString &destination, QString *reason,
                    const std::function<QString()> &accept)
{
    QString why;
    std::vector<Added> added;
    if (completeOrCopy(source, destination, added, why) && (!accept || (why = accept()).isEmpty()))
        return true;
    // What this call added goes again; what was there before was never touched.
    for (auto it = added.rbegin(); it != added.rend(); ++it)
        removeOwnAt(it->folder.get(), it->name, it->own);
    return refuse(reason, why);
}

void ShellOpen(const QString &name)
{
    if (name.compare(QStringLiteral("odbcad32.exe"), Qt::CaseInsensitive) == 0) {
        for (const char *program : {"ODBCManageDataSourcesQ5", "ODBCManageDataSourcesQ4", "ODBCConfig"}) {
            const QString path = QStandardPaths::findExecutable(QString::fromLatin1(program));
            if (!path.isEmpty()) {
                QProcess::startDetached(path, {});
                return;
            }
        }
        QProcess::startDetached(QStringLiteral("xdg-open"), {UserDataSourceFilePath()});
        return;
    }
    QProcess::startDetached(QStringLiteral("xdg-open"), {name});
}

QString SybaseRoot()
{
    if (!g_sybaseRoot.isEmpty())
        return g_sybaseRoot;
    const QByteArray fromEnv = qgetenv("KOV_SYBASE_ROOT");
    return fromEnv.isEmpty() ? QStringLiteral("/opt") : QString::fromLocal8Bit(fromEnv);
}

void SetSybaseRoot(const QString &folder)
{
    g_sybaseRoot = folder;
}

QString InstalledSybaseFolder()
{
    return QDir(SybaseRoot()).filePath(QStringLiteral("Sybase"));
}

QString SybaseDriverLibrary()
{
    return InstalledSybaseFolder() + QStringLiteral("/ODBC/libtdsodbc.so");
}

QString SybaseDriverRefusal()
{
    const QString why = PathTrustRefusal(SybaseDriverLibrary());
    return why.isEmpty() ? QString()
                         : QStringLiteral("驱动程序 %1 不能使用：%2").arg(shown(SybaseDriverLibrary()), why);
}

bool SybaseDriverLibraryInstalled()
{
    if (!SybaseDriverRefusal().isEmpty())
        return false;
    const WalkedPath walked = WalkPath(SybaseDriverLibrary());
    struct stat library = {};
    return walked && ::fstatat(walked.folder.get(), walked.name.constData(), &library, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(library.st_mode);
}

QString SybaseSetupLibrary()
{
    return InstalledSybaseFolder() + QStringLiteral("/ODBC/libtdsS.so");
}

QString SybaseHelpFolder()
{
    return InstalledSybaseFolder() + QStringLiteral("/ODBC/help");
}
