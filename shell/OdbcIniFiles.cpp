#include "shell/OdbcIniFiles.h"

#include <QDir>

#include <odbcinst.h>
#include <pwd.h>
#include <unistd.h>

QString DriverFilePath()
{
    const QByteArray folder = qgetenv("ODBCSYSINI");
    const QByteArray name = qgetenv("ODBCINSTINI");
    return QDir(folder.isEmpty() ? QStringLiteral("/etc") : QString::fromLocal8Bit(folder))
        .filePath(name.isEmpty() ? QStringLiteral("odbcinst.ini") : QString::fromLocal8Bit(name));
}

QString UserDataSourceFilePath()
{
    const QByteArray file = qgetenv("ODBCINI");
    if (!file.isEmpty())
        return QString::fromLocal8Bit(file);
    // unixODBC takes the home folder from the password file, not from HOME.
    const passwd *pw = getpwuid(getuid());
    const QString home = pw && pw->pw_dir ? QString::fromLocal8Bit(pw->pw_dir) : QDir::homePath();
    return QDir(home).filePath(QStringLiteral(".odbc.ini"));
}

bool BreaksIniLine(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || u == 0x85 || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

bool BreaksIniSection(const QString &text)
{
    return BreaksIniLine(text) || text.contains(QLatin1Char('[')) || text.contains(QLatin1Char(']'));
}

bool WriteOdbcIniValue(OdbcIniFile file, const QString &section, const QString &key, const QString &value)
{
    if (section.trimmed().isEmpty() || key.trimmed().isEmpty() || BreaksIniSection(section) ||
        BreaksIniSection(key) || key.contains(QLatin1Char('=')) || BreaksIniLine(value))
        return false;

    UWORD oldMode = ODBC_BOTH_DSN;
    SQLGetConfigMode(&oldMode);
    const bool user = file == OdbcIniFile::UserDataSources;
    SQLSetConfigMode(user ? ODBC_USER_DSN : ODBC_SYSTEM_DSN);
    const QByteArray s = section.toUtf8(), k = key.toUtf8(), v = value.toUtf8();
    const BOOL written = SQLWritePrivateProfileString(s.constData(), k.constData(), v.constData(),
                                                      user ? "ODBC.INI" : "ODBCINST.INI");
    SQLSetConfigMode(oldMode);
    return written != 0;
}
