#include "shell/ShellHelper.h"

#include "platform/Descriptor.h"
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

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool isFolder(const QFileInfo &entry)
{
    return entry.isDir() && !entry.isSymLink();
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

// Copies one file as a whole into the new file to; false with the system's reason when it cannot
// be read or written.
bool copyFile(const QString &source, Descriptor to, QString &reason)
{
    QFile from(source);
    struct stat info = {};
    if (!from.open(QIODevice::ReadOnly) || ::fstat(from.handle(), &info) != 0) {
        reason = QDir::toNativeSeparators(source) + QStringLiteral(": ") + from.errorString();
        return false;
    }
    QByteArray block(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 read = from.read(block.data(), block.size());
        if (read < 0) {
            reason = QDir::toNativeSeparators(source) + QStringLiteral(": ") + from.errorString();
            return false;
        }
        if (read == 0)
            break;
        // A short write says nothing; the next one names the reason (a full disk).
        for (qint64 written = 0; written < read;) {
            const ssize_t n = ::write(to.get(), block.constData() + written, size_t(read - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                reason = systemReason(n < 0 ? errno : ENOSPC);
                return false;
            }
            written += n;
        }
    }
    // Never a set-ID program of whoever installs: the shipped file may be another user's.
    if (::fchmod(to.get(), info.st_mode & 01777) != 0 || !to.close()) {
        reason = systemReason(errno);
        return false;
    }
    return true;
}

bool copyTree(const QString &source, int dir, QString &reason);

// The new folder dir, private while it is filled, gets the source folder's content and then its
// permission bits exactly, whatever the umask cut from them.
bool fillFolder(const QString &source, int dir, QString &reason)
{
    struct stat info = {};
    if (!copyTree(source, dir, reason))
        return false;
    if (::stat(QFile::encodeName(source).constData(), &info) != 0 ||
        ::fchmod(dir, info.st_mode & 07777) != 0) {
        reason = systemReason(errno);
        return false;
    }
    return true;
}

// dir is a new, empty folder; the source's content goes into it, stopping at the first failure.
bool copyTree(const QString &source, int dir, QString &reason)
{
    for (const QFileInfo &entry : entriesOf(source)) {
        const QByteArray name = QFile::encodeName(entry.fileName());
        if (isFolder(entry)) {
            if (::mkdirat(dir, name.constData(), 0700) != 0) {
                reason = systemReason(errno);
                return false;
            }
            const Descriptor folder = openFolderAt(dir, name);
            if (!folder) {
                reason = systemReason(errno);
                return false;
            }
            if (!fillFolder(entry.filePath(), folder.get(), reason))
                return false;
        } else {
            Descriptor file = createFileAt(dir, name);
            if (!file) {
                reason = systemReason(errno);
                return false;
            }
            if (!copyFile(entry.filePath(), std::move(file), reason))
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
bool copyHidden(const QFileInfo &source, int dir, QByteArray &hidden, QString &reason)
{
    const bool folder = isFolder(source);
    Descriptor copy;
    for (int attempt = 0; attempt < 100 && !copy; ++attempt) {
        hidden = ".kovcopy-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        if (!folder) {
            copy = createFileAt(dir, hidden);
        } else if (::mkdirat(dir, hidden.constData(), 0700) == 0) {
            copy = openFolderAt(dir, hidden);
            if (!copy) {
                reason = systemReason(errno);
                removeAt(dir, hidden);
                return false;
            }
        }
        if (!copy && errno != EEXIST)
            break;
    }
    if (!copy) {
        reason = systemReason(errno);
        return false;
    }
    bool copied = false;
    if (!folder) {
        copied = copyFile(source.filePath(), std::move(copy), reason);
    } else {
        copied = fillFolder(source.filePath(), copy.get(), reason);
    }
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
    reason = systemReason(errno);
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

// Copies into the existing folder dir what it lacks of the source folder. An entry that is there
// stays as it is (a file that differs, a link, anything that is no folder); only real folders are
// entered. Each entry added arrives whole and is noted in added.
bool completeTree(const QString &source, int dir, std::vector<Added> &added, QString &reason)
{
    for (const QFileInfo &entry : entriesOf(source)) {
        const QByteArray name = QFile::encodeName(entry.fileName());
        struct stat there = {};
        if (::fstatat(dir, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISDIR(there.st_mode) || !isFolder(entry))
                continue;
            const Descriptor folder = openFolderAt(dir, name);
            if (!folder) {
                reason = systemReason(errno);
                return false;
            }
            if (!completeTree(entry.filePath(), folder.get(), added, reason))
                return false;
            continue;
        }
        if (errno != ENOENT) {
            reason = systemReason(errno);
            return false;
        }
        QByteArray hidden;
        if (!copyHidden(entry, dir, hidden, reason))
            return false;
        struct stat own = {};
        if (::fstatat(dir, hidden.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
            reason = systemReason(errno);
            return false;
        }
        bool taken = false;
        if (!moveIntoPlace(dir, hidden, name, isFolder(entry), taken, reason)) {
            removeOwnAt(dir, hidden, own);
            if (taken)
                continue; // what appeared meanwhile is there now: it stays
            return false;
        }
        Descriptor parent(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
        if (!parent) {
            reason = systemReason(errno);
            removeOwnAt(dir, name, own);
            return false;
        }
        added.push_back({std::move(parent), name, own});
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
// level) when it is missing. When it is no folder and cannot be made one, or the way to it is
// refused, a plain message box says so and reason says why.
Descriptor openRoot(const QString &destination, QString &reason)
{
    const WalkedPath walked = WalkPath(destination);
    struct stat there = {};
    if (walked &&
        ((::fstatat(walked.folder.get(), walked.name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(there.st_mode)) ||
         ::mkdirat(walked.folder.get(), walked.name.constData(), 0777) == 0)) {
        Descriptor root = openFolderAt(walked.folder.get(), walked.name);
        if (!root)
            reason = systemReason(errno);
        return root;
    }
    reason = walked ? systemReason(errno) : walked.refusal;
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(),
                    QStringLiteral("不能创建目录") + destination + QStringLiteral("\n\n或无该目录权限"),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
    return Descriptor();
}

// Copies the source folder into the folder dir as CopyFolder does.
bool copyInto(const QString &source, int dir, QString *reason)
{
    const QString name = QFileInfo(QDir::cleanPath(source)).fileName();
    if (name.isEmpty() || !QFileInfo(source).isDir())
        return refuse(reason, systemReason(ENOENT));
    QString why;
    QByteArray hidden;
    if (!copyHidden(QFileInfo(source), dir, hidden, why))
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

} // namespace

bool CopyFolder(const QString &source, const QString &destination, QString *reason)
{
    QString why;
    const Descriptor root = openRoot(destination, why);
    if (!root)
        return refuse(reason, why);
    return copyInto(source, root.get(), reason);
}

bool CompleteFolder(const QString &source, const QString &destination, QString *reason)
{
    const QString name = QFileInfo(QDir::cleanPath(source)).fileName();
    if (name.isEmpty())
        return CopyFolder(source, destination, reason);
    const WalkedPath target = WalkPath(QDir(destination).filePath(name));
    struct stat there = {};
    if (!target ||
        ::fstatat(target.folder.get(), target.name.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(there.st_mode)) {
        QString why;
        const Descriptor root = openRoot(destination, why);
        if (!root)
            return refuse(reason, why);
        // The entry of that name is there, but the way through it is refused (another user's link).
        if (!target &&
            ::fstatat(root.get(), QFile::encodeName(name).constData(), &there, AT_SYMLINK_NOFOLLOW) == 0)
            return refuse(reason, target.refusal);
        return copyInto(source, root.get(), reason);
    }
    struct stat holder = {};
    if (::fstat(target.folder.get(), &holder) == 0 && IsOthersInSharedFolder(holder, there))
        return refuse(reason, kOthersFolder);
    if (!QFileInfo(source).isDir())
        return refuse(reason, systemReason(ENOENT));
    const Descriptor dir = openFolderAt(target.folder.get(), target.name);
    if (!dir)
        return refuse(reason, systemReason(errno));
    QString why;
    std::vector<Added> added;
    if (completeTree(source, dir.get(), added, why))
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

QString SybaseDriverFolderRefusal()
{
    const WalkedPath walked = WalkPath(InstalledSybaseFolder());
    if (!walked)
        return walked.error == 0 ? walked.refusal : QString();
    struct stat holder = {};
    struct stat folder = {};
    if (::fstat(walked.folder.get(), &holder) != 0)
        return QString();
    if (::fstatat(walked.folder.get(), walked.name.constData(), &folder, AT_SYMLINK_NOFOLLOW) != 0) {
        // Any user may make the name in a shared folder later, with a library of their own in it.
        return errno == ENOENT && IsSharedFolder(holder)
                   ? QStringLiteral("它不存在，而任何用户都可以在共享文件夹 %1 中建立它")
                         .arg(QDir::toNativeSeparators(walked.folderPath))
                   : QString();
    }
    return IsOthersInSharedFolder(holder, folder) ? kOthersFolder : QString();
}

bool SybaseDriverLibraryInstalled()
{
    if (!SybaseDriverFolderRefusal().isEmpty())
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
