/*
 * Drives the loan-history report form against a small database. Each test gets a fresh environment
 * loaded from the fixture, builds a shown form set to January 2015, clicks the loan or return
 * button and reads the grid back as '|'-joined rows of seven fields. The error count taken in init
 * is the baseline that a clean run must leave unchanged. Other tests check the statement text, an
 * hour preset, an empty range, a second run or an export started while a fill is still going, and
 * a run that fails after the settings are removed.
 */
#include "platform/EventGuard.h"
#include "reports/ufrmLoanHistory.h"
#include "tests/reports/FormTestUtil.h"
#include "tests/support/ReportTestUtil.h"

#include <QComboBox>
#include <QApplication>
#include <QDateEdit>
#include <QFileDialog>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>
#include <QtTest>

// Record 2 has two call numbers; record 9 has no brief record; loan 5 is of a reader that does not exist.
static const char *const Fixture = R"SQL(
insert into C_PatronOrg (Org, DispName, FullName) values (1, '文学院', '文学院');
insert into C_Patron (Id, CardNo, PName, Org, Rank, Status) values (1, '0001', '张三', 1, 1, 0), (2, '0002', '李四', 1, 1, 0);
insert into B_Brief (CtrlNo, F200) values (1, '红楼梦'), (2, '三国演义'), (3, '水浒传');
insert into B_CallNo (CtrlNo, CallNo, CallNoLibId) values (1, 'I242.4', 1), (2, 'I242.3', 1), (2, 'I242.3/2', 1), (3, 'I242.5', 1);
insert into C_Loan (Id, CtrlNo, LibId, DateLoan, DateRetu, Org, Rank, LoanWs, RetuWs) values
  (1, 1, 1, '2015-01-02 10:00:00', '2015-01-20 09:30:00', 1, 1, 1, 1),
  (1, 2, 1, '2015-01-05 00:00:00', NULL, 1, 1, 1, NULL),
  (2, 3, 1, '2014-12-30 08:00:00', '2015-01-03 12:00:00', 1, 1, 1, 1),
  (2, 1, 1, '2015-01-31 23:59:59', '2015-02-01 10:00:00', 1, 1, 1, 1),
  (1, 9, 1, '2015-01-10 10:00:00', NULL, 1, 1, 1, NULL),
  (7, 3, 1, '2015-01-11 10:00:00', NULL, 1, 1, 1, NULL),
  (2, 3, 1, '2015-02-01 00:00:00', NULL, 1, 1, 1, NULL);
)SQL";

class TestFrmLoanHistory : public QObject
{
    Q_OBJECT

private:
    // Rebuilt from the fixture by init and dropped by cleanup, so no test sees another test's data
    // or settings.
    std::unique_ptr<testsupport::TestEnvironment> m_env;
    // Error count at the start of each test; a successful run must leave DefaultErrorCount equal
    // to it.
    int m_errorsBefore = 0;

    // Fixes the range to 2015-01-01 through 2015-01-31 so that results do not follow today's date,
    // which the form's default month does.
    static std::unique_ptr<TfrmLoanHistory> makeForm()
    {
        auto form = std::make_unique<TfrmLoanHistory>();
        form->show();
        form->deBeginDate->setDate(QDate(2015, 1, 1));
        form->deEndDate->setDate(QDate(2015, 1, 31));
        return form;
    }
    // Seven is the grid's column count; in each joined row field 0 is the serial number and field
    // 1 the loan date.
    static QStringList rows(TfrmLoanHistory &form) { return testsupport::gridRows(form, 7); }

private slots:
    void init()
    {
        m_env = testsupport::preparedEnvironment(Fixture);
        m_errorsBefore = DefaultErrorCount();
    }
    void cleanup() { m_env.reset(); }

