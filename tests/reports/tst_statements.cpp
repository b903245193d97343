/*
 * Runs report and check-list statement texts through OpenQuery against a fixture loaded once, and
 * checks the rows each one gives. initTestCase creates the test environment and fills its database
 * from kFixture before any data row runs. The data function builds each statement with the helpers
 * below and pairs it with field names, expected rows and an ordering mode. The main test either
 * expects a DatabaseError naming a column and "group by", or reads every cell by index and
 * compares rows exactly, as a multiset, or by one key column plus the multiset. A last test
 * compares the schema's DATETIME columns with the rewriter's list.
 */
#include "foundation/ADOHelper.h"
#include "platform/Errors.h"
#include "platform/SybaseToSqliteRewriter.h"
#include "tests/support/TestSupport.h"

#include <QRegularExpression>
#include <QtTest>
#include <algorithm>

// Every statement text that the reports and check-lists send, built as the forms build them (lines
// each followed by CR LF, quoted bounds, unquoted code lists, the 25-line status case text), run
// through OpenQuery on a small library whose rows are worked out by hand from the server's meaning.
class TestStatements : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before every data row, so all rows share one fixture and none may write to it.
    void initTestCase();
    void cleanupTestCase();
    // Each row gives the statement, the field names in select order, the expected rows joined by
    // "|" and how their order is checked.
    void statementGivesTheServersRows_data();
    void statementGivesTheServersRows();
    // Needs no fixture rows; it reads only the schema text and the rewriter's column list.
    void rewriterKnowsEveryDateTimeColumnOfTheSchema();

private:
    // Holds the database and configuration for the whole class; cleanupTestCase resets it so it is
    // gone before the runner exits.
    std::unique_ptr<testsupport::TestEnvironment> m_env;
};

namespace
{

// Expected counts below are worked out from these rows, so any change here must be traced through
// every data row. Org 99 and rank 9 have no code rows, so inner joins on them drop patron 5,
// patron 7 and their loans. Patron 6 has a NULL card number, which count(CardNo) skips. Loan
// (2,10) at 23:59:59.500 lies past the end bound, and loan (3,10) is returned exactly on the start
// bound.
const char *const kFixture = R"(
insert into C_PatronOrg values (1, '计算机学院', '计算机科学与技术学院');
insert into C_PatronOrg values (2, '外国语学院', '外国语学院（本部）');
insert into C_PatronOrg values (3, '外国语学院', '外国语学院（东校区）');
insert into C_PatronOrg values (4, '数学学院', '数学与统计学院');
insert into C_PatronRank values (1, '本科生');
insert into C_PatronRank values (2, '研究生');
insert into C_PatronRank values (3, '教师');
insert into P_Station values (1, '总馆流通台');
insert into P_Station values (2, '自助借还机');
insert into P_Station values (3, '还书箱');

-- Id, CardNo, PName, Org, Rank, Status, pBalance, Phone, CellPhone, Email, Expire, Addr
insert into C_Patron values (1, '000101', '张三', 1, 1, 0, -12.5, '0571-88880001', '13900000001', 'zs@kovedar.edu.cn', '2026-07-31 00:00:00', '计科2022级1班');
insert into C_Patron values (2, '000102', '李四', 1, 2, 10, 0, null, null, null, null, null);
insert into C_Patron values (3, '000103', '王五', 2, 1, 3, -0.5, '0571-88880003', '13900000003', null, '2025-07-31 00:00:00', '英语2022级1班');
insert into C_Patron values (4, '000104', '赵六', 3, 3, 328, null, null, '13900000004', 'zl@kovedar.edu.cn', '2030-01-31 12:30:00', '英语2021级2班');
insert into C_Patron values (5, '000105', '钱七', 99, 1, 0, -3, null, null, null, '2027-07-31 00:00:00', '数统2023级1班');
insert into C_Patron values (6, null, '孙八', 1, 1, 64, 0, null, null, null, '2024-07-31 00:00:00', '计科2020级2班');
insert into C_Patron values (7, '000107', '周九', 2, 9, 0, 5.75, null, null, null, null, null);

insert into B_Brief values (10, 'Qt 编程', '978-7-111-12345-6');
insert into B_Brief values (11, '数据库系统', '9787111123457');
insert into B_Brief values (12, 'Qt 编程', '978-7-302-00001-1');
insert into B_Brief values (13, null, '9787302000028');
insert into B_Brief values (14, '红楼梦', '978-7-020-00220-7');
-- Record 11 has two call numbers, 13 a NULL one, 14 none; 10 has one in each library.
insert into B_CallNo values (10, 'TP312/1', 1);
insert into B_CallNo values (10, 'TP312/9', 2);
insert into B_CallNo values (11, 'TP311.13/2', 1);
insert into B_CallNo values (11, 'G254/3', 1);
insert into B_CallNo values (12, 'TP312/4', 1);
insert into B_CallNo values (13, null, 1);
insert into B_Barcode values (10, '00000101');
insert into B_Barcode values (10, '00000102');
insert into B_Barcode values (11, '00000103');
insert into B_Barcode values (12, '00000104');
insert into B_Barcode values (13, '00000105');
insert into B_Barcode values (14, '00000106');

-- Id, CtrlNo, LibId, DateLoan, DateRetu, Org, Rank, LoanWs, RetuWs
insert into C_Loan values (1, 10, 1, '2015-05-01 00:00:00', '2015-05-10 09:15:00', 1, 1, 1, 1);
insert into C_Loan values (1, 11, 1, '2015-05-31 23:59:59', null, 1, 1, 2, null);
insert into C_Loan values (2, 10, 1, '2015-05-31 23:59:59.500', '2015-06-06 10:00:00', 1, 2, 1, 3);
insert into C_Loan values (3, 12, 1, '2015-05-12 10:30:00', '2015-05-31 23:59:59', 2, 1, 1, 2);
insert into C_Loan values (4, 13, 1, '2015-05-20 14:00:00', null, 3, 3, 2, null);
insert into C_Loan values (5, 14, 1, '2015-05-21 14:20:00', '2015-05-25 08:00:00', 99, 1, 1, 3);
insert into C_Loan values (3, 10, 1, '2015-04-30 23:59:59', '2015-05-01 00:00:00', 2, 1, 2, 1);
insert into C_Loan values (7, 11, 1, '2015-05-05 09:00:00', null, 2, 9, 1, null);
insert into C_Loan values (1, 12, 1, '2014-12-15 15:00:00', '2015-01-10 11:00:00', 1, 1, 1, 1);
insert into C_Loan values (4, 10, 2, '2015-05-08 16:00:00', '2015-05-09 16:30:00', 3, 3, 2, 2);
insert into C_Loan values (1, 14, 1, '2015-06-02 10:00:00', null, 1, 1, 1, null);
insert into C_Loan values (2, 12, 1, '2015-06-03 11:00:00', null, 1, 2, 2, null);
)";

