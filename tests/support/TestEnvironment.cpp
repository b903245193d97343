/*
 * Sets up one test world for the program: a SQLite ODBC data source on a fixture database and a
 * program folder that the program is pointed at for as long as this object lives. writeConfig then
 * writes a config.ini there naming that data source, and removeConfig deletes it.
 */
#include "tests/support/TestSupport.h"

#include "foundation/ADOHelper.h"
#include "foundation/IniFile.h"

#include <QFile>

namespace testsupport
{

TestEnvironment::TestEnvironment(const QString &dsn) : m_dsn(dsn)
{
    m_odbc.addSqliteDataSource(m_dsn, m_db.path());
    SetProgramFolder(programFolder());
}

TestEnvironment::~TestEnvironment()
{
    SetProgramFolder(QString());
}

QString TestEnvironment::programFolder() const
{
    // The trailing slash lets callers append a file name directly, as writeConfig does.
    return m_programDir.path() + QLatin1Char('/');
}

void TestEnvironment::writeConfig(const QString &user, const QString &password)
{
    IniFile ini(programFolder() + QStringLiteral("config.ini"));
    ini.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), QStringLiteral("sybase_odbc"));
    ini.writeString(QStringLiteral("Main"), QStringLiteral("DataSource"), m_dsn);
    ini.writeString(QStringLiteral("sybase_odbc"), QStringLiteral("UserID"), user);
    // An empty password is written as an empty value rather than encrypted.
    ini.writeString(QStringLiteral("sybase_odbc"), QStringLiteral("Password"),
                    password.isEmpty() ? QString() : EncryptStr(password, ScrambleKey()));
    ini.save();
}

void TestEnvironment::removeConfig()
{
    QFile::remove(programFolder() + QStringLiteral("config.ini"));
}

} // namespace testsupport