    // Builds its own form rather than using makeForm so that the default range is still in place:
    // the current month, from 00:00:00 to 23:59:59.
    void showSetsColumnsAndThisMonth()
    {
        auto form = std::make_unique<TfrmLoanHistory>();
        form->show();
        QCOMPARE(form->objectName(), QStringLiteral("TfrmLoanHistory"));
        QCOMPARE(form->windowTitle(), QStringLiteral("借还历史记录"));
        QCOMPARE(form->btnLoan->text(), QStringLiteral("借书历史"));
        QCOMPARE(form->btnRetu->text(), QStringLiteral("还书历史"));
        const QStringList captions{"序号", "借书日期", "还书日期", "图书证号", "姓名", "题名", "索取号"};
        const QList<int> widths{100, 150, 150, 100, 100, 380, 100};
        QCOMPARE(form->vst1->columnCount(), 7);
        for (int c = 0; c < 7; ++c) {
            QCOMPARE(form->vst1->columnCaption(c), captions[c]);
            QCOMPARE(form->vst1->columnWidth(c), widths[c]);
        }
        const QDate today = QDate::currentDate();
        QCOMPARE(form->deBeginDate->date(), QDate(today.year(), today.month(), 1));
        QCOMPARE(form->deEndDate->date(), QDate(today.year(), today.month(), today.daysInMonth()));
        QCOMPARE(form->tpBeginTime->time(), QTime(0, 0, 0));
        QCOMPARE(form->tpEndTime->time(), QTime(23, 59, 59));
        QCOMPARE(form->cbQuickSelectDate->currentText(), QStringLiteral("本月"));
        QCOMPARE(form->cbQuickSelectTime->currentText(), QStringLiteral("一天"));
    }

    // The three head lines are shared by both rows; only the column filtered and sorted on
    // changes, DateLoan for loans and DateRetu for returns.
    void statementsAreTheReportsOwn_data()
    {
        QTest::addColumn<bool>("returns");
        QTest::addColumn<QStringList>("expected");
        const QString head[] = {
            " select distinct DateLoan, IsNull(DateRetu,'') as DateRetu, CardNo, PName, F200, CallNo ",
            " from C_Patron as a , C_Loan as b , B_Brief as c , B_CallNo as d ",
            " where a.ID = b.ID and B.CtrlNo = c.CtrlNo and c.CtrlNo = d.CtrlNo "};
        QTest::newRow("loans") << false
                               << QStringList{head[0], head[1], head[2],
                                              " and  (DateLoan between '2015-01-01 00:00:00' and 'it''s')",
                                              " order by DateLoan desc"};
        QTest::newRow("returns") << true
                                 << QStringList{head[0], head[1], head[2],
                                                " and  (DateRetu between '2015-01-01 00:00:00' and 'it''s')",
                                                " order by DateRetu desc"};
    }
    void statementsAreTheReportsOwn()
    {
        QFETCH(bool, returns);
        QFETCH(QStringList, expected);
        // The begin bound is passed bare and comes back quoted, and the apostrophe in the end
        // bound comes back doubled as 'it''s'.
        QCOMPARE(TfrmLoanHistory::SqlLines(returns, "2015-01-01 00:00:00", "it's"), expected);
    }

    void loanRunListsLoansNewestFirst()
    {
        auto form = makeForm();
        form->btnLoan->click();
        QCOMPARE(DefaultErrorCount(), m_errorsBefore);
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 借书历史"));
        const QStringList got = rows(*form);
        // In January, loans of record 1 (twice) and record 2 fall in range, and record 2 has two
        // call numbers, giving 4 rows. Record 9 drops out because it has no brief record, and
        // reader 7 because there is no such patron. The 2014-12-30 and 2015-02-01 loans lie
        // outside the range.
        QCOMPARE(got.size(), 4);
        // A loan at the end bound is in; midnight shows the date alone; an unreturned loan shows
        // 1900-01-01; a record with two call numbers gives two rows.
        QCOMPARE(got[0], QStringLiteral("1|2015-01-31 23:59:59|2015-02-01 10:00:00|0002|李四|红楼梦|I242.4"));
        // The two record-2 rows share one loan date, so their order is not fixed: the serial field
        // is cut off and the rest compared sorted.
        QStringList twins{got[1].section('|', 1), got[2].section('|', 1)};
        twins.sort();
        QCOMPARE(twins, (QStringList{"2015-01-05|1900-01-01|0001|张三|三国演义|I242.3",
                                     "2015-01-05|1900-01-01|0001|张三|三国演义|I242.3/2"}));
        QCOMPARE(got[3], QStringLiteral("4|2015-01-02 10:00:00|2015-01-20 09:30:00|0001|张三|红楼梦|I242.4"));
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 记录总数: 4"));
        // Both run buttons are enabled again once the run has ended.
        QVERIFY(form->btnLoan->isEnabled() && form->btnRetu->isEnabled());
    }

    void returnRunListsReturnsNewestFirst()
    {
        auto form = makeForm();
        form->btnRetu->click();
        QCOMPARE(DefaultErrorCount(), m_errorsBefore);
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 还书历史"));
        // Returns dated in January are 2015-01-20 and 2015-01-03, newest first; the loan returned
        // on 2015-01-03 dates from 2014 and is still listed, while the 2015-02-01 return is left
        // out.
        QCOMPARE(rows(*form),
                 (QStringList{"1|2015-01-02 10:00:00|2015-01-20 09:30:00|0001|张三|红楼梦|I242.4",
                              "2|2014-12-30 08:00:00|2015-01-03 12:00:00|0002|李四|水浒传|I242.5"}));
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 记录总数: 2"));
    }

