/*
 * Checks SybaseToSqliteRewriter::rewrite by running its output on an in-memory SQLite database
 * that initTestCase seeds with the small tables L, P and Rec. Each case then compares the rows,
 * column names or declared types that SQLite reports with fixed expectations. rows() is the shared
 * path: it rewrites, prepares, steps and flattens each row to strings, and a failed prepare
 * becomes a DatabaseError. The refusal cases never reach SQLite; they expect rewrite itself to
 * throw a DatabaseError naming the construct. Every case relies on m_db opened by initTestCase,
 * and cleanupTestCase closes it.
 */
#include "platform/Errors.h"
#include "platform/SybaseToSqliteRewriter.h"

#include <QtTest>
#include <sqlite3.h>

// The rewrite is checked by what SQLite makes of its output: each case runs the rewritten text on a
// small in-memory database and compares the rows with what the server returns for the statement as written.
class TestRewriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void givesTheServersRows_data();
    void givesTheServersRows();
    void namesResultColumnsByAlias_data();
    void namesResultColumnsByAlias();
    void isNullKeepsTheColumnsDeclaredType();
    void leavesLiteralsAndCommentsAlone();
    void refusesWhatSqliteWouldAnswerDifferently_data();
    void refusesWhatSqliteWouldAnswerDifferently();
    void acceptsGroupingThatKeepsTheMeaning_data();
    void acceptsGroupingThatKeepsTheMeaning();

private:
    // Throws DatabaseError when rewrite refuses the text or when SQLite cannot prepare the result,
    // so a case that expects rows fails on either.
    QList<QStringList> rows(const QString &sybaseSql);
    sqlite3 *m_db = nullptr;
};

// Appends CR LF after every line, the last included, so {"a", "b"} gives "a\r\nb\r\n" and the
// rewriter sees multi-line statements with CR LF endings.
static QString lines(const QStringList &list)
{
    QString text;
    for (const QString &line : list)
        text += line + QStringLiteral("\r\n");
    return text;
}

void TestRewriter::initTestCase()
{
    // ":memory:" gives a database that lives only while m_db is open, so every case sees the same
    // seed rows and no file is left behind.
    QCOMPARE(sqlite3_open(":memory:", &m_db), SQLITE_OK);
    // The rows sit on edges the cases test: loan CtrlNo 10 of Id 1 is half a second past 23:59:59
    // on 31 May, the loan of Id 3 is a millisecond before midnight on 30 April, and the NULL
    // DateRetu, Addr, pBalance and CallNo values feed the IsNull and substring cases.
    const char *setup = R"(
        create table L (Id integer, CtrlNo integer, DateLoan DATETIME, DateRetu DATETIME, Ws integer);
        insert into L values (1, 10, '2015-05-31 23:59:59.500', null, 1);
        insert into L values (1, 11, '2015-05-31 23:59:59', '2015-06-06 10:00:00', 2);
        insert into L values (2, 10, '2015-05-01 00:00:00', '2015-05-02 08:30:00', 1);
        insert into L values (3, 12, '2015-04-30 23:59:59.999', null, 1);
        create table P (Id integer, CardNo varchar(20), PName varchar(40), Addr varchar(40), Status integer,
                        pBalance NUMERIC(12,2), Expire DATETIME);
        insert into P values (1, '000101', '张三', null, 10, -2.5, null);
        insert into P values (2, '000102', '李四', '计算机1班', 3, null, '2016-07-31 00:00:00');
        insert into P values (3, '000103', '王五', '计算机1班', 0, 0, '2017-07-31 00:00:00');
        create table Rec (CtrlNo integer, F200 varchar(500), F01x varchar(30), CallNo varchar(40));
        insert into Rec values (10, 'Qt 编程', '978-7-111-12345-6', 'TP312/1');
        insert into Rec values (11, '数据库', '9787111123457', null);
        insert into Rec values (12, 'long', '7-111-1', 'I247/2');
    )";
    char *error = nullptr;
    // On failure SQLite's error text becomes the failure message.
    QVERIFY2(sqlite3_exec(m_db, setup, nullptr, nullptr, &error) == SQLITE_OK, error);
    // Gives Rec 12 a 300-character title, so the nvarchar(255) case can see the length cut to 255.
    const QByteArray longTitle = "update Rec set F200 = '" + QByteArray(300, 'x') + "' where CtrlNo = 12";
    QCOMPARE(sqlite3_exec(m_db, longTitle.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
}

void TestRewriter::cleanupTestCase()
{
    sqlite3_close(m_db);
}

QList<QStringList> TestRewriter::rows(const QString &sybaseSql)
{
    const QString sql = SybaseToSqliteRewriter::rewrite(sybaseSql);
    sqlite3_stmt *st = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    // Length -1 makes SQLite read up to the terminating NUL of the UTF-8 copy; with a null tail
    // pointer only the first statement is compiled.
    if (sqlite3_prepare_v2(m_db, utf8.constData(), -1, &st, nullptr) != SQLITE_OK) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
        // After a failed prepare st may still be null; finalizing a null statement does nothing.
        sqlite3_finalize(st);
        // Shows the rewritten text, so a failing case shows what SQLite was given.
        qWarning().noquote() << "rewritten:" << sql;
        throw DatabaseError(message);
    }
    QList<QStringList> result;
    // Stepping stops at SQLITE_DONE and at any error alike, so an error part way through returns
    // the rows gathered up to then.
    while (sqlite3_step(st) == SQLITE_ROW) {
        QStringList row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            // Numbers come back in SQLite's own text form (a REAL 0.5 gives "0.5"); NULL gives a
            // null pointer, shown as "<NULL>" so that it differs from an empty string.
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, c));
            row << (text ? QString::fromUtf8(text) : QStringLiteral("<NULL>"));
        }
        result << row;
    }
    sqlite3_finalize(st);
    return result;
}

