/*
 * Runs the two ranking reports, top readers and top books, through their shared base type against
 * a fixture loaded afresh for each test. makeForm picks the concrete form by kind and sets January
 * 2015. A click on the ranking button fills the grid, which is read back as '|'-joined rows, and
 * the result panel title gives the summed count. Other tests check captions and widths, the
 * statement lines each form builds from already quoted bounds, that an earlier export hint
 * survives a run, and that a failed run keeps the previous result.
 */
#include "platform/EventGuard.h"
#include "reports/ufrmTopBooks.h"
#include "reports/ufrmTopReaders.h"
#include "tests/reports/FormTestUtil.h"
#include "tests/support/ReportTestUtil.h"

#include <QDateEdit>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

// Records 1 and 2 share a title, record 4 has none, record 9 has no brief record; reader 3's
// department has no row.
static const char *const Fixture = R"SQL(
insert into C_PatronOrg (Org, DispName, FullName) values (1, '文学院', '文学院'), (2, '理学院', '理学院');
insert into C_Patron (Id, CardNo, PName, Org, Rank, Status, Addr) values
  (1, '0001', '张三', 1, 1, 0, '中文1班'), (2, '0002', '李四', 1, 1, 0, NULL),
  (3, '0003', '王五', 9, 1, 0, '无部门'), (4, '0004', '钱七', 2, 1, 0, '物理2班');
insert into B_Brief (CtrlNo, F200) values (1, '红楼梦'), (2, '红楼梦'), (3, '水浒传'), (4, NULL);
insert into C_Loan (Id, CtrlNo, LibId, DateLoan, DateRetu, Org, Rank, LoanWs, RetuWs) values
  (1, 1, 1, '2015-01-02 10:00:00', NULL, 1, 1, 1, NULL),
  (1, 3, 1, '2015-01-03 10:00:00', NULL, 1, 1, 1, NULL),
  (1, 4, 1, '2015-01-04 10:00:00', NULL, 1, 1, 1, NULL),
  (2, 2, 1, '2015-01-05 10:00:00', NULL, 1, 1, 1, NULL),
  (2, 3, 1, '2015-01-31 23:59:59', NULL, 1, 1, 1, NULL),
  (3, 1, 1, '2015-01-06 10:00:00', NULL, 9, 1, 1, NULL),
  (4, 9, 1, '2015-01-08 10:00:00', NULL, 2, 1, 1, NULL),
  (1, 1, 1, '2015-02-01 00:00:00', NULL, 1, 1, 1, NULL),
  (4, 3, 1, '2014-12-31 23:59:59', NULL, 2, 1, 1, NULL);
)SQL";

class TestFrmRankings : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testsupport::TestEnvironment> m_env;
    int m_errorsBefore = 0;

    // Any kind other than "readers" gives the top-books form.
    static std::unique_ptr<TRankingForm> makeForm(const QString &kind)
    {
        std::unique_ptr<TRankingForm> form;
        if (kind == QLatin1String("readers"))
            form = std::make_unique<TfrmTopReaders>();
        else
            form = std::make_unique<TfrmTopBooks>();
        form->show();
        form->deBeginDate->setDate(QDate(2015, 1, 1));
        form->deEndDate->setDate(QDate(2015, 1, 31));
        return form;
    }
    static QStringList rows(TRankingForm &form) { return testsupport::gridRows(form); }

