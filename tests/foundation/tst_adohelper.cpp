/*
 * Tests how connection settings in config.ini become a connection string and an open query. Each
 * test makes its own TestEnvironment, which gives it a program folder, a data source and a config.
 * The test then rewrites config.ini through writeConfigText or setConfigValue before calling
 * GetConnectionString, OpenQuery, OpenQueryEx or RecordExists. LoginRecorder is a loopback
 * listener that keeps the user and password the FreeTDS driver actually sent, so brace quoting is
 * checked against what a server receives. main also serves as the child process that runs one
 * query as another user and prints its error.
 */
#include "foundation/ADOHelper.h"
#include "foundation/IniFile.h"
#include "platform/Errors.h"
#include "tests/support/AnotherUser.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testsupport::TestEnvironment;

namespace
{

// Replaces config.ini with the exact text as UTF-8, with no byte-order mark. QVERIFY in a void
// helper only returns from the helper, so a failed open does not stop the calling test by itself.
void writeConfigText(const QString &text)
{
    QFile f(ConfigFilePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

// Changes a single key through IniFile and keeps every other setting. Nothing reaches the disk
// until save() is called.
void setConfigValue(const QString &section, const QString &key, const QString &value)
{
    IniFile ini(ConfigFilePath());
    ini.writeString(section, key, value);
    ini.save();
}

// Takes one connection, reads the TDS 5.0 login record and closes: the user and password that the
// driver sent, as the server would see them.
class LoginRecorder
{
public:
    // sin_port stays zero from the value-initialised address, so the kernel picks a free loopback
    // port. getsockname then reads that port back before the recording thread starts.
    LoginRecorder()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_fd, 4);
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { record(); });
    }
    // Joins the thread before closing the listening socket, so record() never polls a descriptor
    // that is already closed.
    ~LoginRecorder()
    {
        finish();
        ::close(m_fd);
    }
    int port() const { return m_port; }
    // The client sees the hang-up before the record is read out: wait for the recorder first.
    QByteArray user()
    {
        // Joining first makes the thread's writes to m_user visible here. Until the thread has
        // ended, the field may still be empty or only half assigned.
        finish();
        return m_user;
    }
    QByteArray password()
    {
        finish();
        return m_password;
    }
    bool connected() const { return m_connected; }
    // Lets a recorder that nothing connected to go without waiting for its time-out.
    void release()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(quint16(m_port));
        ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::close(fd);
        finish();
    }

private:
    void record()
    {
        // Waits up to 10 s for a client to connect, then up to 5 s for each read. If either wait
        // times out, record() ends and the user and password stay empty.
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return;
        const int c = ::accept(m_fd, nullptr, nullptr);
        if (c < 0)
            return;
        m_connected = true;
        QByteArray data;
        char buf[4096];
        // recv may return the record in pieces. Reading stops once 8 + 93 bytes have arrived, the
        // packet header plus the record's fields up to the password's length byte.
        while (data.size() < 8 + 93) {
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, 5000) <= 0)
                break;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            data.append(buf, n);
        }
        ::close(c);
        // A connection that closed early leaves both values empty, so a comparison against a
        // non-empty user then fails.
        if (data.size() >= 8 + 93) {
            const QByteArray login = data.mid(8);
            // Each field is 30 bytes, followed by a length byte. The user starts at 31 with its
            // length at 61, and the password starts at 62 with its length at 92. Capping the
            // length at 30 keeps a bad length byte inside the field; for user "sa" the length byte
            // is 2, which gives login.mid(31, 2).
            m_user = login.mid(31, std::min<int>(30, quint8(login[61])));
            m_password = login.mid(62, std::min<int>(30, quint8(login[92])));
        }
    }

    void finish()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
    QByteArray m_user, m_password;
    // Atomic because the test thread reads it while record() may still be running. m_user and
    // m_password are plain because they are only read after the join.
    std::atomic<bool> m_connected = false;
};

