#include "shell/ShellHelper.h"

#include "shell/OdbcIniFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace
{

QString g_sybaseRoot;

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Copies one file as a whole; false with the system's reason when it cannot be read or written.
bool copyFile(const QString &source, const QString &target, QString &reason)
{
    QFile from(source);
    if (!from.open(QIODevice::ReadOnly)) {
        reason = QDir::toNativeSeparators(source) + QStringLiteral(": ") + from.errorString();
        return false;
    }
    QFile to(target);
    if (!to.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        reason = to.errorString();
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
            const qint64 n = to.write(block.constData() + written, read - written);
            if (n <= 0) {
                reason = to.errorString();
                return false;
            }
            written += n;
        }
    }
    if (!to.setPermissions(from.permissions()) || !to.flush()) {
        reason = to.errorString();
        return false;
    }
    to.close();
    if (to.error() != QFileDevice::NoError) {
        reason = to.errorString();
        return false;
    }
    return true;
}

// target exists; the source's content goes into it, stopping at the first failure.
bool copyTree(const QString &source, const QString &target, QString &reason)
{
    const QDir sourceDir(source);
    const QFileInfoList entries =
        sourceDir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString to = QDir(target).filePath(entry.fileName());
        if (entry.isDir() && !entry.isSymLink()) {
            if (::mkdir(QFile::encodeName(to).constData(), 0777) != 0) {
                reason = systemReason(errno);
                return false;
            }
            if (!copyTree(entry.filePath(), to, reason))
                return false;
        } else if (!copyFile(entry.filePath(), to, reason)) {
            return false;
        }
    }
    return true;
}

QString freeName(const QDir &folder, const QString &name)
{
    QString candidate = name;
    for (int n = 2; QFileInfo::exists(folder.filePath(candidate)); ++n)
        candidate = QStringLiteral("%1 (%2)").arg(name).arg(n);
    return folder.filePath(candidate);
}

} // namespace

bool CopyFolder(const QString &source, const QString &destination, QString *reason)
{
    QString why;
    const auto fail = [&](const QString &text) {
        if (reason)
            *reason = text;
        return false;
    };
    if (!QFileInfo(destination).isDir() && ::mkdir(QFile::encodeName(destination).constData(), 0777) != 0) {
        why = systemReason(errno);
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(),
                        QStringLiteral("不能创建目录") + destination + QStringLiteral("\n\n或无该目录权限"),
                        QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
        return fail(why);
    }
    const QString name = QFileInfo(QDir::cleanPath(source)).fileName();
    if (name.isEmpty() || !QFileInfo(source).isDir())
        return fail(systemReason(ENOENT));
    // The copy is made under a hidden name beside and takes its name only when whole: a copy cut
    // short (a full disk, a crash) never passes for the folder.
    QTemporaryDir partial(QDir(destination).filePath(QStringLiteral(".") + name + QStringLiteral("-XXXXXX")));
    if (!partial.isValid())
        return fail(partial.errorString());
    QFile::setPermissions(partial.path(), QFileInfo(source).permissions() | QFile::ReadOwner |
                                              QFile::WriteOwner | QFile::ExeOwner);
    if (!copyTree(source, partial.path(), why))
        return fail(why);
    const QString target = freeName(QDir(destination), name);
    if (::rename(QFile::encodeName(partial.path()).constData(), QFile::encodeName(target).constData()) != 0)
        return fail(systemReason(errno));
    partial.setAutoRemove(false);
    return true;
}

bool ReplaceFolder(const QString &source, const QString &destination, QString *reason)
{
    const QString name = QFileInfo(QDir::cleanPath(source)).fileName();
    const QString target = QDir(destination).filePath(name);
    if (!QFileInfo(target).isDir() || name.isEmpty())
        return CopyFolder(source, destination, reason);
    // The folder in the way is set aside, and put back when no whole copy takes its place.
    QTemporaryDir aside(
        QDir(destination).filePath(QStringLiteral(".") + name + QStringLiteral("-old-XXXXXX")));
    if (!aside.isValid()) {
        if (reason)
            *reason = aside.errorString();
        return false;
    }
    const QByteArray setAside = QFile::encodeName(aside.filePath(name));
    if (::rename(QFile::encodeName(target).constData(), setAside.constData()) != 0) {
        if (reason)
            *reason = systemReason(errno);
        return false;
    }
    if (CopyFolder(source, destination, reason))
        return true;
    ::rename(setAside.constData(), QFile::encodeName(target).constData());
    return false;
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

QString SybaseSetupLibrary()
{
    return InstalledSybaseFolder() + QStringLiteral("/ODBC/libtdsS.so");
}

QString SybaseHelpFolder()
{
    return InstalledSybaseFolder() + QStringLiteral("/ODBC/help");
}
