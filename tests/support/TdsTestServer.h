#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace testsupport {

// The other side of FreeTDS's wire: a TDS 5.0 server on 127.0.0.1 at a free port, on threads of its
// own, answering from a SQLite database file. It checks the login (user and password), answers
// with the configured character set, runs each statement of a language command through the
// program's dialect rewrite on the database and sends the rows typed as Sybase ASE types them:
// a column's declared type names the server type (int, smallint, tinyint, numeric(p,s), money,
// datetime, smalldatetime, char(n), varchar(n), univarchar(n), bit); a computed column is typed
// from its values (whole numbers int, other numbers numeric, date-time texts datetime).
// It also answers what FreeTDS sends on connecting ("select @@spid", "use [database]"), "set rowcount",
// several statements in one batch, cancels and the logout.
// It does not speak: remote procedure calls, dynamic (prepared) statements, cursors, text and image
// columns, encrypted or Kerberos logins, bulk copy, transactions, compute rows, packet sizes other
// than the one the client asks for, or a nullable bit (the server has none).
class TdsTestServer
{
public:
    struct Options {
        QString databaseFile;
        QByteArray user = "kov";
        QByteArray password = "secret";
        QByteArray charset = "cp936"; // the server's character set: "cp936" or "utf8"
        bool silent = false;          // takes connections and never says a word
    };
    // What the last login record carried, as bytes in the server's view.
    struct Login {
        QByteArray hostName, user, password, appName, serverName, library, language, charset,
            packetSize;
        QByteArray tdsVersion; // four bytes: 5 0 0 0 for TDS 5.0
        bool accepted = false;
    };

    explicit TdsTestServer(const Options &options);
    ~TdsTestServer();
    TdsTestServer(const TdsTestServer &) = delete;
    TdsTestServer &operator=(const TdsTestServer &) = delete;

    int port() const;
    Login lastLogin() const;
    int loginCount() const;
    // Every language command received since start, as text (UTF-8), one entry a batch.
    QStringList batches() const;
    int cancelCount() const;
    // A statement holding needle answers with an error of the server: its number, severity 16 and
    // message (sent in the server's character set).
    void failStatementsContaining(const QString &needle, int number, const QString &message);
    void clearFailures();
    // Rows of a result are sent this many at a time with a pause between, so that a cancel can
    // arrive in the middle of a result; 0 (the default) sends without pauses.
    void setSlowRows(int rowsBetweenPauses);

    struct State;

private:
    std::shared_ptr<State> d;
};

} // namespace testsupport