// config.ini holding the user and password, naming a FreeTDS data source that logs in to the recorder.
void configureLoginTo(TestEnvironment &env, const LoginRecorder &server, const QString &user,
                      const QString &password)
{
    // Registers a FreeTDS data source named KovTds that points at the recorder's port on
    // 127.0.0.1.
    env.odbc().addFreeTdsDataSource(QStringLiteral("KovTds"), QStringLiteral("127.0.0.1"), server.port());
    env.writeConfig(user, password);
    // Set after writeConfig, so that whatever writeConfig wrote for this key, KovTds is the source
    // the query reads.
    setConfigValue(QStringLiteral("Main"), QStringLiteral("DataSource"), QStringLiteral("KovTds"));
}

} // namespace

class TestADOHelper : public QObject
{
    Q_OBJECT

private slots:
    void configFileLivesInTheProgramFolder()
    {
        TestEnvironment env;
        QCOMPARE(ProgramFolder(), env.programFolder());
        // The program folder must end with a separator for this plain concatenation to name the
        // file.
        QCOMPARE(ConfigFilePath(), env.programFolder() + QStringLiteral("config.ini"));
    }

    // Each row gives an ini text with a %PWD% placeholder, the plain password and the expected
    // string. An empty expected value stands for a kind that has no connection string. Section and
    // key names match whatever their case, as the upper-case row shows.
    void connectionStrings_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        const QString odbc = QStringLiteral("prodiver={Sybase ASE ODBC Driver};dsn=");
        QTest::newRow("sybase_odbc") << "[Main]\nDBType=sybase_odbc\nDataSource=DSKovStat\n"
                                        "[sybase_odbc]\nUserID=sa\nPassword=%PWD%\n"
                                     << "secret" << odbc + "DSKovStat;uid=sa;pwd=secret";
        QTest::newRow("kind in upper case, section in mixed case")
            << "[MAIN]\ndbtype=SYBASE_ODBC\ndatasource=DS\n[Sybase_Odbc]\nuserid=u\npassword=%PWD%\n"
            << "p" << odbc + "DS;uid=u;pwd=p";
        QTest::newRow("no password key")
            << "[Main]\nDBType=sybase_odbc\nDataSource=DS\n[sybase_odbc]\nUserID=sa\n"
            << "" << odbc + "DS;uid=sa;pwd=";
        // A password of blanks only gives "pwd=" instead of an attempt to decrypt the blanks.
        QTest::newRow("blank password is not decrypted")
            << "[Main]\nDBType=sybase_odbc\nDataSource=DS\n[sybase_odbc]\nUserID=sa\nPassword=   \n"
            << "" << odbc + "DS;uid=sa;pwd=";
        QTest::newRow("empty user")
            << "[Main]\nDBType=sybase_odbc\nDataSource=DS\n[sybase_odbc]\nPassword=%PWD%\n"
            << "pw" << odbc + "DS;uid=;pwd=pw";
        QTest::newRow("other kind") << "[Main]\nDBType=sybase\nDataSource=DS\n[sybase]\nUserID=sa\n"
                                    << ""
                                    << "";
        QTest::newRow("no kind") << "[Main]\nDataSource=DS\n"
                                 << ""
                                 << "";
        // For mssql the catalog comes from Database; DBName is not used.
        QTest::newRow("mssql")
            << "[Main]\nDBType=mssql\nDataSource=srv\n"
               "[mssql]\nDatabase=lib\nUserID=sa\nPassword=%PWD%\nDBName=ignored\n"
            << "pw"
            << "Provider= SQLOLEDB.1; PassWord = pw;Persist Security Info = True; User ID = sa;"
               " Initial Catalog = lib; Data Source = srv;";
        QTest::newRow("access, empty password")
            << "[Main]\nDBType=Access\n[access]\nDatabase=/data/lib.mdb\n"
            << ""
            << "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/data/lib.mdb;"
               "Persist Security Info=False;Jet OLEDB:Database Password=\"\";";
        QTest::newRow("sybase_oledb") << "[Main]\nDBType=sybase_oledb\nDataSource=srv:5000\n"
                                         "[sybase_oledb]\nUserID=sa\nPassword=%PWD%\n"
                                      << "pw"
                                      << "Provider=Sybase.ASEOLEDBProvider;Data Source=srv:5000;Password=pw;"
                                         "User ID=sa;Connect Timeout=60;";
        // Braces keep ";Database=..." inside the password, so it is not read as a keyword of its
        // own.
        QTest::newRow("password with semicolon is braced")
            << "[Main]\nDBType=sybase_odbc\nDataSource=DS\n[sybase_odbc]\nUserID=sa\nPassword=%PWD%\n"
            << "a;Database=/tmp/other.db" << odbc + "DS;uid=sa;pwd={a;Database=/tmp/other.db};";
        // A leading "{" makes the value braced, giving "{{x}", while a "}" with no leading brace
        // is left bare.
        QTest::newRow("leading brace braced, closing brace as it is")
            << "[Main]\nDBType=sybase_odbc\nDataSource=DS\n[sybase_odbc]\nUserID={x\n"
               "Password=%PWD%\n"
            << "p}w" << odbc + "DS;uid={{x};pwd=p}w";
        QTest::newRow("outer blanks are braced")
            << "[Main]\nDBType=sybase_odbc\nDataSource=DS\n[sybase_odbc]\nUserID=sa\nPassword=%PWD%\n"
            << " pw " << odbc + "DS;uid=sa;pwd={ pw };";
        QTest::newRow("other characters stay as they are")
            << "[Main]\nDBType=sybase_odbc\nDataSource=图书 DS\n[sybase_odbc]\nUserID=s a\nPassword=%PWD%\n"
            << "p=w'\"!" << odbc + "图书 DS;uid=s a;pwd=p=w'\"!";
    }

    void connectionStrings()
    {
        QFETCH(QString, ini);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        TestEnvironment env;
        // The placeholder becomes EncryptStr's output for the row's password, so the stored value
        // is what the program expects to decrypt.
        writeConfigText(QString(ini).replace(QStringLiteral("%PWD%"), EncryptStr(password, ScrambleKey())));
        QCOMPARE(GetConnectionString(), expected);
    }

    // A config.ini that Notepad saved as "Unicode" or with a UTF-8 mark gives the queries its values.
    void markedConfigGivesItsConnection_data()
    {
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QByteArray>("mark");
        QTest::newRow("UTF-16 LE") << int(QStringConverter::Utf16LE) << QByteArray("\xFF\xFE");
        QTest::newRow("UTF-16 BE") << int(QStringConverter::Utf16BE) << QByteArray("\xFE\xFF");
        QTest::newRow("UTF-8") << int(QStringConverter::Utf8) << QByteArray("\xEF\xBB\xBF");
    }
    void markedConfigGivesItsConnection()
    {
        QFETCH(int, encoding);
        QFETCH(QByteArray, mark);
        TestEnvironment env;
        const QString text = QStringLiteral("[Main]\r\nDBType=sybase_odbc\r\nDataSource=图书\r\n"
                                            "[sybase_odbc]\r\nUserID=sa\r\nPassword=") +
                             EncryptStr(QStringLiteral("pw"), ScrambleKey()) + QStringLiteral("\r\n");
        QFile f(ConfigFilePath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // QStringEncoder writes no mark by default, so the file holds exactly one mark, followed
        // by text with CRLF line ends.
        f.write(mark + QStringEncoder(QStringConverter::Encoding(encoding))(text));
        f.close();
        QCOMPARE(GetConnectionString(),
                 QStringLiteral("prodiver={Sybase ASE ODBC Driver};dsn=图书;uid=sa;pwd=pw"));
    }

    void missingConfigGivesNoConnection()
    {
        TestEnvironment env;
        // With no config.ini, the string is empty and OpenQuery throws DatabaseError saying the
        // connection string is empty ("连接串为空").
        env.removeConfig();
        QCOMPARE(GetConnectionString(), QString());
        try {
            OpenQuery(QStringLiteral("select 1"));
            QFAIL("no error");
        } catch (const DatabaseError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("连接串为空")), qPrintable(e.message()));
        }
    }

    // A config.ini that is there but cannot be read holds settings all the same: the query names the
    // file and the reason, rather than saying that none were saved. Root reads any file: another
    // user's file of mode 0600 is read as the user nobody.
    void unreadableConfigNamesTheFileAndTheReason_data()
    {
        QTest::addColumn<bool>("asNobody");
        QTest::addColumn<int>("error");
        // A folder in the file's place makes the read fail with EISDIR.
        QTest::newRow("a folder in its place") << false << int(EISDIR);
        QTest::newRow("another user's file of mode 0600") << true << int(EACCES);
    }
    void unreadableConfigNamesTheFileAndTheReason()
    {
        QFETCH(bool, asNobody);
        QFETCH(int, error);
        TestEnvironment env;
        const QString config = ConfigFilePath();
        QString message;
        if (!asNobody) {
            env.removeConfig();
            QVERIFY(QDir().mkdir(config));
            try {
                OpenQuery(QStringLiteral("select 1"));
            } catch (const KovError &e) {
                message = e.message();
            }
        } else {
            if (const QString why = testsupport::whyNobodyCannotRunThisExecutable(); !why.isEmpty())
                QSKIP(qPrintable(why));
            env.writeConfig(QStringLiteral("sa"), QStringLiteral("pw"));
            // Mode 0600 shuts nobody out of the file, and 0755 on the folder lets nobody reach it.
            // The only refusal left is the file's own mode, which gives EACCES.
            QVERIFY(::chmod(QFile::encodeName(config).constData(), 0600) == 0);
            QVERIFY(::chmod(QFile::encodeName(env.programFolder()).constData(), 0755) == 0);
            // The child is this executable in --query mode (see main), and what it prints is the
            // error message.
            message = QString::fromUtf8(testsupport::runAsNobody(
                {QCoreApplication::applicationFilePath(), QStringLiteral("--query"), env.programFolder()}));
        }
        // The message must start with "无法读取文件 <path>：" (cannot read file) and contain the system's
        // text for the errno.
        QVERIFY2(message.startsWith(QStringLiteral("无法读取文件 %1：").arg(config)) && message.contains(QString::fromLocal8Bit(std::strerror(error))),
                 qPrintable(message));
    }

    void unreadableStoredPasswordIsAConversionError()
    {
        TestEnvironment env;
        env.writeConfig(QStringLiteral("sa"), QString());
        // A stored value EncryptStr could not have produced makes both calls throw
        // ConversionError, not DatabaseError.
        setConfigValue(QStringLiteral("sybase_odbc"), QStringLiteral("Password"), QStringLiteral("NOTHEX"));
        QVERIFY_THROWS_EXCEPTION(ConversionError, GetConnectionString());
        QVERIFY_THROWS_EXCEPTION(ConversionError, OpenQuery(QStringLiteral("select 1")));
    }

    void openQueryReadsTheConfiguredDatabase()
    {
        TestEnvironment env;
        env.db().exec(QStringLiteral("create table kov_t(id integer, name varchar(20), price decimal(10,2),"
                                     " at datetime);"
                                     "insert into kov_t values(1, '图书馆', 12.30, '2024-05-06 00:00:00');"
                                     "insert into kov_t values(2, null, null, '2024-05-06 07:08:09');"));
        env.writeConfig(QStringLiteral("sa"), QStringLiteral("secret"));
        // The query text holds CRLF line breaks. Field names are matched whatever their case, so
        // "NAME" finds name.
        auto q = OpenQuery(QStringLiteral("select id, name, price, at\r\nfrom kov_t\r\norder by id\r\n"));
        QCOMPARE(q->recordCount(), 2);
        QCOMPARE(q->text(QStringLiteral("NAME")), QStringLiteral("图书馆"));
        // Decimal 12.30 is read as "12.3". A datetime at midnight gives only its date, while any
        // other time gives the full timestamp.
        QCOMPARE(q->text(QStringLiteral("price")), QStringLiteral("12.3"));
        QCOMPARE(q->text(QStringLiteral("at")), QStringLiteral("2024-05-06"));
        q->next();
        QVERIFY(q->isNull(QStringLiteral("name")));
        // A NULL field reads as empty text, whatever its column type.
        QCOMPARE(q->text(QStringLiteral("name")), QString());
        QCOMPARE(q->text(QStringLiteral("price")), QString());
        QCOMPARE(q->text(QStringLiteral("at")), QStringLiteral("2024-05-06 07:08:09"));
        q->next();
        QVERIFY(q->eof());
    }

    void emptyResultAndRecordExists()
    {
        TestEnvironment env;
        env.db().exec(QStringLiteral("create table kov_e(id integer); insert into kov_e values(5);"));
        env.writeConfig();
        const QString conn = GetConnectionString();
        auto q = OpenQueryEx(conn, QStringLiteral("select id from kov_e where id > 100"));
        // An empty result is at eof at once, with recordCount 0.
        QCOMPARE(q->recordCount(), 0);
        QVERIFY(q->eof());
        QVERIFY(!RecordExists(conn, QStringLiteral("select id from kov_e where id > 100")));
        QVERIFY(RecordExists(conn, QStringLiteral("select id from kov_e where id = 5")));
    }

    void savedChangeTakesEffectAtTheNextQuery()
    {
        TestEnvironment env;
        testsupport::FixtureDb other(false);
        other.exec(QStringLiteral("create table which(n varchar(10)); insert into which values('other');"));
        env.db().exec(
            QStringLiteral("create table which(n varchar(10)); insert into which values('first');"));
        env.odbc().addSqliteDataSource(QStringLiteral("KovOther"), other.path());
        env.writeConfig();
        QCOMPARE(OpenQuery(QStringLiteral("select n from which"))->text(0), QStringLiteral("first"));
        // The change is saved between two queries, and the second query reads the new source, so
        // no connection string is kept between calls.
        setConfigValue(QStringLiteral("Main"), QStringLiteral("DataSource"), QStringLiteral("KovOther"));
        QCOMPARE(OpenQuery(QStringLiteral("select n from which"))->text(0), QStringLiteral("other"));
    }

    void missingDataSourceIsADatabaseError()
    {
        TestEnvironment env;
        env.writeConfig();
        setConfigValue(QStringLiteral("Main"), QStringLiteral("DataSource"), QStringLiteral("NoSuchSource"));
        try {
            OpenQuery(QStringLiteral("select 1"));
            QFAIL("no error");
        } catch (const DatabaseError &e) {
            // The driver manager's own text for an unknown DSN is passed on inside the
            // DatabaseError.
            QVERIFY2(e.message().contains(QStringLiteral("Data source name not found")),
                     qPrintable(e.message()));
        }
    }

    void refusedStatementIsADatabaseErrorWithTheServersMessage()
    {
        TestEnvironment env;
        env.writeConfig();
        try {
            OpenQuery(QStringLiteral("select title from no_such_table"));
            QFAIL("no error");
        } catch (const DatabaseError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("no_such_table")), qPrintable(e.message()));
        }
        // After a refused statement, a new query with the same settings still runs. A condition
        // that is never true gives false.
        QVERIFY(!RecordExists(GetConnectionString(), QStringLiteral("select 1 as x where 1 = 0")));
    }

    void otherKindsSayLinuxLacksTheirProvider()
    {
        TestEnvironment env;
        writeConfigText(QStringLiteral("[Main]\nDBType=mssql\nDataSource=srv\n[mssql]\nUserID=sa\n"));
        try {
            OpenQuery(QStringLiteral("select 1"));
            QFAIL("no error");
        } catch (const DatabaseError &e) {
            // The mssql kind throws DatabaseError with a message containing "不支持" (not supported).
            QVERIFY2(e.message().contains(QStringLiteral("不支持")), qPrintable(e.message()));
        }
    }

    void braceQuotedValuesReachTheServerWhole_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("keyword after semicolon") << "sa"
                                                 << "x;Port=1";
        QTest::newRow("outer blanks") << "sa"
                                      << " pw ";
        QTest::newRow("ordinary") << "sa"
                                  << "plain";
        // FreeTDS does not undo a doubled "}" inside braces: a "}" goes unbraced, as it is.
        QTest::newRow("closing brace in password") << "sa"
                                                   << "ab}c";
        QTest::newRow("closing brace in user") << "u}x"
                                               << "pw}";
        QTest::newRow("opening brace inside") << "u{x"
                                              << "p{w}";
        QTest::newRow("leading opening brace") << "{sa"
                                               << "{pw";
    }

    void braceQuotedValuesReachTheServerWhole()
    {
        // FreeTDS, the driver the settings form registers, sends the login to a recorder of ours.
        QFETCH(QString, user);
        QFETCH(QString, password);
        TestEnvironment env;
        LoginRecorder server;
        configureLoginTo(env, server, user, password);
        // Bounds the wait for the connection to 10 s. The variable is cleared after the open so
        // later tests see the default.
        qputenv("KOV_CONNECT_TIMEOUT_SECONDS", "10");
        // The recorder hangs up after the login, so the open fails; what matters is what arrived.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, OpenQuery(QStringLiteral("select 1")));
        qunsetenv("KOV_CONNECT_TIMEOUT_SECONDS");
        // Checked before user() and password(), which join the thread and give empty values if no
        // login ever arrived.
        QVERIFY(server.connected());
        QCOMPARE(QString::fromUtf8(server.user()), user);
        QCOMPARE(QString::fromUtf8(server.password()), password);
    }

    void valuesThatCannotPassAreRefusedBeforeConnecting_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        // The rows hold values that can pass neither braced nor bare.
        QTest::addColumn<QString>("named"); // the setting that the message names
        QTest::newRow("password with ; and }") << "sa"
                                               << "a;b}c"
                                               << "数据库密码";
        QTest::newRow("password braced and holding }") << "sa"
                                                       << "{pw}"
                                                       << "数据库密码";
        QTest::newRow("password with outer blanks and }") << "sa"
                                                          << " p}w "
                                                          << "数据库密码";
        QTest::newRow("user with ; and }") << "s;a}"
                                           << "pw"
                                           << "数据库用户名";
    }

    void valuesThatCannotPassAreRefusedBeforeConnecting()
    {
        // Braced, the "}" would arrive doubled; unbraced, the value would end early: no login is sent.
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, named);
        TestEnvironment env;
        LoginRecorder server;
        configureLoginTo(env, server, user, password);
        try {
            OpenQuery(QStringLiteral("select 1"));
            QFAIL("the query opened");
        } catch (const DatabaseError &e) {
            // The message must name the setting, 数据库密码 (database password) or 数据库用户名 (database
            // user name), and also 数据库设置 (database settings).
            QVERIFY2(e.message().contains(named) && e.message().contains(QStringLiteral("数据库设置")),
                     qPrintable(e.message()));
        }
        QVERIFY(!server.connected());
        // No connection came, so release() wakes the recorder instead of the destructor waiting
        // out the 10 s poll.
        server.release();
    }
};

// The executable started again as "--query PROGRAM_FOLDER" runs a query with that program folder
// and prints its error.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Child mode: argv[2] is the program folder whose config.ini the query reads.
    if (argc > 2 && std::strcmp(argv[1], "--query") == 0) {
        SetProgramFolder(QString::fromLocal8Bit(argv[2]));
        try {
            OpenQuery(QStringLiteral("select 1"));
        } catch (const KovError &e) {
            // The message goes to stdout and the exit code stays 0, so the parent reads the
            // message from the output and not from the exit status.
            std::fputs(e.message().toUtf8().constData(), stdout);
        }
        return 0;
    }
    TestADOHelper test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_adohelper.moc"
