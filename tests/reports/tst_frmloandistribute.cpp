/*
 * Tests the loan-distribution form, which counts each reader's unreturned loans for the ticked
 * reader types. The grid gets one row per reader, largest count first. The read-only memo gets a
 * digest with one line per count from 1 up to the largest, saying how many readers hold that many
 * books. Tests check the layout and splitter order, the statement, the hint when no type is
 * ticked, and digests and totals for several tick sets. They also check that a hint or a failed
 * run leaves the grid, memo and titles in place.
 */
#include "platform/EventGuard.h"
#include "reports/ufrmLoanDistribute.h"
#include "tests/reports/FormTestUtil.h"
#include "tests/support/ReportTestUtil.h"

#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QtTest>

// Reader 1 holds five books, readers 2 and 3 two each (reader 2 also returned one), readers 5 and 6
// of type 3 one each; reader 4's department has no row; type 4 has no reader.
static const char *const Fixture = R"SQL(
insert into C_PatronRank (Rank, DispName) values (1, '本科生'), (2, '研究生'), (3, '教师'), (4, '职工');
insert into C_PatronOrg (Org, DispName, FullName) values (1, '文学院', '文学院'), (2, '理学院', '理学院');
insert into C_Patron (Id, CardNo, PName, Org, Rank, Status, Addr) values
  (1, '0001', '张三', 1, 1, 0, '中文1班'), (2, '0002', '李四', 2, 1, 0, NULL),
  (3, '0003', '王五', 1, 2, 0, '研1班'), (4, '0004', '赵六', 9, 1, 0, '无部门'),
  (5, '0005', '钱七', 2, 3, 0, '教工'), (6, '0006', '孙八', 2, 3, 0, '教工');
insert into C_Loan (Id, CtrlNo, LibId, DateLoan, DateRetu, Org, Rank, LoanWs, RetuWs) values
  (1, 1, 1, '2015-01-02 10:00:00', NULL, 1, 1, 1, NULL),
  (1, 2, 1, '2015-01-02 10:00:00', NULL, 1, 1, 1, NULL),
  (1, 3, 1, '2015-01-03 10:00:00', NULL, 1, 1, 1, NULL),
  (1, 4, 1, '2015-01-04 10:00:00', NULL, 1, 1, 1, NULL),
  (1, 5, 1, '2015-01-05 10:00:00', NULL, 1, 1, 1, NULL),
  (2, 1, 1, '2015-02-02 10:00:00', '2015-02-20 10:00:00', 2, 1, 1, 2),
  (2, 6, 1, '2015-02-03 10:00:00', NULL, 2, 1, 1, NULL),
  (2, 7, 1, '2015-02-04 10:00:00', NULL, 2, 1, 1, NULL),
  (3, 8, 1, '2015-03-02 10:00:00', NULL, 1, 2, 1, NULL),
  (3, 9, 1, '2015-03-03 10:00:00', NULL, 1, 2, 1, NULL),
  (4, 5, 1, '2015-03-02 11:00:00', NULL, 9, 1, 1, NULL),
  (5, 2, 1, '2015-04-02 11:00:00', NULL, 2, 3, 1, NULL),
  (5, 3, 1, '2015-04-01 11:00:00', '2015-04-03 11:00:00', 2, 3, 1, 1),
  (6, 4, 1, '2015-04-02 12:00:00', NULL, 2, 3, 1, NULL);
)SQL";

// Builds one expected digest line; the trailing space is part of the form's text and is compared
// exactly.
static QString digestLine(int books, int readers)
{
    return QStringLiteral("借阅了 %1 册图书的有： %2 个读者！ ").arg(books).arg(readers);
}

