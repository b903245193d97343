/*
 * Reads the fixture database through FreeTDS from a local TDS test server, both through the result
 * set under test and through the raw ODBC API. There is one server for each server character set,
 * and each is reached by a data source named Kov_ followed by the charset. initTestCase builds the
 * fixture tables, starts both servers on the same database file and registers their data sources.
 * Each test then opens its own connection by data source name and checks the values read, column
 * descriptions, the login record the server kept, error text, batches or cancels. Tests that
 * change a server's behaviour undo it at the end of the test.
 */
#include "platform/Errors.h"
#include "platform/OdbcResultSet.h"
#include "tests/support/TdsTestServer.h"
#include "tests/support/TestSupport.h"

#include <QTest>

#include <map>

#include <sql.h>
#include <sqlext.h>

using testsupport::FixtureDb;
using testsupport::PrivateOdbc;
using testsupport::TdsTestServer;

// A statement on a connection of its own through the driver's C API, for what the result set does
// not show (column descriptions, a cancel); freed with its connection at the end of the scope.
struct RawStatement {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT st = SQL_NULL_HSTMT;
    // Set only once SQLDriverConnect succeeds, so the destructor calls SQLDisconnect only on a
    // connection that was made.
    bool connected = false;

    // Allocates environment, connection and statement in that order and stops at the first
    // failure. Each handle field stays null until its own allocation succeeds, so the destructor
    // frees only what was made. The string is taken by value because SQLDriverConnect needs a
    // non-const SQLCHAR pointer.
    bool open(QByteArray connection)
    {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
            return false;
        // The ODBC version has to be set on the environment before a connection handle can be
        // allocated from it.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)))
            return false;
        connected =
            SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(connection.data()),
                                           SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
        return connected && SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st));
    }
    // Tears down in reverse order of open: the statement, then disconnect, then the connection and
    // environment handles.
    ~RawStatement()
    {
        if (st != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, st);
        if (connected)
            SQLDisconnect(dbc);
        if (dbc != SQL_NULL_HDBC)
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

// The value-to-text rules of the result set for each type of the server, read through FreeTDS's
// driver from the test server in both of the server's character sets, and what the driver does with
// the server's messages, batches and cancels.
class TestTdsServer : public QObject
{
    Q_OBJECT

private:
    // Holds the private ODBC setup where the FreeTDS data sources are registered.
    std::unique_ptr<PrivateOdbc> m_odbc;
    std::unique_ptr<FixtureDb> m_db;
    // One test server per charset name; the map owns them until cleanupTestCase.
    std::map<QByteArray, std::unique_ptr<TdsTestServer>> m_servers;

    // Names the data source registered for the charset: "cp936" gives dsn=Kov_cp936. The default
    // password is the one the login test expects the server to accept.
    static QString connection(const QByteArray &charset, const QString &password = QStringLiteral("secret"))
    {
        return QStringLiteral("prodiver={Sybase ASE ODBC Driver};dsn=Kov_%1;uid=kov;pwd=%2")
            .arg(QString::fromLatin1(charset), password);
    }
    // Opens through the result set under test, which throws DatabaseError when the login or
    // statement fails.
    std::unique_ptr<OdbcResultSet> open(const QByteArray &charset, const QString &sql)
    {
        return OdbcResultSet::open(connection(charset), sql);
    }
    // Shared data function: one row per server charset, so a test runs against both servers.
    static void charsets()
    {
        QTest::addColumn<QByteArray>("charset");
        QTest::newRow("cp936") << QByteArray("cp936");
        QTest::newRow("utf8") << QByteArray("utf8");
    }

private slots:
    void initTestCase()
    {
        m_odbc = std::make_unique<PrivateOdbc>();
        m_db = std::make_unique<FixtureDb>(false);
        // Row 1 holds ordinary values, row 2 extremes and Chinese text, and row 3 NULL everywhere
        // except b and cn. In w, hex(zeroblob(200)) gives 400 zeros, i.e. 200 "00" pairs, and each
        // pair becomes one Chinese character. That is 400 bytes in cp936 and 600 in utf8, so it
        // passes 255 bytes and fits varchar(600). The table many gets 5000 rows, n from 1 to 5000.
        m_db->exec(QStringLiteral(
            "create table typed(id int, i int, si smallint, ti tinyint, n numeric(10,2), n0 numeric(12,0),"
            " m money, dt datetime, sdt smalldatetime, c char(6), v varchar(20), u univarchar(20), b bit,"
            " w varchar(600), cn char(6) not null);"
            "insert into typed values (1, 42, -7, 255, 12.5, 123456789012, 1234.5678, '2015-03-31 "
            "23:59:59.997',"
            " '2015-03-31 23:59:29', 'ab', '中文书名', '中文书', 1,"
            " replace(hex(zeroblob(200)), '00', '长'), 'ab');"
            "insert into typed values (2, -2147483648, 32767, 0, -0.05, -1, -0.5, '2015-03-31 00:00:00',"
            " '2015-03-31 00:00:00', '中', 'plain', 'x', 0, 'short', '中');"
            "insert into typed values (3, null, null, null, null, null, null, null, null, null, null, null, "
            "0, null, 'z');"
            "create table many(n int, s varchar(10));"
            "with recursive c(x) as (select 1 union all select x + 1 from c where x < 5000)"
            " insert into many select x, 'r' || x from c;"));
        // Both servers serve the same database file; each data source points at the loopback
        // address and that server's own port.
        for (const QByteArray &charset : {QByteArray("cp936"), QByteArray("utf8")}) {
            TdsTestServer::Options o;
            o.databaseFile = m_db->path();
            o.charset = charset;
            auto server = std::make_unique<TdsTestServer>(o);
            m_odbc->addFreeTdsDataSource(QStringLiteral("Kov_") + QString::fromLatin1(charset),
                                         QStringLiteral("127.0.0.1"), server->port());
            m_servers[charset] = std::move(server);
        }
    }

    // The servers go first, since they read the database file and are reached through the
    // registered data sources.
    void cleanupTestCase()
    {
        m_servers.clear();
        m_db.reset();
        m_odbc.reset();
    }

    // Every case runs once per charset; the padded-char row is added per charset because its
    // expected text differs.
    void valuesReadAsTheServerTypesThem_data()
    {
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        struct Case {
            const char *name;
            int id;
            const char *field;
            QString expected;
        };
        const QList<Case> cases = {
            {"int", 1, "i", QStringLiteral("42")},
            {"int smallest", 2, "i", QStringLiteral("-2147483648")},
            {"smallint", 1, "si", QStringLiteral("-7")},
            {"smallint largest", 2, "si", QStringLiteral("32767")},
            {"tinyint", 1, "ti", QStringLiteral("255")},
            {"numeric(10,2) drops trailing zeros", 1, "n", QStringLiteral("12.5")},
            {"numeric(10,2) below one", 2, "n", QStringLiteral("-0.05")},
            {"numeric(12,0)", 1, "n0", QStringLiteral("123456789012")},
            {"money scale 4", 1, "m", QStringLiteral("1234.5678")},
            {"money negative", 2, "m", QStringLiteral("-0.5")},
            {"datetime 23:59:59.997", 1, "dt", QStringLiteral("2015-03-31 23:59:59")},
            {"datetime midnight", 2, "dt", QStringLiteral("2015-03-31")},
            {"smalldatetime rounds to the minute", 1, "sdt", QStringLiteral("2015-03-31 23:59:00")},
            {"smalldatetime midnight", 2, "sdt", QStringLiteral("2015-03-31")},
            // A nullable char(n) is stored as varchar: no padding; a not-null one is padded.
            {"nullable char unpadded", 1, "c", QStringLiteral("ab")},
            {"nullable char chinese unpadded", 2, "c", QStringLiteral("中")},
            {"not-null char blank padded", 1, "cn", QStringLiteral("ab    ")},
            {"varchar chinese", 1, "v", QStringLiteral("中文书名")},
            {"univarchar chinese", 1, "u", QStringLiteral("中文书")},
            {"bit", 1, "b", QStringLiteral("1")},
            {"bit zero", 2, "b", QStringLiteral("0")},
            {"varchar over 255 bytes", 1, "w", QString(200, QChar(0x957F))},
        };
        // cn is char(6). In cp936 one Chinese character is 2 bytes, leaving 4 spaces of padding;
        // in utf8 it is 3 bytes, leaving 3.
        for (const QByteArray &charset : {QByteArray("cp936"), QByteArray("utf8")}) {
            for (const Case &c : cases)
                QTest::addRow("%s %s", charset.constData(), c.name)
                    << charset << c.id << QString::fromLatin1(c.field) << c.expected;
            // A char(n) holds n bytes of the server's character set, so the padding depends on it.
            QTest::addRow("%s char chinese padded in bytes", charset.constData())
                << charset << 2 << QStringLiteral("cn")
                << (charset == "cp936" ? QStringLiteral("中    ") : QStringLiteral("中   "));
        }
    }
    // Selects the whole row by id, so the field is read among all the other types of that row.
    void valuesReadAsTheServerTypesThem()
    {
        QFETCH(QByteArray, charset);
        QFETCH(int, id);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        auto rs = open(charset, QStringLiteral("select * from typed where id = %1").arg(id));
        QCOMPARE(rs->recordCount(), 1);
        QVERIFY(!rs->isNull(field));
        QCOMPARE(rs->text(field), expected);
    }

    // Both columns are char(6); what differs is the type and nullability the server reports for
    // them.
    void charColumnsDescribedAsTheServerStoresThem_data()
    {
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<QByteArray>("column");
        QTest::addColumn<int>("sqlType");
        QTest::addColumn<int>("nullable");
        for (const QByteArray &charset : {QByteArray("cp936"), QByteArray("utf8")}) {
            QTest::addRow("%s nullable char is varchar", charset.constData())
                << charset << QByteArray("c") << int(SQL_VARCHAR) << int(SQL_NULLABLE);
            QTest::addRow("%s not-null char is fixed", charset.constData())
                << charset << QByteArray("cn") << int(SQL_CHAR) << int(SQL_NO_NULLS);
        }
    }
    // Uses the raw API because the result set does not expose SQLDescribeCol. The size is 6 for
    // both the nullable and the not-null column.
    void charColumnsDescribedAsTheServerStoresThem()
    {
        QFETCH(QByteArray, charset);
        QFETCH(QByteArray, column);
        QFETCH(int, sqlType);
        QFETCH(int, nullable);
        RawStatement raw;
        QVERIFY(raw.open(connection(charset).toUtf8()));
        SQLHSTMT st = raw.st;
        QByteArray sql = "select " + column + " from typed where id = 1";
        QVERIFY(SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS)));
        // 64 bytes is ample for the one-letter column names asked for here.
        SQLCHAR name[64];
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, canBeNull = 0;
        SQLULEN size = 0;
        QVERIFY(SQL_SUCCEEDED(
            SQLDescribeCol(st, 1, name, sizeof name, &nameLength, &type, &size, &digits, &canBeNull)));
        QCOMPARE(int(type), sqlType);
        QCOMPARE(int(size), 6);
        QCOMPARE(int(canBeNull), nullable);
    }

    void nullOfEveryTypeReadsEmpty_data() { charsets(); }
    // b and cn are left out of the select because row 3 holds values there. Every other column
    // must be NULL and read as a null QString.
    void nullOfEveryTypeReadsEmpty()
    {
        QFETCH(QByteArray, charset);
        auto rs =
            open(charset,
                 QStringLiteral("select i, si, ti, n, n0, m, dt, sdt, c, v, u, w from typed where id = 3"));
        QCOMPARE(rs->recordCount(), 1);
        for (int f = 0; f < rs->fieldCount(); ++f) {
            QVERIFY2(rs->isNull(f), qPrintable(rs->fieldName(f)));
            QCOMPARE(rs->text(f), QString());
        }
    }

    // The count of 3 proves the login worked before the server's record of it is inspected.
    void loginCarriesWhatTheDataSourceSays()
    {
        auto rs = open("cp936", QStringLiteral("select count(*) as Total from typed"));
        QCOMPARE(rs->text(QStringLiteral("Total")), QStringLiteral("3"));
        const TdsTestServer::Login login = m_servers["cp936"]->lastLogin();
        QVERIFY(login.accepted);
        QCOMPARE(login.user, QByteArray("kov"));
        QCOMPARE(login.password, QByteArray("secret"));
        // The login must carry exactly these four version bytes.
        QCOMPARE(login.tdsVersion, QByteArray("\x05\x00\x00\x00", 4));
        // FreeTDS converts on the client: it names no character set in the login record, whatever
        // ClientCharset the data source holds, and takes the server's from the acknowledgement.
        QCOMPARE(login.charset, QByteArray());
    }

    // The refusal has to surface as a DatabaseError carrying the server's message, and the server
    // must record the login as not accepted.
    void wrongPasswordIsRefused()
    {
        try {
            OdbcResultSet::open(connection("cp936", QStringLiteral("wrong")), QStringLiteral("select 1"));
            QFAIL("a wrong password logged in");
        } catch (const DatabaseError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("Login failed")), qPrintable(e.message()));
        }
        QVERIFY(!m_servers["cp936"]->lastLogin().accepted);
    }

    // The server speaks 5.0 only: a data source asking for 4.2 is refused at the login.
    void otherTdsVersionIsRefused()
    {
        // Registers a data source at the cp936 server's port that asks for TDS 4.2, so the refusal
        // comes from the server's own version check.
        m_odbc->addFreeTdsDataSource(QStringLiteral("Kov_42"), QStringLiteral("127.0.0.1"),
                                     m_servers["cp936"]->port(), QStringLiteral("4.2"));
        try {
            OdbcResultSet::open(QStringLiteral("DSN=Kov_42;UID=kov;PWD=secret"), QStringLiteral("select 1"));
            QFAIL("a TDS 4.2 login was accepted");
        } catch (const DatabaseError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("Login failed")), qPrintable(e.message()));
        }
        const TdsTestServer::Login login = m_servers["cp936"]->lastLogin();
        QVERIFY(!login.accepted);
        QCOMPARE(login.tdsVersion, QByteArray("\x04\x02\x00\x00", 4));
    }

    void serverErrorKeepsItsChineseText_data() { charsets(); }
    // Makes the server answer any statement containing "from many" with error 208 and Chinese
    // text. The test checks the text survives the charset conversion unchanged.
    void serverErrorKeepsItsChineseText()
    {
        QFETCH(QByteArray, charset);
        const QString text =
            QStringLiteral("C_Loan 未找到。请指定 owner.objectname 或用 sp_help 检查该对象是否存在。");
        m_servers[charset]->failStatementsContaining(QStringLiteral("from many"), 208, text);
        try {
            open(charset, QStringLiteral("select n from many"));
            QFAIL("the server's error did not reach the caller");
        } catch (const DatabaseError &e) {
            QVERIFY2(e.message().contains(text), qPrintable(e.message()));
        }
        // After the failure rule is cleared, the same statement returns all 5000 rows, so the
        // error came only from that rule.
        m_servers[charset]->clearFailures();
        QCOMPARE(open(charset, QStringLiteral("select n from many"))->recordCount(), 5000);
    }

    // The rankings send a select followed by "set rowcount 100": the select's rows come whole, and
    // a rowcount set before a select limits it.
    void batchWithSetRowcount_data()
    {
        // Each batch is sent to the utf8 server as one string. A rowcount set after a select
        // leaves its 5000 rows, one set before it limits them to 100, and of two selects only the
        // first result's 3 rows from typed are read.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("rows");
        QTest::newRow("select then set rowcount")
            << "select n from many order by n desc set rowcount 100" << 5000;
        QTest::newRow("set rowcount then select")
            << "set rowcount 100 select n from many order by n desc" << 100;
        QTest::newRow("two selects: the first") << "select id from typed select n from many" << 3;
    }
    void batchWithSetRowcount()
    {
        QFETCH(QString, sql);
        QFETCH(int, rows);
        auto rs = open("utf8", sql);
        QCOMPARE(rs->recordCount(), rows);
        // The server must have received the batch text exactly as written, as one batch.
        QVERIFY(m_servers["utf8"]->batches().contains(sql));
    }

    // A statement closed before its rows were all read is cancelled on the wire; the connection
    // then runs the next statement.
    void cancelInTheMiddleOfAResult()
    {
        // cancelCount is read first so the final check counts only cancels made by this test.
        TdsTestServer &server = *m_servers["utf8"];
        server.setSlowRows(500);
        const int before = server.cancelCount();
        {
            // The inner scope frees the statement and connection before the server's settings are
            // restored and the count is checked.
            RawStatement raw;
            QVERIFY(raw.open(connection("utf8").toUtf8()));
            SQLHSTMT st = raw.st;
            QByteArray sql = "select n, s from many";
            QVERIFY(SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS)));
            QVERIFY(SQL_SUCCEEDED(SQLFetch(st)));
            QVERIFY(SQL_SUCCEEDED(SQLCancel(st)));
            // Closing the cursor lets the same handle run the next statement. The count of 5000
            // then shows the connection still works after the cancel.
            SQLFreeStmt(st, SQL_CLOSE);
            sql = "select count(*) from many";
            QVERIFY(SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS)));
            QVERIFY(SQL_SUCCEEDED(SQLFetch(st)));
            SQLINTEGER count = 0;
            SQLGetData(st, 1, SQL_C_SLONG, &count, 0, nullptr);
            QCOMPARE(count, 5000);
        }
        server.setSlowRows(0);
        // Compared with "greater than" rather than an exact step, so the check holds however many
        // cancel messages reach the server.
        QVERIFY(server.cancelCount() > before);
    }
};

QTEST_GUILESS_MAIN(TestTdsServer)
#include "tst_tdsserver.moc"
