#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

class QWidget;

namespace testsupport {

// A private ODBC world in temporary folders: ODBCINI points at a data-source file of the test's own,
// ODBCSYSINI at a driver folder with the SQLite ODBC driver ("SQLite3") and FreeTDS ("FreeTDS")
// registered, so the user's and the system's files are never touched. unixODBC reads ODBCSYSINI once
// per process, so that driver folder is shared by every PrivateOdbc of the process.
// Restores the environment when it goes.
class PrivateOdbc
{
public:
    PrivateOdbc();
    ~PrivateOdbc();
    QString folder() const;
    QString odbcIniPath() const;     // the user data-source file (ODBCINI)
    QString odbcInstIniPath() const; // the driver file in ODBCSYSINI
    // Adds a data source on a SQLite file with the driver options the program needs.
    void addSqliteDataSource(const QString &dsn, const QString &databaseFile);
    // Adds a data source on FreeTDS's driver (registered as "FreeTDS") for a server at host:port.
    void addFreeTdsDataSource(const QString &dsn, const QString &host, int port,
                              const QString &tdsVersion = QStringLiteral("5.0"));

private:
    void writeDataSource(const QString &dsn, const QList<QPair<QString, QString>> &keys);

    QTemporaryDir m_dir;
    QByteArray m_oldOdbcIni, m_oldOdbcSysIni;
    bool m_hadOdbcIni = false, m_hadOdbcSysIni = false;
};

// The system's FreeTDS ODBC driver library (package tdsodbc); empty when it is not installed.
QString freeTdsDriverLibrary();

// A small SQLite database file made by the test: the library schema (reports/schema) and any
// statements the test adds.
class FixtureDb
{
public:
    explicit FixtureDb(bool withLibrarySchema = true);
    QString path() const;
    void exec(const QString &sql); // one or more statements; fails the test on error
    static QString librarySchemaSql();

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// Everything a report test needs: a fixture database, a data source on it, and config.ini in a
// program folder of its own that names that data source (DBType sybase_odbc).
class TestEnvironment
{
public:
    explicit TestEnvironment(const QString &dsn = QStringLiteral("KovTest"));
    ~TestEnvironment();
    FixtureDb &db() { return m_db; }
    PrivateOdbc &odbc() { return m_odbc; }
    QString programFolder() const; // with a trailing separator
    void writeConfig(const QString &user = QString(), const QString &password = QString());
    void removeConfig();

private:
    PrivateOdbc m_odbc;
    FixtureDb m_db;
    QTemporaryDir m_programDir;
    QString m_dsn;
};

// A TCP listener on 127.0.0.1 that takes connections (the kernel completes them) and never says a
// word: the server that made FreeTDS with TDS 5.0 wait for good. Closes when it goes.
class SilentTcpServer
{
public:
    SilentTcpServer();
    ~SilentTcpServer();
    SilentTcpServer(const SilentTcpServer &) = delete;
    SilentTcpServer &operator=(const SilentTcpServer &) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Answers the next modal widget that appears (message box, file dialog) by calling answer on it,
// from a timer, so the production code path runs as it would for a user. Waits up to timeoutMs.
void answerNextModal(std::function<void(QWidget *)> answer, int timeoutMs = 10000);
// Presses the button of the next message box whose role or standard button matches.
void pressOnNextMessageBox(int standardButton, QString *textSeen = nullptr, QString *titleSeen = nullptr);
// Types a file name into the next file dialog and accepts it, or rejects it when fileName is empty.
void answerNextFileDialog(const QString &fileName);

// The live processes (this one aside) whose command line names a folder: the spreadsheet program's
// processes of a run carry their work folder there (the output folder), so they are found by it,
// never by their names.
QList<qint64> processesNaming(const QString &folder);

} // namespace testsupport