void TestRewriter::givesTheServersRows_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected"); // rows joined by ";", fields by "|"

    // A NULL date-time with '' or a blank as the replacement must come out as the 1900 date, not
    // as an empty text.
    QTest::newRow("IsNull of a NULL date-time with an empty text is 1 January 1900")
        << "select IsNull(DateRetu,'') as DateRetu from L where CtrlNo = 10 and Id = 1"
        << "1900-01-01 00:00:00";
    QTest::newRow("IsNull of a NULL date-time with a blank is 1 January 1900")
        << "select IsNull(p.Expire,    ' ') as Expire from P p where Id = 1"
        << "1900-01-01 00:00:00";
    QTest::newRow("IsNull keeps a date-time that is there")
        << "select IsNull(DateRetu,'') from L where CtrlNo = 11"
        << "2015-06-06 10:00:00";
    QTest::newRow("IsNull of a text column gives the replacement")
        << "select IsNull(Addr,'-') as Addr from P order by Id"
        << "-;计算机1班;计算机1班";
    // P Id 2 has a NULL pBalance and gets 0; Id 3 holds 0 itself.
    QTest::newRow("IsNull of a number") << "select IsNull(p.pBalance,  0) from P p order by Id"
                                        << "-2.5;0;0";
    // Rec 11 has a NULL CallNo, and its first letter stays NULL.
    QTest::newRow("substring takes the first letter")
        << "select substring(CallNo, 1, 1) as c from Rec order by CtrlNo"
        << "T;<NULL>;I";
    QTest::newRow("month of a date-time with milliseconds")
        << "select month(DateLoan) from L where Id = 1 and CtrlNo = 10"
        << "5";
    // Loan CtrlNo 11 was made on Sunday, 31 May 2015, giving 1, and returned on Saturday, 6 June,
    // giving 7.
    QTest::newRow("weekday counts from Sunday as 1")
        << "select datepart(weekday,DateLoan), datepart(weekday, DateRetu) from L where CtrlNo = 11"
        << "1|7";
    // In DateLoan order the four loans fall at 23:59:59.999, 00:00:00, 23:59:59 and 23:59:59.500,
    // giving 23, 0, 23 and 23.
    QTest::newRow("hour of the day") << "select datepart(hh,DateLoan) from L order by DateLoan"
                                     << "23;0;23;23";
    QTest::newRow("convert to nvarchar(255) cuts longer texts")
        << "select length(convert(nvarchar(255),F200)) from Rec where CtrlNo = 12"
        << "255";
    // With NULL as the replacement every hyphen goes, so '978-7-111-12345-6' compares equal to the
    // plain digits.
    QTest::newRow("Str_Replace with NULL removes every hyphen")
        << "select F01x from Rec where Str_Replace(F01x,'-',null) ='9787111123456'"
        << "978-7-111-12345-6";
    QTest::newRow("Str_Replace with NULL on a text without hyphens")
        << "select Str_Replace(F01x,'-',NULL) from Rec where CtrlNo = 11"
        << "9787111123457";
    // Status 10 (Id 1) keeps the trailing blank of its label, status 3 (Id 2) falls to else, and
    // status 0 (Id 3) gets the first label.
    QTest::newRow("case labels with the alias = expression form, lines ending in CR LF")
        << lines({" select CardNo, ", " Status =", " case ", " when Status = 0 then   '正常'",
                  " when Status = 10 then  '超期 & 欠款 '", " else '未定义'", " end", "", " from P ",
                  " order by CardNo "})
        << "000101|超期 & 欠款 ;000102|未定义;000103|正常";
    // Id 1 has two loans; the ties at one loan are ordered by Id.
    QTest::newRow("order by an alias, count as Total")
        << lines({" select Id, count(CtrlNo) as Total ", " from L ", " group by Id ",
                  " order by Total desc, Id"})
        << "1|2;2|1;3|1";
    // All four loans come back, in the order 3, 2, 1, 1, so a trailing set rowcount caps nothing.
    QTest::newRow("set rowcount after the select returns every row")
        << lines({" select Id from L ", " order by DateLoan ", " set rowcount 1 "}) << "3;2;1;1";
    QTest::newRow("set rowcount 0 before the select limits nothing")
        << "set rowcount 0 select count(*) from L"
        << "4";
    // ID, id, B, C and CALLNO must resolve whatever their case. Every person has a loan of a
    // record with a call number; the names sort by their UTF-8 bytes, putting 张 (U+5F20) before 李
    // (U+674E) before 王 (U+738B).
    QTest::newRow("names without regard to case, comma join, upper-case alias")
        << lines({" select distinct PName from P as a , L as b , Rec as c ",
                  " where a.ID = b.id and B.CtrlNo = c.CtrlNo and C.CALLNO is not null ", " order by PName"})
        << "张三;李四;王五";
    // Status 0 or 3 picks Ids 3 and 2; Id 3 has a loan and is excluded, leaving 000102.
    QTest::newRow("in-list and not in subquery")
        << "select CardNo from P where Status in (0,3) and Id not in (select distinct Id from L where Id = 3)"
        << "000102";
    // The loans without a return date belong to Ids 1 and 3.
    QTest::newRow("in subquery on unreturned loans")
        << lines({" select CardNo from P where Id in ( ", " select distinct  l.Id ", " from L l ",
                  " where DateRetu is null ", " )", " order by CardNo"})
        << "000101;000103";
    // Of the four loans only 23:59:59 on 31 May and midnight on 1 May lie inside; the .500 loan
    // and the April loan do not.
    QTest::newRow("between quoted bounds: a loan after 23:59:59 lies outside the end bound")
        << lines({" select count(Id) as Total from L ", " where DateLoan between '2015-05-01 00:00:00'  and "
                                                        "'2015-05-31 23:59:59'"})
        << "2";
    // The loans at exactly 23:59:59 and 23:59:59.500 are both counted.
    QTest::newRow("between quoted bounds: both bounds belong to the range")
        << "select count(*) from L where (DateLoan between '2015-05-31 23:59:59'\r\n and '2015-05-31 "
           "23:59:59.500')"
        << "2";
    // The loans at 23:59:59.999 on 30 April and 00:00:00 on 1 May match; the second matches only
    // if '2015-05-01' is read as midnight.
    QTest::newRow("a date-only bound means midnight")
        << "select count(*) from L where DateLoan between '2015-04-30' and '2015-05-01'"
        << "2";
    // "!< 2" means at least 2, which only the loan with Ws 2 meets.
    QTest::newRow("not-less-than operator") << "select count(*) from L where Ws !< 2"
                                            << "1";
    QTest::newRow("top and a quoted alias") << "select top 2 'Number' = Id from L order by Id desc"
                                            << "3;2";
    // .5 gives 0.5 and the year of Id 3's loan gives 2015; the trailing "select 99" adds no row.
    QTest::newRow("union all keeps both halves, a second batch select is not read")
        << "select .5 union all select year(DateLoan) from L where Id = 3 select 99"
        << "0.5;2015";
    // The distinct loan Ids 1, 2 and 3 all have a person in P.
    QTest::newRow("subquery in from and exists") << "select count(*) from (select distinct Id from L) t "
                                                    "where exists (select 1 from P where P.Id = t.Id)"
                                                 << "3";
    // Between April and June, May has three loans and April has one (30 April at 23:59:59.999).
    QTest::newRow("month grouping of the loan report")
        << lines({" select month(DateLoan) as xDatetime,count(Id) as Total", " from L ",
                  " where DateLoan between '2015-04-01 00:00:00' and '2015-06-30 23:59:59'",
                  " group by  month(DateLoan)", " order by Total desc"})
        << "5|3;4|1";
}

