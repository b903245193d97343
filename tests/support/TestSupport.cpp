#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <odbcinst.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport
{

namespace
{

// The first of the system's copies of an ODBC driver library (Debian keeps them per architecture).
QString findDriverLibrary(const QString &fileName)
{
    QStringList candidates;
    const QDir lib(QStringLiteral("/usr/lib"));
    for (const QString &sub : lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        candidates << lib.filePath(sub + QStringLiteral("/odbc/") + fileName);
    candidates << QStringLiteral("/usr/lib/odbc/") + fileName << QStringLiteral("/usr/lib64/") + fileName
               << QStringLiteral("/usr/local/lib/odbc/") + fileName;
    for (const QString &path : candidates) {
        if (QFileInfo::exists(path))
            return path;
    }
    return QString();
}

void writeFile(const QString &path, const QByteArray &data, bool append = false)
{
    QFile file(path);
    if (!file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    file.write(data);
}

// unixODBC reads ODBCSYSINI once per process and keeps that folder for good, so every private
// world of one test process shares one driver folder; the data sources (ODBCINI) stay per world.
QString sharedSystemFolder()
{
    static QTemporaryDir dir;
    static const bool written = [] {
        const QString sqliteDriver = findDriverLibrary(QStringLiteral("libsqlite3odbc.so"));
        const QString tdsDriver = findDriverLibrary(QStringLiteral("libtdsodbc.so"));
        if (sqliteDriver.isEmpty())
            qWarning("The SQLite ODBC driver (libsqliteodbc) is not installed");
        QByteArray inst = "[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=" + sqliteDriver.toUtf8() +
                          "\nSetup=" + sqliteDriver.toUtf8() + "\n";
        if (!tdsDriver.isEmpty())
            inst += "\n[FreeTDS]\nDescription=FreeTDS ODBC Driver\nDriver=" + tdsDriver.toUtf8() + "\n";
        writeFile(dir.path() + QStringLiteral("/odbcinst.ini"), inst);
        // The installer library writes into the system data-source file only when it exists.
        writeFile(dir.path() + QStringLiteral("/odbc.ini"), QByteArray());
        return true;
    }();
    Q_UNUSED(written);
    return dir.path();
}

} // namespace

QString freeTdsDriverLibrary()
{
    return findDriverLibrary(QStringLiteral("libtdsodbc.so"));
}

PrivateOdbc::PrivateOdbc()
{
    m_hadOdbcIni = qEnvironmentVariableIsSet("ODBCINI");
    m_oldOdbcIni = qgetenv("ODBCINI");
    m_hadOdbcSysIni = qEnvironmentVariableIsSet("ODBCSYSINI");
    m_oldOdbcSysIni = qgetenv("ODBCSYSINI");

    writeFile(odbcIniPath(), QByteArray());
    qputenv("ODBCSYSINI", QFile::encodeName(sharedSystemFolder()));
    qputenv("ODBCINI", QFile::encodeName(odbcIniPath()));
}

PrivateOdbc::~PrivateOdbc()
{
    if (m_hadOdbcIni)
        qputenv("ODBCINI", m_oldOdbcIni);
    else
        qunsetenv("ODBCINI");
    if (m_hadOdbcSysIni)
        qputenv("ODBCSYSINI", m_oldOdbcSysIni);
    else
        qunsetenv("ODBCSYSINI");
}

QString PrivateOdbc::folder() const
{
    return m_dir.path();
}

QString PrivateOdbc::odbcIniPath() const
{
    return m_dir.path() + QStringLiteral("/odbc-user.ini");
}

QString PrivateOdbc::odbcInstIniPath() const
{
    return sharedSystemFolder() + QStringLiteral("/odbcinst.ini");
}

void PrivateOdbc::addSqliteDataSource(const QString &dsn, const QString &databaseFile)
{
    // BigInt=1 keeps 64-bit integers whole; StepAPI=1 keeps the driver from holding the result twice;
    // NoCreat=1 makes a query on a missing database fail instead of creating an empty one.
    writeDataSource(dsn, {{QStringLiteral("Driver"), QStringLiteral("SQLite3")},
                          {QStringLiteral("Database"), databaseFile},
                          {QStringLiteral("BigInt"), QStringLiteral("1")},
                          {QStringLiteral("StepAPI"), QStringLiteral("1")},
                          {QStringLiteral("NoCreat"), QStringLiteral("1")},
                          {QStringLiteral("Timeout"), QStringLiteral("10000")}});
}

void PrivateOdbc::addFreeTdsDataSource(const QString &dsn, const QString &host, int port,
                                       const QString &tdsVersion)
{
    writeDataSource(dsn, {{QStringLiteral("Driver"), QStringLiteral("FreeTDS")},
                          {QStringLiteral("Server"), host},
                          {QStringLiteral("Port"), QString::number(port)},
                          {QStringLiteral("TDS_Version"), tdsVersion},
                          {QStringLiteral("ClientCharset"), QStringLiteral("UTF-8")}});
}

void PrivateOdbc::writeDataSource(const QString &dsn, const QList<QPair<QString, QString>> &keys)
{
    // Through the installer library, as the program writes them: it also empties unixODBC's cache of
    // ini values, which would otherwise hand out another test's values for up to 20 seconds.
    SQLSetConfigMode(ODBC_USER_DSN);
    for (const auto &[key, value] : keys) {
        if (!SQLWritePrivateProfileString(dsn.toUtf8().constData(), key.toUtf8().constData(),
                                          value.toUtf8().constData(), "odbc.ini"))
            qWarning("Cannot write the data source %s", qPrintable(dsn));
    }
    SQLSetConfigMode(ODBC_BOTH_DSN);
}

FixtureDb::FixtureDb(bool withLibrarySchema)
{
    m_path = m_dir.path() + QStringLiteral("/library.db");
    exec(QString()); // creates the file, so that a data source on it opens even with no tables
    if (withLibrarySchema) {
        const QString schema = librarySchemaSql();
        if (!schema.isEmpty())
            exec(schema);
    }
}

QString FixtureDb::path() const
{
    return m_path;
}

void FixtureDb::exec(const QString &sql)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(m_path).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        const QString message = QStringLiteral("cannot open fixture database %1: %2")
                                    .arg(m_path, QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_close(db);
        QTest::qFail(message.toUtf8().constData(), __FILE__, __LINE__);
        throw std::runtime_error(message.toStdString());
    }
    // A fixture needs no durability; without syncs a schema of many statements is made at once.
    sqlite3_exec(db, "pragma synchronous = off; pragma journal_mode = memory;", nullptr, nullptr, nullptr);
    char *error = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    const QString message = error ? QString::fromUtf8(error) : QString();
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) {
        const QString text = QStringLiteral("fixture SQL failed: %1\n%2").arg(message, sql.left(500));
        QTest::qFail(text.toUtf8().constData(), __FILE__, __LINE__);
        throw std::runtime_error(text.toStdString());
    }
}

QString FixtureDb::librarySchemaSql()
{
    const QString source = qEnvironmentVariable("KOV_SOURCE_DIR");
    QFile file((source.isEmpty() ? QStringLiteral(".") : source) +
               QStringLiteral("/reports/schema/library.sql"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

SilentTcpServer::SilentTcpServer()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_fd, 16) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    m_port = ntohs(address.sin_port);
}

SilentTcpServer::~SilentTcpServer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace testsupport
