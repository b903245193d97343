/*
 * Tests OdbcResultSet and the odbcfiles helpers against a private ODBC setup whose data source
 * KovRs points at an SQLite fixture file. A result set is opened from a connection string plus SQL
 * and reports its record count at once. Fields are read by name or index through text, isNull and
 * asInteger, using a cursor (first, next, eof, recNo) or random access (textAt, isNullAt). The
 * tests cover how each column type turns into text and how NULLs, unknown fields and bad
 * conversions fail. They also cover how unusable connections, silent servers, driver libraries and
 * the connect-timeout variable are handled. Tests that set KOV_CONNECT_TIMEOUT_SECONDS or write
 * the system data source file undo that before their checks run.
 */
#include "platform/Errors.h"
#include "platform/OdbcDataSources.h"
#include "platform/OdbcResultSet.h"
#include "tests/support/FolderLayout.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>

#include <unistd.h>
#include <QTest>

using testsupport::FixtureDb;
using testsupport::PrivateOdbc;

class TestOdbcResultSet : public QObject
{
    Q_OBJECT

private:
    // Private ODBC configuration; addSqliteDataSource and addFreeTdsDataSource register data
    // sources in it.
    std::unique_ptr<PrivateOdbc> m_odbc;
    // Fixture database behind KovRs; exec runs a script of several semicolon-separated statements.
    std::unique_ptr<FixtureDb> m_db;
    // The connection string in the program's own form, naming dsn KovRs with empty uid and pwd;
    // most tests open with it, and driver resolution must treat it like a bare DSN=KovRs.
    const QString m_conn = QStringLiteral("prodiver={Sybase ASE ODBC Driver};dsn=KovRs;uid=;pwd=");

    std::unique_ptr<OdbcResultSet> open(const QString &sql) { return OdbcResultSet::open(m_conn, sql); }

private slots:
    void initTestCase()
    {
        m_odbc = std::make_unique<PrivateOdbc>();
        m_db = std::make_unique<FixtureDb>(false);
        // Row 1 holds ordinary values, row 2 negative, empty, whole and fractional edge values,
        // and row 3 NULL in every column but id; many gets n from 1 to 2500 and s from 'r1' to
        // 'r2500' through a recursive common table expression.
        m_db->exec(QStringLiteral(
            "create table v(id integer primary key, i integer, b bigint, s varchar(20), t text, d "
            "decimal(12,2),"
            " r real, f double, dt datetime, ts timestamp, dd date);"
            "insert into v values(1, 42, 9000000000123, '中文书名', '长文本', 12.50, 0.1, 1e20,"
            " '2024-01-02 03:04:05', '2024-01-02 00:00:00', '2024-03-04');"
            "insert into v values(2, -7, -1, 'plain', '', 3, 2.5, 1.5e-7,"
            " '2024-01-02 00:00:00.500', '1999-12-31 23:59:59', '2000-02-29');"
            "insert into v values(3, null, null, null, null, null, null, null, null, null, null);"
            "create table empty_t(a integer, b varchar(10));"
            "create table many(n integer, s varchar(8));"
            "with recursive c(x) as (select 1 union all select x + 1 from c where x < 2500)"
            " insert into many select x, 'r' || x from c;"));
        // KovRs is registered only after the data exists, so the first open sees all of it.
        m_odbc->addSqliteDataSource(QStringLiteral("KovRs"), m_db->path());
    }

    void cleanupTestCase()
    {
        // Released in the reverse order of creation.
        m_db.reset();
        m_odbc.reset();
    }