class TestFrmLoanDistribute : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testsupport::TestEnvironment> m_env;
    int m_errorsBefore = 0;

    static std::unique_ptr<TfrmLoanDistribute> makeForm() { return testsupport::shownForm<TfrmLoanDistribute>(); }
    // This form has only the reader-type list, so ticking always targets vstRank.
    static void tick(TfrmLoanDistribute &form, const QStringList &codes) { testsupport::tickCodes(form.vstRank, codes); }
    static QStringList rows(TfrmLoanDistribute &form) { return testsupport::gridRows(form, 5); }
    // An empty memo gives an empty list instead of the single empty string QString::split would
    // return.
    static QStringList memoLines(TfrmLoanDistribute &form)
    {
        const QString text = form.mmList->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

private slots:
    void init()
    {
        m_env = testsupport::preparedEnvironment(Fixture);
        m_errorsBefore = DefaultErrorCount();
    }
    void cleanup() { m_env.reset(); }

    void layoutCarriesTheFormsNames()
    {
        auto form = makeForm();
        QCOMPARE(form->objectName(), QStringLiteral("TfrmLoanDistribute"));
        QCOMPARE(form->windowTitle(), QStringLiteral("借阅数量分布(未还图书)"));
        QCOMPARE(form->btnStat->text(), QStringLiteral("分布统计"));
        QCOMPARE(form->findChild<QLabel *>("lbl6")->text(), QStringLiteral("读者类型:"));
        QCOMPARE(form->findChild<QPushButton *>("btnSelectAll")->text(), QStringLiteral("全选"));
        QCOMPARE(form->findChild<QPushButton *>("btnInvertSelect")->text(), QStringLiteral("反选"));
        QCOMPARE(form->findChild<QPushButton *>("btnCancelSelectAll")->text(), QStringLiteral("取消全选"));
        // spltr2 parts the panels, spltr1 the memo from the grid.
        QSplitter *inner = form->findChild<QSplitter *>("spltr1");
        QVERIFY(inner && form->findChild<QSplitter *>("spltr2"));
        // The memo must be widget 0 of spltr1 and the grid widget 1.
        QCOMPARE(inner->widget(0), form->mmList);
        QCOMPARE(inner->widget(1), form->vst1);
        QVERIFY(form->mmList->isReadOnly());
        // The type list has its name in column 2 and one row per fixture type, including type 4,
        // which has no readers.
        QCOMPARE(form->vstRank->columnCount(), 3);
        QCOMPARE(form->vstRank->columnCaption(2), QStringLiteral("名称"));
        QCOMPARE(form->vstRank->rowCount(), 4);
        const QStringList captions{"序号", "图书证号", "姓名", "班级", "已借图书"};
        const QList<int> widths{100, 100, 100, 500, 100};
        QCOMPARE(form->vst1->columnCount(), 5);
        for (int c = 0; c < 5; ++c) {
            QCOMPARE(form->vst1->columnCaption(c), captions[c]);
            QCOMPARE(form->vst1->columnWidth(c), widths[c]);
        }
    }

    void statementIsTheReportsOwn()
    {
        // Exact text: counts open loans per card, filters on the reader's own type, and orders by
        // that count descending.
        const QStringList expected{" select CardNo,PName, IsNull(Addr,'-') as Addr, count(*) as Total ",
                                   " from C_Loan as a,C_Patron as b,C_PatronOrg as c",
                                   " where  b.Org=c.Org and DateRetu is null and a.ID=b.ID ",
                                   " and b.Rank in(1,3)",
                                   " group by CardNo,PName,Addr",
                                   " order by Total desc"};
        QCOMPARE(TfrmLoanDistribute::SqlLines("1,3"), expected);
    }

    // A type-1 run first fills the grid, memo and title; cancelling every tick and running again
    // must only set the hint and keep all three.
    void noTickShowsHintAndChangesNothing()
    {
        auto form = makeForm();
        tick(*form, {"1"});
        form->btnStat->click();
        const QStringList before = rows(*form);
        const QString memo = form->mmList->toPlainText();
        const QString summary = form->gbResult->title();
        form->findChild<QPushButton *>("btnCancelSelectAll")->click();
        form->btnStat->click();
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 提示: 请选择读者类型！"));
        QCOMPARE(rows(*form), before);
        QCOMPARE(form->mmList->toPlainText(), memo);
        QCOMPARE(form->gbResult->title(), summary);
        QVERIFY(form->btnStat->isEnabled());
    }

    // Worked open counts: reader 1 holds 5, reader 2 holds 2 of 3, reader 3 holds 2, reader 5
    // holds 1 of 2 and reader 6 holds 1. Reader 4's loan is lost in the department join. Type 1
    // gives 5 + 2 = 7, and the digest runs 1 to 5 with one reader at 2 and one at 5. Adding type 2
    // brings reader 3, so 9 books and two readers at count 2.
    void runListsOneRowPerReaderWithDigest_data()
    {
        QTest::addColumn<QStringList>("ticked");
        QTest::addColumn<QStringList>("expected"); // rows sorted, position cell left out
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QStringList>("digest");
        // Counts with gaps still give a line for every number from 1 to the largest.
        QTest::newRow("one type, gaps")
            << QStringList{"1"} << QStringList{"0001|张三|中文1班|5", "0002|李四|-|2"}
            << "统计结果 - 有借阅的读者总数: 2    未还图书总数: 7"
            << QStringList{digestLine(1, 0), digestLine(2, 1), digestLine(3, 0), digestLine(4, 0),
                           digestLine(5, 1)};
        QTest::newRow("two types") << QStringList{"1", "2"}
                                   << QStringList{"0001|张三|中文1班|5", "0002|李四|-|2", "0003|王五|研1班|2"}
                                   << "统计结果 - 有借阅的读者总数: 3    未还图书总数: 9"
                                   << QStringList{digestLine(1, 0), digestLine(2, 2), digestLine(3, 0),
                                                  digestLine(4, 0), digestLine(5, 1)};
        // Both type-3 readers have one open loan after reader 5's return, so the digest is a
        // single line.
        QTest::newRow("every reader holds one")
            << QStringList{"3"} << QStringList{"0005|钱七|教工|1", "0006|孙八|教工|1"}
            << "统计结果 - 有借阅的读者总数: 2    未还图书总数: 2" << QStringList{digestLine(1, 2)};
        // Type 4 has no loans, which leaves the grid and the digest empty.
        QTest::newRow("no loans") << QStringList{"4"} << QStringList{}
                                  << "统计结果 - 有借阅的读者总数: 0    未还图书总数: 0" << QStringList{};
    }
    // The memo is preset so the test shows that a run replaces it, or clears it when nothing
    // matches.
    void runListsOneRowPerReaderWithDigest()
    {
        QFETCH(QStringList, ticked);
        QFETCH(QStringList, expected);
        QFETCH(QString, summary);
        QFETCH(QStringList, digest);
        auto form = makeForm();
        form->mmList->setPlainText("old digest");
        tick(*form, ticked);
        form->btnStat->click();
        QCOMPARE(DefaultErrorCount(), m_errorsBefore);
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 分布统计"));
        QVERIFY(form->btnStat->isEnabled());
        QStringList got;
        // Position cells must run 1, 2, 3 in display order; the rest of each row is kept for the
        // set comparison.
        for (int r = 0; r < form->FResultAdapter->RowCount(); ++r) {
            QCOMPARE(form->FResultAdapter->GetCell(0, r), QString::number(r + 1));
            got << rows(*form)[r].section(QLatin1Char('|'), 1);
        }
        // Largest count first; equal counts come in the server's order, so compare them as a set.
        for (int r = 1; r < form->FResultAdapter->RowCount(); ++r)
            QVERIFY(form->FResultAdapter->GetCell(4, r - 1).toInt() >=
                    form->FResultAdapter->GetCell(4, r).toInt());
        std::sort(got.begin(), got.end());
        QCOMPARE(got, expected);
        QCOMPARE(form->gbResult->title(), summary);
        QCOMPARE(memoLines(*form), digest);
    }

    void tickButtonsDriveTheCondition()
    {
        auto form = makeForm();
        form->findChild<QPushButton *>("btnSelectAll")->click();
        form->btnStat->click();
        // Select-all takes readers 1, 2, 3, 5 and 6, with 5 + 2 + 2 + 1 + 1 = 11 books.
        QCOMPARE(form->FResultAdapter->RowCount(), 5);
        QCOMPARE(form->gbResult->title(),
                 QStringLiteral("统计结果 - 有借阅的读者总数: 5    未还图书总数: 11"));
        // Invert with types 1, 2 and 3 ticked leaves type 4 alone: no loans.
        form->findChild<QPushButton *>("btnCancelSelectAll")->click();
        tick(*form, {"1", "2", "3"});
        form->findChild<QPushButton *>("btnInvertSelect")->click();
        form->btnStat->click();
        QCOMPARE(form->FResultAdapter->RowCount(), 0);
        QCOMPARE(form->mmList->toPlainText(), QString());
    }

    void emptyCodeCellStaysOutOfTheInList()
    {
        auto form = makeForm();
        // A type whose code cell is empty must not put "in(1,,3)" into the statement.
        for (int r = 0; r < form->vstRank->rowCount(); ++r) {
            VirtualNode *node = form->vstRank->nodeAt(r);
            // Rows are found by their code text, since the type list's row order is not relied on
            // here.
            if (form->vstRank->cellText(node, 1) == QLatin1String("2"))
                form->vstRank->setCellText(node, 1, QString());
        }
        form->findChild<QPushButton *>("btnSelectAll")->click();
        const int errors = DefaultErrorCount();
        form->btnStat->click();
        QCOMPARE(DefaultErrorCount(), errors);
        // Blanking type 2's code leaves reader 3 out, giving four readers and 5 + 2 + 1 + 1 = 9
        // books, with no error from the statement.
        QCOMPARE(form->gbResult->title(),
                 QStringLiteral("统计结果 - 有借阅的读者总数: 4    未还图书总数: 9"));
    }

    // After a type-1 run, the failing second run must count one error and leave the memo, both
    // titles and the two rows unchanged.
    void failedRunGivesTheButtonBackAndKeepsTheDigest()
    {
        auto form = makeForm();
        tick(*form, {"1"});
        form->btnStat->click();
        const QString memo = form->mmList->toPlainText();
        const QString summary = form->gbResult->title();
        QVERIFY(!memo.isEmpty());
        m_env->removeConfig();
        const int errors = DefaultErrorCount();
        testsupport::pressOnNextMessageBox(QMessageBox::Ok);
        form->btnStat->click();
        QCOMPARE(DefaultErrorCount(), errors + 1);
        QVERIFY(form->btnStat->isEnabled());
        QCOMPARE(form->mmList->toPlainText(), memo);
        QCOMPARE(form->gbResult->title(), summary);
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 分布统计"));
        QCOMPARE(form->FResultAdapter->RowCount(), 2);
    }

    void unreadableTypesLeaveAnEmptyListAndTheHint()
    {
        m_env->removeConfig();
        const int errors = DefaultErrorCount();
        testsupport::pressOnNextMessageBox(QMessageBox::Ok);
        auto form = makeForm();
        // Polls because the fill error is reported while the form is being shown.
        QTRY_COMPARE(DefaultErrorCount(), errors + 1);
        QCOMPARE(form->vstRank->rowCount(), 0);
        // The type list stayed empty, so select-all ticks nothing and the run stops at the hint.
        form->findChild<QPushButton *>("btnSelectAll")->click();
        form->btnStat->click();
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 提示: 请选择读者类型！"));
        QVERIFY(form->btnStat->isEnabled());
    }

    // No run yet, so the grid is empty and export only shows the no-data hint.
    void exportWithEmptyGridShowsHint()
    {
        auto form = makeForm();
        form->btnExport->click();
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 提示: 没有数据！"));
    }
};

// QTEST_MAIN supplies main; the moc include serves the Q_OBJECT class declared in this file.
QTEST_MAIN(TestFrmLoanDistribute)
#include "tst_frmloandistribute.moc"
