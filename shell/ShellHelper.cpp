#include "shell/ShellHelper.h"

#include "shell/OdbcIniFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>

namespace
{

QString g_sybaseRoot;

bool copyTree(const QString &source, const QString &target)
{
    if (!QFileInfo(source).isDir() || !QDir().mkpath(target))
        return false;
    bool ok = true;
    QDir sourceDir(source);
    const QFileInfoList entries =
        sourceDir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString to = QDir(target).filePath(entry.fileName());
        if (entry.isDir() && !entry.isSymLink()) {
            ok = copyTree(entry.filePath(), to) && ok;
        } else {
            QFile::remove(to);
            ok = QFile::copy(entry.filePath(), to) && ok;
        }
    }
    return ok;
}

QString freeName(const QDir &folder, const QString &name)
{
    QString candidate = name;
    for (int n = 2; QFileInfo::exists(folder.filePath(candidate)); ++n)
        candidate = QStringLiteral("%1 (%2)").arg(name).arg(n);
    return folder.filePath(candidate);
}

} // namespace

bool CopyFolder(const QString &source, const QString &destination)
{
    if (!QFileInfo(destination).isDir() && !QDir().mkdir(destination)) {
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(),
                        QStringLiteral("不能创建目录") + destination + QStringLiteral("\n\n或无该目录权限"),
                        QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
        return false;
    }
    const QString name = QFileInfo(QDir::cleanPath(source)).fileName();
    if (name.isEmpty())
        return false;
    return copyTree(source, freeName(QDir(destination), name));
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