// Adds CR LF after every line, the last one included, so the statement text ends in CR LF just as
// the forms send it.
QString statement(const QStringList &lines)
{
    // An empty list gives an empty string.
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

// Doubles each single quote before wrapping, so "a'b" becomes 'a''b' and the whole value stays one
// string literal.
QString quoted(const QString &value)
{
    QString v = value;
    v.replace(u'\'', QStringLiteral("''"));
    return u'\'' + v + u'\'';
}

// The status case text as the check-list helper gives it: 25 lines, each followed by CR LF.
QString statusCase()
{
    // Status 3 matches no branch and falls to the else text; the fixture's patron 3 shows this.
    // Several branch texts keep trailing spaces, and the expected rows keep them too.
    return statement({" case ",
                      " when Status = 0 then   '正常'",
                      " when Status = 1 then   '借满'",
                      " when Status = 2 then   '超期'",
                      " when Status = 4 then   '暂停'",
                      " when Status = 8 then   '欠款'",
                      " when Status = 10 then  '超期 & 欠款 '",
                      " when Status = 16 then  '违约'",
                      " when Status = 32 then  '挂失'",
                      " when Status = 36 then  '暂停 & 挂失'",
                      " when Status = 64 then  '失效'",
                      " when Status = 66 then  '超期 & 失效 '",
                      " when Status = 68 then  '暂停 & 失效'",
                      " when Status = 72 then  '欠款 & 失效 '",
                      " when Status = 74 then  '超期 & 欠款 & 失效 '",
                      " when Status = 96 then  '挂失 & 失效 '",
                      " when Status = 98 then  '超期 & 挂失 & 失效 '",
                      " when Status = 128 then '退证'",
                      " when Status = 136 then '欠款 & 退证'",
                      " when Status = 192 then '失效 & 退证'",
                      " when Status = 256 then '自停'",
                      " when Status = 320 then '失效 & 自停'",
                      " when Status = 328 then '欠款&失效&自停'",
                      " else '未定义'",
                      " end"});
}

// kBegin and kEnd are quoted, whole-second bounds; with "between" both ends count, so 05-31
// 23:59:59 is inside and 23:59:59.500 is not.
const QString kBegin = quoted(QStringLiteral("2015-05-01 00:00:00"));
const QString kEnd = quoted(QStringLiteral("2015-05-31 23:59:59"));

// How the expected rows are ordered: exactly; not at all; or by one column whose sequence must match
// while rows that tie on it may come in any order (the server's order among ties is its own).
enum Order { Exact = -1, Unordered = -2 };

// Builds the reader detail statement: every nullable column goes through IsNull with a blank or
// zero, and Status is shown as the case text.
QString detailStatement(const QStringList &conditions)
{
    QStringList lines = {" select  ",
                         " IsNull(p.CardNo,    ' ') as CardNo, ",
                         " IsNull(p.PName,     ' ') as PName, ",
                         " IsNull(p.pBalance,  0)     as pBalance, ",
                         " IsNull(p.Phone,     ' ') as Phone, ",
                         " IsNull(p.CellPhone, ' ') as CellPhone, ",
                         " IsNull(p.Email,     ' ') as Email, ",
                         " IsNull(p.Expire,    ' ') as Expire, ",
                         " IsNull(po.DispName, ' ') as OrgDispName, ",
                         " IsNull(pr.DispName, ' ') as RankDispName, ",
                         " Status =" + statusCase(),
                         " from  C_Patron p, C_PatronOrg po, C_PatronRank pr ",
                         " where p.Org = po.Org and p.Rank = pr.Rank  "};
    // Extra conditions are put in after the two join conditions and before the ordering, so each
    // one must start with "and".
    lines << conditions << " order by po.Org asc ";
    return statement(lines);
}

// The condition is put in after the org join and must start with "and"; rows come by balance,
// lowest first. The join drops patron 5 (org 99) even though the balance is -3.
QString balanceStatement(const QString &condition)
{
    return statement({" select CardNo, PName, DispName, IsNull(Addr,'-') as Addr, pBalance,  Status = ",
                      statusCase(), " from C_Patron p, C_PatronOrg po ", " where  p.Org = po.Org ", condition,
                      " order by pBalance asc "});
}

} // namespace