void TestRewriter::givesTheServersRows()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    QStringList got;
    // Fields are joined by "|" and rows by ";" to match the expected text.
    for (const QStringList &row : rows(sql))
        got << row.join(u'|');
    QCOMPARE(got.join(u';'), expected);
}

void TestRewriter::namesResultColumnsByAlias_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("alias = expression")
        << "select Total = count(*), Status = case when 1=1 then 'a' end from L"
        << QStringList{"Total", "Status"};
    // A qualified bare column such as po.PName must still be reported as PName.
    QTest::newRow("as and bare alias")
        << "select count(*) as Total, max(Id) Biggest, po.PName from P po group by po.PName"
        << QStringList{"Total", "Biggest", "PName"};
}

void TestRewriter::namesResultColumnsByAlias()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, names);
    // The statement is only prepared, never stepped, since column names are known once it is
    // prepared.
    sqlite3_stmt *st = nullptr;
    const QByteArray utf8 = SybaseToSqliteRewriter::rewrite(sql).toUtf8();
    QCOMPARE(sqlite3_prepare_v2(m_db, utf8.constData(), -1, &st, nullptr), SQLITE_OK);
    QStringList got;
    for (int c = 0; c < sqlite3_column_count(st); ++c)
        got << QString::fromUtf8(sqlite3_column_name(st, c));
    sqlite3_finalize(st);
    QCOMPARE(got, names);
}