private slots:
    void init()
    {
        m_env = testsupport::preparedEnvironment(Fixture);
        m_errorsBefore = DefaultErrorCount();
    }
    void cleanup() { m_env.reset(); }

    void formsCarryTheirNamesAndColumns_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QList<int>>("widths");
        QTest::newRow("readers") << "readers"
                                 << "TfrmTopReaders"
                                 << "读者借阅排行榜"
                                 << QStringList{"排名", "姓名", "图书证号", "班级", "小计"}
                                 << QList<int>{100, 100, 100, 300, 100};
        QTest::newRow("books") << "books"
                               << "TfrmTopBooks"
                               << "热门图书排行榜" << QStringList{"排名", "题名", "小计"}
                               << QList<int>{100, 880, 100};
    }
    void formsCarryTheirNamesAndColumns()
    {
        QFETCH(QString, kind);
        QFETCH(QString, className);
        QFETCH(QString, caption);
        QFETCH(QStringList, captions);
        QFETCH(QList<int>, widths);
        auto form = makeForm(kind);
        QCOMPARE(form->objectName(), className);
        QCOMPARE(form->windowTitle(), caption);
        QCOMPARE(form->btnTop->text(), QStringLiteral("排行榜"));
        QCOMPARE(form->vst1->columnCount(), captions.size());
        for (int c = 0; c < captions.size(); ++c) {
            QCOMPARE(form->vst1->columnCaption(c), captions[c]);
            QCOMPARE(form->vst1->columnWidth(c), widths[c]);
        }
    }

    // Unlike the loan-history statement, these bounds arrive already quoted and appear split
    // across two lines as given.
    void statementsAreTheReportsOwn()
    {
        TfrmTopReaders readers;
        QCOMPARE(
            readers.SqlLines("'2015-01-01 00:00:00'", "'2015-01-31 23:59:59'"),
            (QStringList{" select PName,CardNo,IsNull(Addr,'-') as Addr, ", " Count(a.Id) as Total ",
                         " from   C_Loan as a,C_Patron as b,C_PatronOrg as c ",
                         " where  a.Id=b.Id  and  b.Org=c.Org ",
                         " and  (DateLoan between '2015-01-01 00:00:00'", " and '2015-01-31 23:59:59')",
                         " group by CardNo,PName,Addr ", " order by Total  desc ", " set rowcount 100 "}));
        TfrmTopBooks books;
        QCOMPARE(books.SqlLines("'2015-01-01 00:00:00'", "'2015-01-31 23:59:59'"),
                 (QStringList{" select convert(nvarchar(255),F200) as F200, ", " Count(a.CtrlNo) as Total ",
                              " from C_Loan as a,B_Brief as b", " where a.CtrlNo=b.CtrlNo ",
                              " and (DateLoan between '2015-01-01 00:00:00'", " and '2015-01-31 23:59:59')",
                              " group by F200", " order by Total  desc", " set rowcount 100"}));
    }

    void rankingListsOneRowPerGroup_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("summary");
        // Each reader is one row however many loans; both bounds belong to the range.
        QTest::newRow("readers") << "readers"
                                 << QStringList{"1|张三|0001|中文1班|3", "2|李四|0002|-|2",
                                                "3|钱七|0004|物理2班|1"}
                                 << "统计结果 - 图书总数: 6";
        // Two records of one title are one row; a record without a title gives an empty title.
        QTest::newRow("books") << "books" << QStringList{"1|红楼梦|3", "2|水浒传|2", "3||1"}
                               << "统计结果 - 借阅总次数: 6";
    }
    // Readers: in January 张三 has 3 loans and 李四 has 2, one of them at 23:59:59 on the end day. 钱七
    // has 1, since this count needs no brief record. 王五 drops out because department 9 has no row,
    // and the 2014-12-31 and 2015-02-01 loans lie outside the range. Books: 红楼梦 sums record 1
    // twice and record 2 once for 3, 水浒传 has 2, record 4 gives 1 with an empty title, and record 9
    // is dropped. Each total is 6.
    void rankingListsOneRowPerGroup()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, expected);
        QFETCH(QString, summary);
        auto form = makeForm(kind);
        form->btnTop->click();
        QCOMPARE(DefaultErrorCount(), m_errorsBefore);
        QCOMPARE(rows(*form), expected);
        QCOMPARE(form->gbResult->title(), summary);
        // The bounds are kept as text joining each date with its time.
        QCOMPARE(form->FBeginTime, QStringLiteral("2015-01-01 00:00:00"));
        QCOMPARE(form->FEndTime, QStringLiteral("2015-01-31 23:59:59"));
        QVERIFY(form->btnTop->isEnabled());
        // A run writes no status line.
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件"));
    }

    void emptyRangeShowsZeroAndKeepsHint()
    {
        auto form = makeForm("readers");
        form->deBeginDate->setDate(QDate(2016, 1, 1));
        form->deEndDate->setDate(QDate(2016, 1, 31));
        // Export before any run sets the no-data hint; the later run writes no status line, so the
        // hint must still be there.
        form->btnExport->click();
        form->btnTop->click();
        QCOMPARE(form->FResultAdapter->RowCount(), 0);
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 图书总数: 0"));
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 提示: 没有数据！"));
    }

    void failedRunGivesTheButtonBack()
    {
        auto form = makeForm("books");
        form->btnTop->click();
        // The first run left 3 rows; with the settings removed the second run fails with one
        // error, and its message box is answered with Ok.
        m_env->removeConfig();
        const int errors = DefaultErrorCount();
        testsupport::pressOnNextMessageBox(QMessageBox::Ok);
        form->btnTop->click();
        QCOMPARE(DefaultErrorCount(), errors + 1);
        QVERIFY(form->btnTop->isEnabled());
        // The earlier rows and summary stay in place after the failure.
        QCOMPARE(form->FResultAdapter->RowCount(), 3);
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 借阅总次数: 6"));
    }
};

QTEST_MAIN(TestFrmRankings)
#include "tst_frmrankings.moc"
