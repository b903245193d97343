#include "platform/OdbcDataSources.h"

#include "platform/Errors.h"
#include "platform/PathTrust.h"

#include <QFile>
#include <QFileInfo>

#include <odbcinst.h>
#include <pwd.h>
#include <sqlext.h>
#include <unistd.h>

#include <atomic>
#include <cctype>

namespace odbcfiles
{

QString userDataSourceFile()
{
    const QByteArray file = qgetenv("ODBCINI");
    if (!file.isEmpty())
        return QFile::decodeName(file);
    // Connections are opened on worker threads: the reentrant form of the password-file lookup.
    passwd entry{};
    passwd *found = nullptr;
    char buffer[4096];
    getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found);
    const QString home = found && found->pw_dir ? QFile::decodeName(found->pw_dir) : QStringLiteral("/home");
    return home + QStringLiteral("/.odbc.ini");
}

QString systemFolder()
{
    return qEnvironmentVariableIsSet("ODBCSYSINI") ? QFile::decodeName(qgetenv("ODBCSYSINI"))
                                                   : QStringLiteral("/etc");
}

QString driverFile()
{
    const QString name = qEnvironmentVariableIsSet("ODBCINSTINI") ? QFile::decodeName(qgetenv("ODBCINSTINI"))
                                                                  : QStringLiteral("odbcinst.ini");
    return systemFolder() + QLatin1Char('/') + name;
}

QString systemDataSourceFile()
{
    return systemFolder() + QStringLiteral("/odbc.ini");
}

namespace
{

// One value through the installer library's reader, so that the file is read by the rules the
// driver manager reads it by. The reader answers from a 20-second cache keyed by, among others, the
// default value: a default of its own per call makes every read go to the file.
QByteArray readValue(const QByteArray &file, const QByteArray &section, const char *key)
{
    static std::atomic<unsigned> calls{0};
    const QByteArray missing = "\x01" + QByteArray::number(++calls);
    char buffer[1024] = {};
    const int n = SQLGetPrivateProfileString(section.constData(), key, missing.constData(), buffer,
                                             sizeof buffer, file.constData());
    const QByteArray value(buffer);
    return n < 0 || value == missing ? QByteArray() : value;
}

QByteArray dataSourceValue(const QString &path, const QByteArray &dsn, const char *key)
{
    const QByteArray file = QFile::encodeName(path);
    // The reader creates a file that is missing, and takes any name holding "odbcinst" for the
    // driver file; neither may happen here.
    if (!QFileInfo(path).isFile() || file.contains("odbcinst") || file.contains("ODBCINST"))
        return QByteArray();
    return readValue(file, dsn, key);
}

// The data source's driver library as the driver manager finds it: the user's data sources first,
// then the system's; a driver given by name is looked up in the driver file.
QByteArray driverLibraryOf(const QByteArray &dsn)
{
    QByteArray driver = dataSourceValue(userDataSourceFile(), dsn, "Driver");
    if (driver.isEmpty())
        driver = dataSourceValue(systemDataSourceFile(), dsn, "Driver");
    if (driver.isEmpty() || driver.startsWith('/'))
        return driver;
    QByteArray library;
    if constexpr (sizeof(void *) == 8)
        library = readValue("ODBCINST.INI", driver, "Driver64");
    if (library.isEmpty())
        library = readValue("ODBCINST.INI", driver, "Driver");
    return library;
}

struct Pair {
    QByteArray keyword;
    QByteArray value;
};

// The next keyword and value, read as the driver manager reads a connection string.
bool nextPair(const char *&p, const char *end, Pair &pair)
{
    while (p < end && (std::isspace(static_cast<unsigned char>(*p)) || *p == ';'))
        ++p;
    const char *keyword = p;
    while (p < end && *p != '=')
        ++p;
    if (p >= end)
        return false;
    pair.keyword = QByteArray(keyword, p - keyword);
    pair.value.clear();
    ++p;
    if (p < end && *p == '{') {
        ++p;
        while (p < end && (*p != '}' || (p + 1 < end && p[1] == '}'))) {
            if (*p == '}')
                ++p;
            pair.value += *p++;
        }
        if (p < end)
            ++p;
    } else {
        const char *value = p;
        while (p < end && *p != ';')
            ++p;
        pair.value = QByteArray(value, p - value);
    }
    return true;
}

} // namespace

QByteArray withDataSourceDriver(const QByteArray &connectionString)
{
    // Whichever comes first, a data source or a driver, is the one the driver manager goes by; a
    // data source named again replaces the earlier name.
    bool gotDsn = false;
    bool gotDriver = false;
    QByteArray dsn;
    const char *p = connectionString.constData();
    const char *end = p + connectionString.size();
    Pair pair;
    while (nextPair(p, end, pair)) {
        if (pair.keyword.compare("DSN", Qt::CaseInsensitive) == 0) {
            if (!gotDriver) {
                gotDsn = true;
                dsn = pair.value;
            }
        } else if (pair.keyword.compare("DRIVER", Qt::CaseInsensitive) == 0 ||
                   pair.keyword.compare("FILEDSN", Qt::CaseInsensitive) == 0) {
            if (!gotDsn)
                gotDriver = true;
        }
    }
    // A name too long for the driver manager is left for it to refuse.
    if (!gotDsn || dsn.isEmpty() || dsn.size() > SQL_MAX_DSN_LENGTH)
        return connectionString;
    const QByteArray library = driverLibraryOf(dsn);
    if (library.isEmpty() || library.contains('}'))
        return connectionString;
    // Checked again at every connection: a driver folder that passed when it was saved may since have
    // gone (a /tmp emptied at boot) and been made again by another user.
    if (library.startsWith('/')) {
        if (const QString refusal = PathTrustRefusal(QFile::decodeName(library)); !refusal.isEmpty())
            throw DatabaseError(QStringLiteral("数据源 %1 的驱动程序 %2 不能使用：%3")
                                    .arg(QString::fromLatin1(dsn), QFile::decodeName(library), refusal));
    }
    return "DRIVER={" + library + "};" + connectionString;
}

} // namespace odbcfiles