    void hourPresetNarrowsTheRange()
    {
        auto form = makeForm();
        form->deBeginDate->setDate(QDate(2015, 1, 2));
        form->deEndDate->setDate(QDate(2015, 1, 2));
        // With begin and end both on 2015-01-02, only record 1's loan at 10:00:00 falls inside
        // that hour.
        form->cbQuickSelectTime->setCurrentIndex(11); // "10点": 10:00:00 to 10:59:59
        form->btnLoan->click();
        QCOMPARE(rows(*form),
                 QStringList{"1|2015-01-02 10:00:00|2015-01-20 09:30:00|0001|张三|红楼梦|I242.4"});
    }

    void emptyRangeShowsZero()
    {
        auto form = makeForm();
        // Begin after end lists nothing, and an export with no rows then puts the no-data hint in
        // the status line.
        form->deBeginDate->setDate(QDate(2016, 1, 1));
        form->deEndDate->setDate(QDate(2015, 1, 1));
        form->btnLoan->click();
        QCOMPARE(form->FResultAdapter->RowCount(), 0);
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 记录总数: 0"));
        form->btnExport->click();
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 提示: 没有数据！"));
    }

    void newerRunDuringAFillWins()
    {
        auto form = makeForm();
        // The posted return click is delivered while the loan run is still filling; the grid must
        // end with the return run's 2 rows.
        QTimer::singleShot(0, form.get(), [&form] { form->btnRetu->click(); });
        form->btnLoan->click();
        QCOMPARE(form->FResultAdapter->RowCount(), 2);
        // 2015-01-03 12:00:00 is a date only the return run lists, so the loan run did not write
        // over the grid after the newer run.
        QCOMPARE(form->FResultAdapter->GetCell(2, 1), QStringLiteral("2015-01-03 12:00:00"));
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 记录总数: 2"));
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 还书历史"));
        QVERIFY(form->btnLoan->isEnabled() && form->btnRetu->isEnabled());
    }

    // Export pressed while a run still fills the grid (rows given, texts not yet) would save blank
    // rows: it is refused with a hint, and works again once the fill has ended. The hint goes with
    // the run: the status line names the run's action again.
    void exportDuringAFillIsRefused()
    {
        auto form = makeForm();
        QString hint;
        int dialogs = 0;
        // Every 20 ms rejects whatever file dialog is modal and counts it, so an export that opens
        // a dialog neither blocks the test nor goes unseen.
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&dialogs] {
            if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                ++dialogs;
                dialog->reject();
            }
        });
        closer.start(20);
        // Runs inside the loan run's fill: both export presses are refused, and the hint is read
        // before the run ends.
        QTimer::singleShot(0, form.get(), [&] {
            form->btnExport->click();
            form->btnExport->click();
            hint = form->gbCondition->title();
        });
        form->btnLoan->click();
        QCOMPARE(hint, QStringLiteral("统计条件 - 提示: 正在统计，请在统计完成后再导出！"));
        // Once the run ends, the status line names its action again in place of the hint.
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 借书历史"));
        QCOMPARE(dialogs, 0);
        QCOMPARE(rows(*form).size(), 4);
        // Field 1 must now hold a loan date, which shows the row texts were written and not only
        // the row count.
        QVERIFY(!rows(*form).first().section(QLatin1Char('|'), 1).isEmpty());
        // With the fill over, export opens the file dialog, which the closer rejects.
        form->btnExport->click();
        QCOMPARE(dialogs, 1);
    }

    void failedRunGivesBothButtonsBack()
    {
        auto form = makeForm();
        form->btnLoan->click();
        // Without the settings the next run fails; the message box it raises is answered with Ok.
        m_env->removeConfig();
        const int errors = DefaultErrorCount();
        testsupport::pressOnNextMessageBox(QMessageBox::Ok);
        form->btnRetu->click();
        QCOMPARE(DefaultErrorCount(), errors + 1);
        QVERIFY(form->btnLoan->isEnabled() && form->btnRetu->isEnabled());
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 还书历史"));
        // The grid and total of the earlier loan run survive the failed run, while the status line
        // already names the return run.
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 记录总数: 4"));
        QCOMPARE(form->FResultAdapter->RowCount(), 4);
    }
};

QTEST_MAIN(TestFrmLoanHistory)
#include "tst_frmloanhistory.moc"