// A failure while loading the fixture surfaces here, before any data row runs.
void TestStatements::initTestCase()
{
    m_env = std::make_unique<testsupport::TestEnvironment>();
    // The fixture holds Chinese text, so it is decoded as UTF-8 before it is run.
    m_env->db().exec(QString::fromUtf8(kFixture));
    m_env->writeConfig();
}

void TestStatements::cleanupTestCase()
{
    // Resetting here releases the environment before QTEST_MAIN's runner returns, rather than at
    // static teardown.
    m_env.reset();
}

void TestStatements::statementGivesTheServersRows_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("fields");   // read by name, as the binders do
    QTest::addColumn<QStringList>("expected"); // fields joined by "|"; or "ERROR:" and what the message names
    // For a key column, two rows that tie on it may come in either order, but the key values must
    // follow the expected sequence.
    QTest::addColumn<int>("order");            // Exact, Unordered or the column whose order binds

    // Error rows need no field list, since no query object is made.
    const QStringList noFields;

    // Readers by loan status.
    QTest::newRow("readers who have borrowed, departments sharing a name counted together")
        << statement({" select po.DispName, count(p.Id) as Total ", " from   C_PatronOrg po, C_Patron p ",
                      " where  po.Org = p.Org  and p.Id  in ", " ( select distinct Id ", " from   C_Loan )  ",
                      " group by po.DispName ", " order by Total desc "})
        << QStringList{"DispName", "Total"} << QStringList{"外国语学院|3", "计算机学院|2"} << 1;
    // Only patron 6 has no loan; a NULL card number does not matter here because count is on p.Id.
    QTest::newRow("readers who never borrowed")
        << statement({" select po.DispName, count(p.Id) as Total ", " from   C_PatronOrg po, C_Patron p ",
                      " where  po.Org = p.Org  and p.Id  not in ", " ( select distinct Id ",
                      " from   C_Loan )  ", " group by po.DispName ", " order by Total desc "})
        << QStringList{"DispName", "Total"} << QStringList{"计算机学院|1"} << 1;
    // Open loans belong to ids 1, 4, 7 and 2; the two groups tie at 2, so only their Total column
    // is checked in order.
    QTest::newRow("readers holding a loan now")
        << statement({" select po.DispName, count(p.Id) as Total ", " from C_PatronOrg po, C_Patron p ",
                      " where po.Org = p.Org and p.Id in ( ", " select distinct  l.Id ", " from C_Loan l ",
                      " where DateRetu is null ", " )", " group by po.DispName ", " order by Total desc "})
        << QStringList{"DispName", "Total"} << QStringList{"计算机学院|2", "外国语学院|2"} << 1;

    // Loans by date: both bounds included, 23:59:59.500 after the end bound, weekday 1 = Sunday.
    auto byDate = [&](const QString &line1, const QString &line3, const QString &line4) {
        // Every date row shares this frame; only the select, where and group by lines vary.
        return statement({line1, " from C_Loan ", line3, line4, " order by Total desc"});
    };
    // Seven May loans: 05-01 00:00 counts on the start bound, 05-31 23:59:59 on the end bound, and
    // 23:59:59.500 falls outside.
    QTest::newRow("loans by month") << byDate(" select month(DateLoan) as xDatetime,count(Id) as Total",
                                              " where DateLoan between " + kBegin + " and " + kEnd,
                                              " group by  month(DateLoan)")
                                    << QStringList{"xDatetime", "Total"} << QStringList{"5|7"} << 1;
    // Moving the start to 2014-12-01 adds the 12-15 loan and the 04-30 loan, each a group of one.
    QTest::newRow("loans by month over a change of year")
        << byDate(" select month(DateLoan) as xDatetime,count(Id) as Total",
                  " where DateLoan between '2014-12-01 00:00:00' and " + kEnd, " group by  month(DateLoan)")
        << QStringList{"xDatetime", "Total"} << QStringList{"5|7", "12|1", "4|1"} << 1;
    // 2015-05-01 is a Friday, so with Sunday as 1 it gives 6; 05-08 is also 6, 05-05 and 05-12 are
    // Tuesdays (3), 05-31 is Sunday (1).
    QTest::newRow("loans by weekday")
        << byDate(" select datepart(weekday,DateLoan) as xDatetime,count(Id) as Total",
                  " where DateLoan between " + kBegin + "  and " + kEnd,
                  " group by  datepart(weekday,DateLoan)")
        << QStringList{"xDatetime", "Total"} << QStringList{"6|2", "3|2", "1|1", "4|1", "5|1"} << 1;
    // The two afternoon loans at 14:00 and 14:20 share hour 14; the midnight start-bound loan
    // gives hour 0.
    QTest::newRow("loans by hour") << byDate(" select datepart(hh,DateLoan) as xDatetime,count(Id) as Total",
                                             " where DateLoan between " + kBegin + " and " + kEnd,
                                             " group by  datepart(hh,DateLoan)")
                                   << QStringList{"xDatetime", "Total"}
                                   << QStringList{"14|2", "0|1", "23|1", "10|1", "9|1", "16|1"} << 1;
    // Five returns: 05-01 00:00 counts on the start bound and 05-31 23:59:59 on the end bound;
    // 06-06 and January fall outside.
    QTest::newRow("returns by month")
        << byDate(" select month(DateRetu) as xDatetime,count(Id) as Total",
                  " where DateRetu between " + kBegin + " and " + kEnd, " group by  month(DateRetu)")
        << QStringList{"xDatetime", "Total"} << QStringList{"5|5"} << 1;
    // The first line has no leading space; the text still starts with "select".
    QTest::newRow("returns by weekday")
        << byDate("select datepart(weekday,DateRetu) as xDatetime,count(Id) as Total",
                  " where DateRetu between " + kBegin + " and " + kEnd,
                  " group by  datepart(weekday, DateRetu)")
        << QStringList{"xDatetime", "Total"} << QStringList{"1|2", "2|1", "6|1", "7|1"} << 1;
    // Each hour has one return, so only Total, all 1, is checked in order and the rows are then
    // compared as a set.
    QTest::newRow("returns by hour") << byDate("select datepart(hh,DateRetu) as xDatetime,count(Id) as Total",
                                               " where DateRetu between " + kBegin + " and " + kEnd,
                                               " group by  datepart(hh, DateRetu)")
                                     << QStringList{"xDatetime", "Total"}
                                     << QStringList{"9|1", "23|1", "8|1", "0|1", "16|1"} << 1;

    // Loans by call-number class: the loan's library only, two call numbers count twice, NULL is a group.
    auto byClass = [&](const char *column) {
        // The library join keeps record 10's loans to the call number of their own library: the
        // library-1 loan gives TP312/1, the library-2 loan TP312/9.
        return statement(
            {" select distinct substring(CallNo, 1, 1) as xCategory,", " count(*) as Total ",
             " from C_Loan as l, B_CallNo as c ", " where l.CtrlNo = c.CtrlNo and l.LibId = c.CallNoLibId ",
             QStringLiteral(" and (%1 between ").arg(QLatin1String(column)) + kBegin, " and " + kEnd + ")",
             " group by substring(CallNo, 1, 1)", " order by Total desc "});
    };
    // In-range loans: records 10 (twice), 11 (twice) and 12 give five T; record 11's two call
    // numbers add two G; record 13's NULL call number is one group shown as empty text; record 14
    // has none and drops out.
    QTest::newRow("loans by class") << byClass("DateLoan") << QStringList{"xCategory", "Total"}
                                    << QStringList{"T|5", "G|2", "|1"} << 1;
    // Returns of records 10 (both libraries, plus the start-bound one) and 12 give four T, and
    // record 14 drops out.
    QTest::newRow("returns by class")
        << byClass("DateRetu") << QStringList{"xCategory", "Total"} << QStringList{"T|4"} << 1;

    // Loans by workstation.
    auto byStation = [&](const char *date, const char *ws) {
        // The workstation column is both counted and joined on, so a NULL RetuWs (an unreturned
        // loan) drops out of the join.
        return statement({QStringLiteral(" select WsName, count(%1) as Total ").arg(QLatin1String(ws)),
                          " from C_Loan as a, P_Station as b ",
                          QStringLiteral(" where a.%1 = b.WsNo ").arg(QLatin1String(ws)),
                          QStringLiteral(" and (%1 between ").arg(QLatin1String(date)) + kBegin,
                          " and " + kEnd + ")", " group by WsName ", " order by Total desc "});
    };
    // Of the seven May loans, four were made at station 1 and three at station 2.
    QTest::newRow("loans by workstation") << byStation("DateLoan", "LoanWs") << QStringList{"WsName", "Total"}
                                          << QStringList{"总馆流通台|4", "自助借还机|3"} << 1;
    // The five May returns split across three stations; the first two tie at 2.
    QTest::newRow("returns by workstation")
        << byStation("DateRetu", "RetuWs") << QStringList{"WsName", "Total"}
        << QStringList{"总馆流通台|2", "自助借还机|2", "还书箱|1"} << 1;

    // Loans by department, for the ticked reader types.
    QTest::newRow("loans by department")
        << statement({" select FullName, Count(l.Id) as Total ", " from C_Loan as l, C_PatronOrg as po ",
                      " where l.Org = po.Org ", " and (DateLoan between " + kBegin, " and " + kEnd + ")",
                      " and l.Rank in (1,3)", " group by FullName ", " order by Total desc "})
        << QStringList{"FullName", "Total"}
        << QStringList{"计算机科学与技术学院|2", "外国语学院（东校区）|2", "外国语学院（本部）|1"} << 1;
    // Rank here is unqualified; in this join only C_Loan has a Rank column, so the loan's rank is
    // used.
    QTest::newRow("returns by department")
        << statement({" select FullName, Count(l.Id) as Total ", " from C_Loan as l, C_PatronOrg as po ",
                      " where l.Org = po.Org ", " and (DateRetu between " + kBegin, " and " + kEnd + ")",
                      " and Rank in (1,3)", " group by FullName ", " order by Total desc "})
        << QStringList{"FullName", "Total"}
        << QStringList{"外国语学院（本部）|2", "计算机科学与技术学院|1", "外国语学院（东校区）|1"} << 1;
    // Open loans: org 1 has three (ranks 1 and 2), org 3 one; the rank-9 loan falls out of the
    // list.
    QTest::newRow("unreturned loans by department")
        << statement({" select FullName,count(l.Id) as Total", " from C_Loan as l, C_PatronOrg as po",
                      " where  l.Org = po.Org  and DateRetu is Null ", " and Rank in (1,2,3)",
                      " group by FullName", " order by Total  desc"})
        << QStringList{"FullName", "Total"} << QStringList{"计算机科学与技术学院|3", "外国语学院（东校区）|1"}
        << 1;

    // Unreturned-loan distribution: the statement as written groups by the card number alone.
    QTest::newRow("distribution as written leans on the extended group by")
        << statement({" select CardNo,PName, IsNull(Addr,'-') as Addr, count(*) as Total ",
                      " from C_Loan as a,C_Patron as b,C_PatronOrg as c",
                      " where  b.Org=c.Org and DateRetu is null and a.ID=b.ID ", " and b.Rank in(1,2,3)",
                      " group by CardNo", " order by Total desc"})
        << noFields << QStringList{"ERROR:PName"} << int(Exact);
    // Grouping by all three columns gives one row per reader; ordering is checked on Total (column
    // 3).
    QTest::newRow("distribution, one row per card number")
        << statement({" select CardNo,PName, IsNull(Addr,'-') as Addr, count(*) as Total ",
                      " from C_Loan as a,C_Patron as b,C_PatronOrg as c",
                      " where  b.Org=c.Org and DateRetu is null and a.ID=b.ID ", " and b.Rank in(1,2,3)",
                      " group by CardNo,PName,Addr", " order by Total desc"})
        << QStringList{"CardNo", "PName", "Addr", "Total"}
        << QStringList{"000101|张三|计科2022级1班|2", "000102|李四|-|1", "000104|赵六|英语2021级2班|1"} << 3;

    // Loan history: an unreturned loan shows 1 January 1900 (midnight: the date alone).
    auto history = [&](const char *date) {
        // No library join here, so record 10's loans show both its call numbers, and record 14,
        // with none, drops out of the inner join.
        return statement(
            {" select distinct DateLoan, IsNull(DateRetu,'') as DateRetu, CardNo, PName, F200, CallNo ",
             " from C_Patron as a , C_Loan as b , B_Brief as c , B_CallNo as d ",
             " where a.ID = b.ID and B.CtrlNo = c.CtrlNo and c.CtrlNo = d.CtrlNo ",
             QStringLiteral(" and  (%1 between ").arg(QLatin1String(date)) + kBegin + " and " + kEnd + ")",
             QStringLiteral(" order by %1 desc").arg(QLatin1String(date))});
    };
    // These names must match the select list's aliases in order, since fieldIndex is checked
    // against each position.
    const QStringList historyFields = {"DateLoan", "DateRetu", "CardNo", "PName", "F200", "CallNo"};
    // The unreturned rows show 1900-01-01, and a midnight date shows as the date alone; record 13
    // shows empty title and call number. Only DateLoan (column 0) order is checked, so rows
    // sharing a date may swap.
    QTest::newRow("loan history")
        << history("DateLoan") << historyFields
        << QStringList{"2015-05-31 23:59:59|1900-01-01|000101|张三|数据库系统|TP311.13/2",
                       "2015-05-31 23:59:59|1900-01-01|000101|张三|数据库系统|G254/3",
                       "2015-05-20 14:00:00|1900-01-01|000104|赵六||",
                       "2015-05-12 10:30:00|2015-05-31 23:59:59|000103|王五|Qt 编程|TP312/4",
                       "2015-05-08 16:00:00|2015-05-09 16:30:00|000104|赵六|Qt 编程|TP312/1",
                       "2015-05-08 16:00:00|2015-05-09 16:30:00|000104|赵六|Qt 编程|TP312/9",
                       "2015-05-05 09:00:00|1900-01-01|000107|周九|数据库系统|TP311.13/2",
                       "2015-05-05 09:00:00|1900-01-01|000107|周九|数据库系统|G254/3",
                       "2015-05-01|2015-05-10 09:15:00|000101|张三|Qt 编程|TP312/1",
                       "2015-05-01|2015-05-10 09:15:00|000101|张三|Qt 编程|TP312/9"}
        << 0;
    // Returns on 05-31 23:59:59 and 05-01 00:00 both count as inside the bounds; unreturned loans
    // have NULL DateRetu and drop out of "between".
    QTest::newRow("return history")
        << history("DateRetu") << historyFields
        << QStringList{"2015-05-12 10:30:00|2015-05-31 23:59:59|000103|王五|Qt 编程|TP312/4",
                       "2015-05-01|2015-05-10 09:15:00|000101|张三|Qt 编程|TP312/1",
                       "2015-05-01|2015-05-10 09:15:00|000101|张三|Qt 编程|TP312/9",
                       "2015-05-08 16:00:00|2015-05-09 16:30:00|000104|赵六|Qt 编程|TP312/1",
                       "2015-05-08 16:00:00|2015-05-09 16:30:00|000104|赵六|Qt 编程|TP312/9",
                       "2015-04-30 23:59:59|2015-05-01|000103|王五|Qt 编程|TP312/1",
                       "2015-04-30 23:59:59|2015-05-01|000103|王五|Qt 编程|TP312/9"}
        << 1;

    // Rankings: "set rowcount 100" after the select cuts nothing.
    auto readers = [&](const char *groupBy) {
        return statement({" select PName,CardNo,IsNull(Addr,'-') as Addr, ", " Count(a.Id) as Total ",
                          " from   C_Loan as a,C_Patron as b,C_PatronOrg as c ",
                          " where  a.Id=b.Id  and  b.Org=c.Org ", " and  (DateLoan between " + kBegin,
                          " and " + kEnd + ")", QLatin1String(groupBy), " order by Total  desc ",
                          " set rowcount 100 "});
    };
    // The same extended group by as the distribution case, so an error naming PName is expected.
    QTest::newRow("readers' ranking as written leans on the extended group by")
        << readers(" group by CardNo ") << noFields << QStringList{"ERROR:PName"} << int(Exact);
    // Patrons 1 and 4 each have two May loans and tie on Total; patron 5 drops out by the org
    // join.
    QTest::newRow("readers' ranking, one row per card number")
        << readers(" group by CardNo,PName,Addr ") << QStringList{"PName", "CardNo", "Addr", "Total"}
        << QStringList{"张三|000101|计科2022级1班|2", "赵六|000104|英语2021级2班|2",
                       "王五|000103|英语2022级1班|1", "周九|000107|-|1"}
        << 3;
    // Record 10 twice plus record 12 give "Qt 编程" 3 because grouping is on the title text; record
    // 13's NULL title is one group shown empty.
    QTest::newRow("titles' ranking, equal titles together, no title one row")
        << statement({" select convert(nvarchar(255),F200) as F200, ", " Count(a.CtrlNo) as Total ",
                      " from C_Loan as a,B_Brief as b", " where a.CtrlNo=b.CtrlNo ",
                      " and (DateLoan between " + kBegin, " and " + kEnd + ")", " group by F200",
                      " order by Total  desc", " set rowcount 100"})
        << QStringList{"F200", "Total"} << QStringList{"Qt 编程|3", "数据库系统|2", "|1", "红楼梦|1"} << 1;

    // All readers: the group count as written groups by display name while it selects the code.
    QTest::newRow("group count as written leans on the extended group by")
        << statement({" select po.Org, po.DispName, count(p.CardNo) as Total ",
                      " from C_Patron p, C_PatronOrg po ", " where p.Org = po.Org  ",
                      " group by po.DispName ", " order by po.Org asc "})
        << noFields << QStringList{"ERROR:po.Org"} << int(Exact);
    // count(CardNo) skips patron 6's NULL, so org 1 counts 2; org 4 has no patrons and gives no
    // row.
    QTest::newRow("group count, one row per department, no ticks")
        << statement({" select po.Org, po.DispName, count(p.CardNo) as Total ",
                      " from C_Patron p, C_PatronOrg po ", " where p.Org = po.Org  ",
                      " group by po.Org, po.DispName ", " order by po.Org asc "})
        << QStringList{"Org", "DispName", "Total"}
        << QStringList{"1|计算机学院|2", "2|外国语学院|2", "3|外国语学院|1"} << int(Exact);
    // Patrons 1, 3 and 6 pass both lists, but patron 6's NULL card number is not counted.
    QTest::newRow("group count, reader types and statuses ticked")
        << statement({" select po.Org, po.DispName, count(p.CardNo) as Total ",
                      " from C_Patron p, C_PatronOrg po ", " where p.Org = po.Org  ", " and p.Rank in (1)",
                      " and  p.Status in (0,3,64)", " group by po.Org, po.DispName ",
                      " order by po.Org asc "})
        << QStringList{"Org", "DispName", "Total"} << QStringList{"1|计算机学院|1", "2|外国语学院|1"}
        << int(Exact);
    // Orgs 2 and 3 keep their own rows although they share a display name.
    QTest::newRow("group count, departments ticked")
        << statement({" select po.Org, po.DispName, count(p.CardNo) as Total ",
                      " from C_Patron p, C_PatronOrg po ", " where p.Org = po.Org  ", " and  po.Org in (2,3)",
                      " group by po.Org, po.DispName ", " order by po.Org asc "})
        << QStringList{"Org", "DispName", "Total"} << QStringList{"2|外国语学院|2", "3|外国语学院|1"}
        << int(Exact);
    // The order here is the select list's, which the main test checks field by field.
    const QStringList detailFields = {"CardNo", "PName",  "pBalance",    "Phone",        "CellPhone",
                                      "Email",  "Expire", "OrgDispName", "RankDispName", "Status"};
    // Patrons 5 and 7 drop out through the org and rank joins. Patron 4's NULL balance shows 0,
    // NULL text shows a blank, and a NULL expiry shows 1900-01-01. Ordering is checked on
    // OrgDispName (column 7).
    QTest::newRow("reader detail, no ticks")
        << detailStatement({}) << detailFields
        << QStringList{"000101|张三|-12.5|0571-88880001|13900000001|zs@kovedar.edu.cn|2026-07-31|计算机学院|"
                       "本科生|正常",
                       "000102|李四|0| | | |1900-01-01|计算机学院|研究生|超期 & 欠款 ",
                       " |孙八|0| | | |2024-07-31|计算机学院|本科生|失效",
                       "000103|王五|-0.5|0571-88880003|13900000003| |2025-07-31|外国语学院|本科生|未定义",
                       "000104|赵六|0| |13900000004|zl@kovedar.edu.cn|2030-01-31 "
                       "12:30:00|外国语学院|教师|欠款&失效&自停"}
        << 7;
    // Status 10 falls outside (0,64), leaving patrons 1 and 6, both in org 1, so their order is
    // free.
    QTest::newRow("reader detail, every list ticked")
        << detailStatement({" and p.Rank   in (1)", " and po.Org   in (1)", " and p.Status in (0,64)"})
        << detailFields
        << QStringList{"000101|张三|-12.5|0571-88880001|13900000001|zs@kovedar.edu.cn|2026-07-31|计算机学院|"
                       "本科生|正常",
                       " |孙八|0| | | |2024-07-31|计算机学院|本科生|失效"}
        << int(Unordered);

    // Balance.
    const QStringList balanceFields = {"CardNo", "PName", "DispName", "Addr", "pBalance", "Status"};
    // The card number is quoted with the same doubling the forms use.
    QTest::newRow("balance of one card number")
        << balanceStatement(" and CardNo =" + quoted(QStringLiteral("000101"))) << balanceFields
        << QStringList{"000101|张三|计算机学院|计科2022级1班|-12.5|正常"} << int(Exact);
    // Patron 7's NULL address shows as "-" and the positive balance passes through.
    QTest::newRow("balance of a card number with a deposit and no class")
        << balanceStatement(" and CardNo =" + quoted(QStringLiteral("000107"))) << balanceFields
        << QStringList{"000107|周九|外国语学院|-|5.75|正常"} << int(Exact);
    // The doubled quotes keep the whole text one card-number literal, which no row holds, so no
    // rows come back.
    QTest::newRow("balance of a card number holding a quote")
        << balanceStatement(" and CardNo =" + quoted(QStringLiteral("0001' or '1'='1"))) << balanceFields
        << QStringList{} << int(Exact);
    // Patron 5's -3 is dropped by the org join, leaving -12.5 before -0.5.
    QTest::newRow("all arrears, most negative first")
        << balanceStatement(" and p.pBalance < 0 ") << balanceFields
        << QStringList{"000101|张三|计算机学院|计科2022级1班|-12.5|正常",
                       "000103|王五|外国语学院|英语2022级1班|-0.5|未定义"}
        << int(Exact);

    // Excel-list lookups.
    QTest::newRow("lookup by accession number, a record with two call numbers")
        << statement({" select cn.CallNo, b.F01x, b.F200 ", " from  B_Brief b, B_CallNo cn, B_Barcode bc ",
                      " where  b.CtrlNo = cn.CtrlNo and cn.CtrlNo = bc.CtrlNo ",
                      " and bc.Barcode ='00000103'"})
        << QStringList{"CallNo", "F01x", "F200"}
        << QStringList{"TP311.13/2|9787111123457|数据库系统", "G254/3|9787111123457|数据库系统"}
        << int(Unordered);
    // Replacing '-' with NULL strips the hyphens before comparing, so the hyphenated stored ISBN
    // matches the bare one.
    QTest::newRow("ISBN without hyphens matches a stored one with hyphens")
        << statement({" select F01x from B_Brief ", " where Str_Replace(F01x,'-',null) ='9787111123456'"})
        << QStringList{"F01x"} << QStringList{"978-7-111-12345-6"} << int(Exact);
    // A stored ISBN without hyphens passes through the replacement unchanged and still matches.
    QTest::newRow("ISBN without hyphens matches a stored one without")
        << statement({" select F01x from B_Brief ", " where Str_Replace(F01x,'-',null) ='9787111123457'"})
        << QStringList{"F01x"} << QStringList{"9787111123457"} << int(Exact);
    // No replacement here, and the stored hyphens sit in other places, so the plain comparison
    // finds nothing.
    QTest::newRow("ISBN with hyphens matches only the same hyphens")
        << statement({" select F01x from B_Brief ", " where F01x ='978-7111-12345-6'"}) << QStringList{"F01x"}
        << QStringList{} << int(Exact);

    // Check-list fillers.
    QTest::newRow("reader types") << statement({" select Rank, DispName ", " from C_PatronRank "})
                                  << QStringList{"Rank", "DispName"}
                                  << QStringList{"1|本科生", "2|研究生", "3|教师"} << int(Unordered);
    // Both org 2 and org 3 appear, since this list has no grouping.
    QTest::newRow("departments") << statement({" select Org, DispName ", " from C_PatronOrg "})
                                 << QStringList{"Org", "DispName"}
                                 << QStringList{"1|计算机学院", "2|外国语学院", "3|外国语学院", "4|数学学院"}
                                 << int(Unordered);
}