// sqlite3_column_decltype gives a declared type only for a result column that is a plain table
// column; for an expression it gives null, which would read as an empty text and fail both
// comparisons.
void TestRewriter::isNullKeepsTheColumnsDeclaredType()
{
    // The ODBC driver reports a column's type from its declaration: IsNull must keep it, as the server
    // types IsNull by its first argument, so that the date-time is shown as a date-time.
    const QByteArray utf8 =
        SybaseToSqliteRewriter::rewrite("select IsNull(DateRetu,'') as DateRetu, IsNull(pBalance, 0) as b "
                                        "from L, P where L.Id = P.Id")
            .toUtf8();
    sqlite3_stmt *st = nullptr;
    QCOMPARE(sqlite3_prepare_v2(m_db, utf8.constData(), -1, &st, nullptr), SQLITE_OK);
    QCOMPARE(QString::fromUtf8(sqlite3_column_decltype(st, 0)), QStringLiteral("DATETIME"));
    QCOMPARE(QString::fromUtf8(sqlite3_column_decltype(st, 1)), QStringLiteral("NUMERIC(12,2)"));
    sqlite3_finalize(st);
}

void TestRewriter::leavesLiteralsAndCommentsAlone()
{
    // The literal and both comments hold text the rewriter would otherwise act on; the query
    // counts the four loans, and the doubled quote inside the literal comes back as one quote.
    const QString sql =
        lines({" select 'set rowcount 5 -- /* IsNull(x,'''') */' as t, -- a comment: group by",
               " /* set rowcount 1 */ count(*) as n from L "});
    const QList<QStringList> result = rows(sql);
    QCOMPARE(result.size(), 1);
    QCOMPARE(result[0], (QStringList{"set rowcount 5 -- /* IsNull(x,'') */", "4"}));
    // A Chinese text and a doubled quote survive exactly.
    QCOMPARE(rows("select '欠款&失效&自停', 'O''Brien'")[0], (QStringList{"欠款&失效&自停", "O'Brien"}));
}