    void valuesReadAsTheBindersShowThem_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("integer") << 1 << "i"
                                 << "42";
        QTest::newRow("negative integer") << 2 << "i"
                                          << "-7";
        QTest::newRow("64-bit integer whole") << 1 << "b"
                                              << "9000000000123";
        QTest::newRow("chinese text") << 1 << "s"
                                      << "中文书名";
        QTest::newRow("long text type") << 1 << "t"
                                        << "长文本";
        QTest::newRow("empty text") << 2 << "t"
                                    << "";
        // decimal(12,2) stores 12.50, yet the text drops the trailing zero, and a whole decimal
        // such as 3 shows no decimal point at all.
        QTest::newRow("decimal drops trailing zero") << 1 << "d"
                                                     << "12.5";
        QTest::newRow("whole decimal") << 2 << "d"
                                       << "3";
        // 0.1 stored as real must read as "0.1", the shortest text for that value, not a longer
        // binary expansion.
        QTest::newRow("real shortest") << 1 << "r"
                                       << "0.1";
        QTest::newRow("real half") << 2 << "r"
                                   << "2.5";
        // Large and small doubles use an upper-case E exponent, so 1e20 reads "1E20".
        QTest::newRow("large double") << 1 << "f"
                                      << "1E20";
        QTest::newRow("small double") << 2 << "f"
                                      << "1.5E-7";
        QTest::newRow("date-time") << 1 << "dt"
                                   << "2024-01-02 03:04:05";
        // A timestamp at exactly midnight shows the date alone.
        QTest::newRow("midnight shows date alone") << 1 << "ts"
                                                   << "2024-01-02";
        // Row 2's dt is half a second past midnight: the fraction is dropped, but since the value
        // was not exactly midnight the time part stays.
        QTest::newRow("fraction after midnight keeps time") << 2 << "dt"
                                                            << "2024-01-02 00:00:00";
        QTest::newRow("last second") << 2 << "ts"
                                     << "1999-12-31 23:59:59";
        QTest::newRow("date") << 1 << "dd"
                              << "2024-03-04";
        QTest::newRow("leap day") << 2 << "dd"
                                  << "2000-02-29";
        // cnt and first are computed columns of the query below: a correlated count that is 1 for
        // each id, and the first character of s.
        QTest::newRow("computed count") << 1 << "cnt"
                                        << "1";
        QTest::newRow("computed text") << 1 << "first"
                                       << "中";
    }

    void valuesReadAsTheBindersShowThem()
    {
        QFETCH(int, id);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        // Each line of the SQL ends in CR LF, including a trailing one, and the statement must
        // still run.
        auto rs = open(QStringLiteral("select v.*, (select count(*) from v w where w.id = v.id) as cnt,\r\n"
                                      "substring(s, 1, 1) as first from v where id = %1\r\n")
                           .arg(id));
        QCOMPARE(rs->recordCount(), 1);
        QCOMPARE(rs->text(field), expected);
        // None of these values is NULL, not even the empty text.
        QVERIFY(!rs->isNull(field));
    }

    void dateTimeTextsOfSqlite_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("seconds") << "2024-02-03 04:05:06"
                                 << "2024-02-03 04:05:06";
        QTest::newRow("fraction") << "2024-02-03 04:05:06.789"
                                  << "2024-02-03 04:05:06";
        QTest::newRow("no seconds") << "2024-02-03 04:05"
                                    << "2024-02-03 04:05:00";
        QTest::newRow("T separator") << "2024-02-03T04:05:06"
                                     << "2024-02-03 04:05:06";
        QTest::newRow("date alone") << "2024-02-03"
                                    << "2024-02-03";
        QTest::newRow("midnight with zero fraction") << "2024-02-03 00:00:00.000"
                                                     << "2024-02-03";
        // Text that is no date-time reads as NULL, so text() gives the empty string and isNull()
        // is true.
        QTest::newRow("not a date-time reads as NULL") << "someday"
                                                       << "";
    }

    void dateTimeTextsOfSqlite()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        // The table is dropped and made again for each row, so the select below reads only this
        // row's value.
        m_db->exec(
            QStringLiteral(
                "drop table if exists dts; create table dts(at datetime); insert into dts values('%1');")
                .arg(stored));
        auto rs = open(QStringLiteral("select at from dts"));
        QCOMPARE(rs->text(0), expected);
        // Only the unreadable row is NULL; every other expected text is non-empty.
        QCOMPARE(rs->isNull(0), expected.isEmpty());
    }

    void computedValuesReadAsTheServersTypedValues_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");
        // Adding 3.0 to sum(r) * 0 makes the result a real with a whole value, which reads without
        // a fraction.
        QTest::newRow("whole real sum") << "sum(r) * 0 + 3.0"
                                        << "3";
        // Sum over d: 12.50 + 3 gives 15.5, the NULL of row 3 being left out.
        QTest::newRow("fractional sum") << "sum(d)"
                                        << "15.5";
        QTest::newRow("count") << "count(*)"
                               << "3";
        // Row 1's 03:04:05 is later than row 2's 00:00:00.500 on the same day, so it is the
        // maximum.
        QTest::newRow("latest date-time") << "max(dt)"
                                          << "2024-01-02 03:04:05";
        // max(ts) is row 1's exact midnight, which reads as the date alone.
        QTest::newRow("midnight date-time") << "max(ts)"
                                            << "2024-01-02";
        // Text results keep their characters: '0012' is not read as the number 12, nor '12.50' as
        // 12.5.
        QTest::newRow("text with leading zeros stays") << "min('0012')"
                                                       << "0012";
        QTest::newRow("text with trailing zero stays") << "min('12.50')"
                                                       << "12.50";
        QTest::newRow("computed text") << "max(s)"
                                       << "中文书名";
    }

    void computedValuesReadAsTheServersTypedValues()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        auto rs = open(QStringLiteral("select %1 as x from v").arg(expression));
        QCOMPARE(rs->text(QStringLiteral("x")), expected);
    }

    void nullReadsEmpty()
    {
        auto rs = open(QStringLiteral("select * from v where id = 3"));
        QCOMPARE(rs->recordCount(), 1);
        // Starts at field 1 because id, the primary key, is not NULL in row 3.
        for (int f = 1; f < rs->fieldCount(); ++f) {
            QVERIFY2(rs->isNull(f), qPrintable(rs->fieldName(f)));
            QCOMPARE(rs->text(f), QString());
        }
        // asInteger on a NULL raises ConversionError rather than giving 0.
        QVERIFY_THROWS_EXCEPTION(ConversionError, rs->asInteger(QStringLiteral("i")));
    }

    void fieldsByNameWithoutRegardToCase()
    {
        // Ordering by id puts row 1 first, whose Title is text that is not a number.
        auto rs = open(QStringLiteral("select id as BookCount, s as Title from v order by id"));
        QCOMPARE(rs->fieldCount(), 2);
        // fieldName keeps the alias' case as written in the query.
        QCOMPARE(rs->fieldName(0), QStringLiteral("BookCount"));
        QCOMPARE(rs->fieldIndex(QStringLiteral("bookcount")), 0);
        QCOMPARE(rs->fieldIndex(QStringLiteral("TITLE")), 1);
        // An unknown name gives -1 from fieldIndex, while text() with that name raises
        // DatabaseError.
        QCOMPARE(rs->fieldIndex(QStringLiteral("nothing")), -1);
        QCOMPARE(rs->asInteger(QStringLiteral("BOOKCOUNT")), 1);
        QVERIFY_THROWS_EXCEPTION(DatabaseError, rs->text(QStringLiteral("nothing")));
        // Title holds text that is no whole number, so asInteger raises ConversionError.
        QVERIFY_THROWS_EXCEPTION(ConversionError, rs->asInteger(QStringLiteral("title")));
    }

    void cursorWalksEveryRecordOfManyBlocks()
    {
        auto rs = open(QStringLiteral("select n, s from many order by n"));
        // All 2500 rows are counted before the cursor moves.
        QCOMPARE(rs->recordCount(), 2500);
        int expected = 1;
        for (; !rs->eof(); rs->next(), ++expected) {
            // recNo is zero-based: the first record is 0 while its n is 1.
            QCOMPARE(rs->recNo(), expected - 1);
            QCOMPARE(rs->asInteger(QStringLiteral("N")), expected);
            if (rs->text(1) != QStringLiteral("r%1").arg(expected))
                QFAIL(qPrintable(rs->text(1)));
        }
        // The loop ran once per record, so 2500 passes take expected from 1 to 2501.
        QCOMPARE(expected, 2501);
        rs->next(); // stays at the end
        QVERIFY(rs->eof());
        // At eof there is no current record, so reading a field raises DatabaseError.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, rs->text(0));
        rs->first();
        QCOMPARE(rs->text(QStringLiteral("s")), QStringLiteral("r1"));
        // textAt takes a zero-based record index: record 1999 holds n 2000.
        QCOMPARE(rs->textAt(1999, 0), QStringLiteral("2000"));
        // The last record, index 2499, is reachable by index too, and its s is not NULL.
        QVERIFY(!rs->isNullAt(2499, 1));
    }

    void emptyResultIsAtEndAtOnce()
    {
        auto rs = open(QStringLiteral("select a, b from empty_t"));
        // Field count and names are there even with no rows, and eof holds at once.
        QCOMPARE(rs->recordCount(), 0);
        QCOMPARE(rs->fieldCount(), 2);
        QVERIFY(rs->eof());
        QCOMPARE(rs->fieldName(1), QStringLiteral("b"));
    }

    void textsWiderThanTheirDeclaredSizeComeWhole_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("wider than the block buffer") << 10000;
        // Rows of 10000 and 1500000 characters, both far past the column's declared size.
        QTest::newRow("wider than any bound cell") << 1500000;
    }

    void textsWiderThanTheirDeclaredSizeComeWhole()
    {
        QFETCH(int, length);
        // s is declared varchar(10), but SQLite keeps longer text. zeroblob(length/2) in hex is
        // length '0' characters, and replacing each '00' with one character gives length/2 of
        // them, so 10000 gives 5000.
        m_db->exec(QStringLiteral("drop table if exists wide; create table wide(n integer, s varchar(10));"
                                  "insert into wide values(1, 'short');"
                                  "insert into wide values(2, replace(hex(zeroblob(%1)), '00', '书'));"
                                  "insert into wide values(3, 'tail');")
                       .arg(length / 2));
        auto rs = open(QStringLiteral("select n, s from wide order by n"));
        QCOMPARE(rs->recordCount(), 3);
        QCOMPARE(rs->textAt(0, 1), QStringLiteral("short"));
        QCOMPARE(rs->textAt(1, 1), QString(length / 2, QChar(u'书')));
        // The rows after the wide one must read whole too, so reading it leaves later cells
        // intact.
        QCOMPARE(rs->textAt(2, 1), QStringLiteral("tail"));
        QCOMPARE(rs->textAt(2, 0), QStringLiteral("3"));
    }

    void refusedStatementCarriesTheDriversMessage()
    {
        try {
            // The driver's message about the unknown table must reach the DatabaseError.
            open(QStringLiteral("select * from no_such_table"));
            QFAIL("no error");
        } catch (const DatabaseError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("no_such_table")), qPrintable(e.message()));
        }
    }

    void missingDataSourceIsADatabaseError()
    {
        try {
            // A dsn that is not registered fails with the driver manager's message.
            OdbcResultSet::open(QStringLiteral("prodiver={Sybase ASE ODBC Driver};dsn=NoSuchDsn;uid=;pwd="),
                                QStringLiteral("select 1"));
            QFAIL("no error");
        } catch (const DatabaseError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("Data source name not found")),
                     qPrintable(e.message()));
        }
    }

    void unusableConnectionStringsAreRefusedInTheProgramsWords_data()
    {
        QTest::addColumn<QString>("connection");
        QTest::addColumn<QString>("says");
        // An empty and a blank string give the same message.
        QTest::newRow("empty") << QString() << QStringLiteral("连接串为空");
        QTest::newRow("blank") << QStringLiteral("  ") << QStringLiteral("连接串为空");
        // Spaces around keys and values and mixed case must still find the provider, whose value
        // the message names.
        QTest::newRow("mssql") << QStringLiteral("Provider= SQLOLEDB.1; PassWord = x;User ID = sa;")
                               << QStringLiteral("SQLOLEDB.1");
        QTest::newRow("access") << QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.mdb;")
                                << QStringLiteral("Microsoft.Jet.OLEDB.4.0");
        // This provider is refused with the general refusal phrase rather than by its name.
        QTest::newRow("sybase_oledb")
            << QStringLiteral("Provider=Sybase.ASEOLEDBProvider;Data Source=x;") << QStringLiteral("不支持");
    }

    void unusableConnectionStringsAreRefusedInTheProgramsWords()
    {
        QFETCH(QString, connection);
        QFETCH(QString, says);
        try {
            OdbcResultSet::open(connection, QStringLiteral("select 1"));
            QFAIL("no error");
        } catch (const DatabaseError &e) {
            QVERIFY2(e.message().contains(says), qPrintable(e.message()));
        }
    }

    void batchAroundASelectReadsTheSelectsResult()
    {
        // A batch of set, select, set gives the select's result: c counts the 2500 rows of many.
        auto rs =
            open(QStringLiteral("set nocount on\r\nselect count(*) as c from many\r\nset rowcount 0\r\n"));
        QCOMPARE(rs->fieldName(0), QStringLiteral("c"));
        QCOMPARE(rs->text(0), QStringLiteral("2500"));
    }

    void statementWithoutAnyResultIsAnError()
    {
        // A batch with no select has no result to read, so opening it fails.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, open(QStringLiteral("set nocount on")));
    }

    void silentServerEndsTheWaitWithAClearError()
    {
        // A peer that takes the connection and never answers: FreeTDS with TDS 5.0 waits for it for good.
        testsupport::SilentTcpServer silent;
        // The FreeTDS data source points at the silent server's local port.
        m_odbc->addFreeTdsDataSource(QStringLiteral("KovSilent"), QStringLiteral("127.0.0.1"), silent.port());
        // A 2-second bound keeps the test short; it is unset in both branches so later tests run
        // with the default.
        qputenv("KOV_CONNECT_TIMEOUT_SECONDS", "2");
        try {
            OdbcResultSet::open(
                QStringLiteral("prodiver={Sybase ASE ODBC Driver};dsn=KovSilent;uid=sa;pwd=x"),
                QStringLiteral("select 1"));
            qunsetenv("KOV_CONNECT_TIMEOUT_SECONDS");
            QFAIL("no error");
        } catch (const DatabaseError &e) {
            qunsetenv("KOV_CONNECT_TIMEOUT_SECONDS");
            // The message must carry the timeout wording.
            QVERIFY2(e.message().contains(QStringLiteral("超时")), qPrintable(e.message()));
        }
    }

    // The driver manager reads a data source's driver through a cache of its own that nothing outside
    // it clears: the connection names the library that the files name now, found by the manager's
    // rules (user data sources, then the system's; a driver name looked up in the driver file).
    void connectionNamesTheDataSourcesDriverLibrary_data()
    {
        QTest::addColumn<QByteArray>("connection");
        QTest::addColumn<QByteArray>("library"); // empty: the string goes to the manager unchanged
        // The driver file lies in the folder ODBCSYSINI names; the expression takes the Driver=
        // value of the [SQLite3] section and stops at the next section header.
        QFile drivers(QFile::decodeName(qgetenv("ODBCSYSINI")) + QStringLiteral("/odbcinst.ini"));
        QVERIFY(drivers.open(QIODevice::ReadOnly));
        const QByteArray sqlite =
            QRegularExpression(QStringLiteral("\\[SQLite3\\][^\\[]*?\\nDriver=([^\\n]+)"))
                .match(QString::fromUtf8(drivers.readAll()))
                .captured(1)
                .toUtf8();
        QVERIFY(!sqlite.isEmpty());
        // Rows with a library expect that library put in front; rows with an empty one expect the
        // string back unchanged.
        QTest::newRow("the program's string") << m_conn.toUtf8() << sqlite;
        QTest::newRow("braced name") << QByteArray("dsn={KovRs};uid=x") << sqlite;
        // With two dsn keys, the last one, KovRs, is looked up.
        QTest::newRow("the last name counts") << QByteArray("DSN=Nope;dsn=KovRs") << sqlite;
        // A DRIVER key after the name doesn't stop resolution, while a DRIVER or FILEDSN key
        // before it does.
        QTest::newRow("driver after the name") << QByteArray("DSN=KovRs;DRIVER={FreeTDS}") << sqlite;
        QTest::newRow("system data source")
            << QByteArray("DSN=KovSystem") << QByteArray("/opt/kov/libsystem.so");
        QTest::newRow("driver first") << QByteArray("DRIVER={FreeTDS};DSN=KovRs") << QByteArray();
        QTest::newRow("file data source first") << QByteArray("FILEDSN=/tmp/x.dsn;DSN=KovRs") << QByteArray();
        QTest::newRow("unknown name") << QByteArray("DSN=NoSuchSource") << QByteArray();
        QTest::newRow("no name") << QByteArray("UID=x;PWD=y") << QByteArray();
        // 33 characters are more than the manager takes for a name, so the string passes
        // unchanged.
        QTest::newRow("name too long for the manager")
            << QByteArray("DSN=" + QByteArray(33, 'K')) << QByteArray();
    }
    void connectionNamesTheDataSourcesDriverLibrary()
    {
        QFETCH(QByteArray, connection);
        QFETCH(QByteArray, library);
        const QString systemFile = odbcfiles::systemDataSourceFile();
        QFile system(systemFile);
        // KovSystem exists only in the system data source file, written just for this call, so a
        // match shows the system file is read.
        QVERIFY(system.open(QIODevice::WriteOnly | QIODevice::Truncate));
        system.write("[KovSystem]\nDriver = /opt/kov/libsystem.so\n");
        system.close();
        const QByteArray resolved = odbcfiles::withDataSourceDriver(connection);
        // Truncated right after resolving, so no other test sees KovSystem.
        QVERIFY(system.open(QIODevice::WriteOnly | QIODevice::Truncate));
        system.close();
        // A resolved string is the original with DRIVER={library}; in front.
        QCOMPARE(resolved, library.isEmpty() ? connection : "DRIVER={" + library + "};" + connection);
    }

    // The library a data source names is checked at every connection, not only when it was saved:
    // a driver folder saved under /tmp that went when /tmp was emptied and was made again by another
    // user, or one that others may write, is never loaded. Root's own is.
    void driverLibraryOthersCouldReplaceIsNotLoaded_data()
    {
        // Each layout entry gives a path and, where present, a mode and an owner, laid out by
        // testsupport::LayoutFolder.
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QString>("refusal");
        // The shared folder has mode 1777, but Sybase inside it belongs to nobody, so the refusal
        // names that owner.
        QTest::newRow("made again by another user in a shared folder")
            << QStringList{"shared/ 1777", "shared/Sybase/ 755 nobody", "shared/Sybase/lib.so 755 nobody"}
            << QStringLiteral("nobody");
        // A folder of mode 777 is refused with its mode named.
        QTest::newRow("a folder others may write")
            << QStringList{"shared/ 777", "shared/Sybase/", "shared/Sybase/lib.so 755"}
            << QStringLiteral("（权限 0777）");
        QTest::newRow("root's own") << QStringList{"shared/", "shared/Sybase/", "shared/Sybase/lib.so 755"} << QString();
    }
    void driverLibraryOthersCouldReplaceIsNotLoaded()
    {
        QFETCH(QStringList, layout);
        QFETCH(QString, refusal);
        // Only root can give a folder to nobody, so other users skip.
        if (::geteuid() != 0)
            QSKIP("only root can give a folder to the user nobody");
        const testsupport::LayoutFolder folder(layout);
        QVERIFY2(folder.error().isEmpty(), qPrintable(folder.error()));
        const QString library = folder.base() + QStringLiteral("/shared/Sybase/lib.so");
        const QString systemFile = odbcfiles::systemDataSourceFile();
        QFile system(systemFile);
        QVERIFY(system.open(QIODevice::WriteOnly | QIODevice::Truncate));
        system.write("[KovShared]\nDriver = " + QFile::encodeName(library) + "\n");
        system.close();
        QString said;
        QByteArray resolved;
        try {
            // withDataSourceDriver checks the library when resolving; a refusal arrives as
            // DatabaseError and its message is kept in said.
            resolved = odbcfiles::withDataSourceDriver("DSN=KovShared");
        } catch (const DatabaseError &e) {
            said = e.message();
        }
        // The system file is emptied before any check, so a failed check does not leave KovShared
        // behind.
        QVERIFY(system.open(QIODevice::WriteOnly | QIODevice::Truncate));
        system.close();
        if (refusal.isEmpty()) {
            QVERIFY2(said.isEmpty(), qPrintable(said));
            QCOMPARE(resolved, "DRIVER={" + QFile::encodeName(library) + "};DSN=KovShared");
            return;
        }
        // The refusal must begin with the fixed wording that names the data source and library
        // path, then give the reason.
        QVERIFY2(said.startsWith(QStringLiteral("数据源 KovShared 的驱动程序 %1 不能使用：").arg(library)) &&
                     said.contains(refusal),
                 qPrintable(said));
    }

    // The bound is counted in milliseconds in an int: 2147484 s and more overflowed it. A value that
    // is no whole number of seconds from 1 to 3600 is refused by name, before anything connects.
    void connectBoundSetting_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("used");
        QTest::newRow("one second") << QByteArray("1") << true;
        QTest::newRow("an hour") << QByteArray("3600") << true;
        // "030" is accepted as 30 seconds.
        QTest::newRow("leading zero") << QByteArray("030") << true;
        // An empty value falls back to the default rather than being refused.
        QTest::newRow("empty means the default") << QByteArray("") << true;
        QTest::newRow("zero") << QByteArray("0") << false;
        QTest::newRow("negative") << QByteArray("-5") << false;
        QTest::newRow("past an hour") << QByteArray("3601") << false;
        // 2147484 is past 3600, and 2147484 × 1000 = 2147484000 exceeds the int maximum
        // 2147483647.
        QTest::newRow("overflows the timer") << QByteArray("2147484") << false;
        QTest::newRow("past int") << QByteArray("99999999999") << false;
        QTest::newRow("fraction") << QByteArray("1.5") << false;
        QTest::newRow("hexadecimal") << QByteArray("0x10") << false;
        QTest::newRow("with unit") << QByteArray("30s") << false;
        // A leading space is refused rather than trimmed.
        QTest::newRow("blank") << QByteArray(" 30") << false;
        QTest::newRow("text") << QByteArray("abc") << false;
    }
    void connectBoundSetting()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, used);
        // Set before open so that this open reads it.
        qputenv("KOV_CONNECT_TIMEOUT_SECONDS", value);
        QString message;
        std::unique_ptr<OdbcResultSet> rs;
        try {
            // The query itself succeeds, so any failure here comes from the setting.
            rs = open(QStringLiteral("select count(*) as c from many"));
        } catch (const KovError &e) {
            message = e.message();
        }
        // Unset before the checks, so a failed check can't carry the value into later tests.
        qunsetenv("KOV_CONNECT_TIMEOUT_SECONDS");
        if (used) {
            QVERIFY2(rs && rs->text(0) == QStringLiteral("2500"), qPrintable(message));
        } else {
            QVERIFY(!rs);
            // The refusal names the variable and the allowed range of 1 to 3600.
            QVERIFY2(message.contains(QStringLiteral("KOV_CONNECT_TIMEOUT_SECONDS")) &&
                         message.contains(QStringLiteral("1 到 3600")),
                     qPrintable(message));
        }
    }
};

// No widgets are used, so the test runs as an application without a GUI.
QTEST_GUILESS_MAIN(TestOdbcResultSet)
#include "tst_odbcresultset.moc"