// Compares by name and position first, then by cell text, so both a renamed alias and a changed
// value fail here.
void TestStatements::statementGivesTheServersRows()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, expected);
    QFETCH(int, order);

    // An "ERROR:" first row marks the statement as one that must not run; the text after the
    // prefix names the offending column.
    if (!expected.isEmpty() && expected.front().startsWith(QLatin1String("ERROR:"))) {
        // Six is the length of "ERROR:", so "ERROR:PName" yields "PName".
        const QString named = expected.front().mid(6);
        try {
            // Reaching the next line means the statement ran, which fails the row.
            OpenQuery(sql);
            QFAIL("the statement ran, but SQLite would not return the server's rows for it");
        } catch (const DatabaseError &e) {
            // The message must name both the column and "group by", so an error from some other
            // cause still fails; the message is printed on failure.
            QVERIFY2(e.message().contains(named) && e.message().contains(QLatin1String("group by")),
                     qPrintable(e.message()));
        }
        return;
    }

    // From here on a DatabaseError is not caught and fails the row.
    std::unique_ptr<TADOQuery> query = OpenQuery(sql);
    // The field count must match exactly, so extra selected columns fail too.
    QCOMPARE(query->fieldCount(), int(fields.size()));
    for (int f = 0; f < fields.size(); ++f)
        QCOMPARE(query->fieldIndex(fields[f]), f);
    QStringList got;
    for (int r = 0; r < query->recordCount(); ++r) {
        QStringList row;
        for (int f = 0; f < query->fieldCount(); ++f)
            row << query->textAt(r, f);
        got << row.join(u'|');
    }
    // Exact needs the same rows in the same sequence, empty lists included.
    if (order == Exact) {
        QCOMPARE(got, expected);
        return;
    }
    if (order >= 0) {
        // Picks the key column of each row, so rows 2|A and 2|B both give "2"; a missing column
        // gives an empty key.
        auto column = [order](const QStringList &rows) {
            QStringList keys;
            for (const QString &row : rows)
                keys << row.split(u'|').value(order);
            return keys;
        };
        // The key sequence must match even where the full rows tie on it.
        QCOMPARE(column(got), column(expected));
    }
    // Sorting both lists checks the same rows with the same repeats, whatever their order; the key
    // check above already covers ordering when one is given.
    QStringList sortedGot = got, sortedExpected = expected;
    std::sort(sortedGot.begin(), sortedGot.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    QCOMPARE(sortedGot, sortedExpected);
}

// Fails when a DATETIME column is added to or removed from the schema without the rewriter's list
// following it.
void TestStatements::rewriterKnowsEveryDateTimeColumnOfTheSchema()
{
    // IsNull and bound comparisons treat these columns as date-times; the schema must agree.
    static const QRegularExpression declared(QStringLiteral(R"(^\s*(\w+)\s+DATETIME\b)"),
                                             QRegularExpression::MultilineOption);
    QStringList inSchema;
    QRegularExpressionMatchIterator it = declared.globalMatch(testsupport::FixtureDb::librarySchemaSql());
    while (it.hasNext())
        inSchema << it.next().captured(1);
    // Both lists are sorted so only membership, with repeats, is compared and not declaration
    // order.
    inSchema.sort();
    QStringList known = SybaseToSqliteRewriter::dateTimeColumns();
    known.sort();
    QCOMPARE(inSchema, known);
}

QTEST_MAIN(TestStatements)
#include "tst_statements.moc"