void TestRewriter::refusesWhatSqliteWouldAnswerDifferently_data()
{
    QTest::addColumn<QString>("sql");
    // The message is searched without regard to case; the last three cases look for Chinese words
    // in it.
    QTest::addColumn<QString>("named"); // the construct that the message names

    // SQLite would accept PName beside a group by CardNo and take it from one row of each group,
    // so the rewrite must refuse it instead.
    QTest::newRow("select list names a column neither grouped nor aggregated")
        << lines({" select CardNo,PName, IsNull(Addr,'-') as Addr, count(*) as Total ", " from L as a,P as b",
                  " where a.ID=b.ID ", " group by CardNo", " order by Total desc"})
        << "PName";
    QTest::newRow("grouped by display name, selecting the code")
        << lines({" select po.Status, po.PName, count(po.CardNo) as Total ", " from P po ",
                  " group by po.PName ", " order by po.Status asc "})
        << "po.Status";
    QTest::newRow("aggregate without group by beside a bare column") << "select CardNo, count(*) from P"
                                                                     << "CardNo";
    QTest::newRow("star with group by") << "select * from P group by CardNo"
                                        << "*";
    QTest::newRow("having on a column not grouped")
        << "select CardNo, count(*) from P group by CardNo having PName = 'x'"
        << "PName";
    QTest::newRow("order by a column not grouped")
        << "select CardNo, count(*) as n from P group by CardNo order by PName"
        << "PName";
    // Unlike "set rowcount 0" before a select and a rowcount after it, both accepted above, a
    // nonzero limit before the select is refused.
    QTest::newRow("set rowcount before the select") << "set rowcount 100\r\n select CardNo from P"
                                                    << "set rowcount 100";
    QTest::newRow("a statement that is no select") << "delete from P"
                                                   << "delete";
    QTest::newRow("select into") << "select * into T2 from P"
                                 << "select into";
    // '-' is no date-time, so the 1900 substitution cannot stand for it.
    QTest::newRow("IsNull of a date-time with a text that is no date-time")
        << "select IsNull(DateRetu,'-') from L"
        << "'-'";
    QTest::newRow("unknown date part") << "select datepart(cwk, DateLoan) from L"
                                       << "cwk";
    QTest::newRow("convert with a style") << "select convert(varchar(10), DateLoan, 111) from L"
                                          << "convert";
    QTest::newRow("unterminated string") << "select 'abc from L"
                                         << "引号";
    QTest::newRow("unbalanced parenthesis") << "select count(* from L"
                                            << "括号";
    // Text with only blanks and line ends counts as empty.
    QTest::newRow("empty text") << " \r\n "
                                << "空";
}

void TestRewriter::refusesWhatSqliteWouldAnswerDifferently()
{
    QFETCH(QString, sql);
    QFETCH(QString, named);
    try {
        const QString out = SybaseToSqliteRewriter::rewrite(sql);
        // Reached only when rewrite returns; the rewritten text goes into the failure message.
        QFAIL(qPrintable(QStringLiteral("no error; rewritten to: ") + out));
    } catch (const DatabaseError &e) {
        QVERIFY2(e.message().contains(named, Qt::CaseInsensitive), qPrintable(e.message()));
    }
}

void TestRewriter::acceptsGroupingThatKeepsTheMeaning_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("rowCount");
    // The two NULL return dates form one group, and 2 May and 6 June 2015 are both Saturdays,
    // giving 7, so there are two groups.
    QTest::newRow("the same expression in select and group by")
        << "select datepart(weekday,DateRetu) as x,count(Id) as Total from L group by  datepart(weekday, "
           "DateRetu)"
        << 2;
    // Joining L with Rec matches CtrlNo 10 twice, 11 once and 12 once, giving three titles; the
    // trailing set rowcount 100 is accepted.
    QTest::newRow("an expression over a grouped column")
        << lines({" select convert(nvarchar(255),F200) as F200, ", " Count(a.CtrlNo) as Total ",
                  " from L as a,Rec as b", " where a.CtrlNo=b.CtrlNo ", " group by F200",
                  " order by Total  desc", " set rowcount 100"})
        << 3;
    // The join of L with P covers Ids 1, 2 and 3, giving one group each.
    QTest::newRow("every selected column grouped, IsNull over a grouped column")
        << lines({" select PName,CardNo,IsNull(Addr,'-') as Addr, ", " Count(a.Id) as Total ",
                  " from   L as a,P as b ", " where  a.Id=b.Id ", " group by CardNo,PName,Addr ",
                  " order by Total  desc ", " set rowcount 100 "})
        << 3;
    QTest::newRow("qualified and unqualified names of one column")
        << "select p.PName, count(*) from P p group by PName" << 3;
    // The first letters of the call numbers are T, NULL and I, giving three groups.
    QTest::newRow("distinct with an aggregate and the grouped expression")
        << "select distinct substring(CallNo, 1, 1) as xCategory,\r\n count(*) as Total from Rec group by "
           "substring(CallNo, 1, 1)"
        << 3;
    // Aggregates with no group by give a single row.
    QTest::newRow("aggregates only") << "select count(*), max(DateLoan) from L" << 1;
}

void TestRewriter::acceptsGroupingThatKeepsTheMeaning()
{
    QFETCH(QString, sql);
    QFETCH(int, rowCount);
    QCOMPARE(rows(sql).size(), rowCount);
}

QTEST_GUILESS_MAIN(TestRewriter)
#include "tst_rewriter.moc"
