/*
 * Tests the arrears query form against a seven-reader fixture. The exact search by card number and
 * the all-arrears list share one statement builder, SqlLines, which takes either a card number or
 * std::nullopt. Tests check the column set, both statements, the grid rows and the result title
 * with reader count and balance sum. They also check where focus ends up, and that a failed run
 * leaves the earlier results and both buttons usable. As in the other report tests, init loads the
 * fixture and records the error count.
 */
#include "foundation/StatHelper.h"
#include "platform/EventGuard.h"
#include "reports/ufrmBalance.h"
#include "tests/reports/FormTestUtil.h"
#include "tests/support/ReportTestUtil.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

// Reader 4's card number holds a quote, reader 5 has no balance, reader 6's department has no row.
static const char *const Fixture = R"SQL(
insert into C_PatronOrg (Org, DispName, FullName) values (1, '文学院', '文学院'), (2, '理学院', '理学院');
insert into C_Patron (Id, CardNo, PName, Org, Rank, Status, pBalance, Addr) values
  (1, '0001', '张三', 1, 1, 8, -12.5, '中文1班'),
  (2, '0002', '李四', 1, 1, 10, -100, NULL),
  (3, '0003', '王五', 2, 1, 0, 30.75, '物理2班'),
  (4, 'O''Brien', '赵六', 2, 1, 0, -1, NULL),
  (5, '0005', '钱七', 2, 1, 0, NULL, '化学1班'),
  (6, '0006', '孙八', 9, 1, 0, -50, NULL),
  (7, '0007', '周九', 1, 1, 0, 0, NULL);
)SQL";

class TestFrmBalance : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testsupport::TestEnvironment> m_env;
    int m_errorsBefore = 0;

    static std::unique_ptr<TfrmBalance> makeForm() { return testsupport::shownForm<TfrmBalance>(); }
    // Seven columns, position first, cells joined by '|'.
    static QStringList rows(TfrmBalance &form) { return testsupport::gridRows(form, 7); }

private slots:
    void init()
    {
        m_env = testsupport::preparedEnvironment(Fixture);
        m_errorsBefore = DefaultErrorCount();
    }
    void cleanup() { m_env.reset(); }

    void showSetsColumnsAndFocus()
    {
        auto form = makeForm();
        QCOMPARE(form->objectName(), QStringLiteral("TfrmBalance"));
        QCOMPARE(form->windowTitle(), QStringLiteral("欠款查询"));
        QCOMPARE(form->lbl5->text(), QStringLiteral("图书证号:"));
        QCOMPARE(form->lbl1->text(), QStringLiteral("余额：负数为欠款，正数为存款。"));
        QCOMPARE(form->btnSearch->text(), QStringLiteral("精确查询"));
        QCOMPARE(form->btnAll->text(), QStringLiteral("全部欠款"));
        const QStringList captions{"序号", "图书证号", "姓名", "院系", "班级", "余额", "状态"};
        const QList<int> widths{100, 150, 150, 240, 240, 100, 100};
        QCOMPARE(form->vst1->columnCount(), 7);
        for (int c = 0; c < 7; ++c) {
            QCOMPARE(form->vst1->columnCaption(c), captions[c]);
            QCOMPARE(form->vst1->columnWidth(c), widths[c]);
        }
        QCOMPARE(form->focusWidget(), form->edtCardNo);
    }

    // The card text goes in with its quote doubled ('a''b'); std::nullopt swaps that line for
    // pBalance < 0, and both orders sort by balance ascending so the largest debt comes first.
    void statementsAreTheReportsOwn()
    {
        const QString head =
            " select CardNo, PName, DispName, IsNull(Addr,'-') as Addr, pBalance,  Status = ";
        QCOMPARE(TfrmBalance::SqlLines(QStringLiteral("a'b")),
                 (QStringList{head, GetStatusCaseSQL(), " from C_Patron p, C_PatronOrg po ",
                              " where  p.Org = po.Org ", " and CardNo ='a''b'", " order by pBalance asc "}));
        QCOMPARE(TfrmBalance::SqlLines(std::nullopt),
                 (QStringList{head, GetStatusCaseSQL(), " from C_Patron p, C_PatronOrg po ",
                              " where  p.Org = po.Org ", " and p.pBalance < 0 ", " order by pBalance asc "}));
    }

    void blankCardNumberShowsHint_data()
    {
        QTest::addColumn<QString>("card");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks") << "   ";
    }
    // A blank or all-space card number is rejected before any query. Only the condition hint
    // changes, and the result title and grid stay empty. Focus returns to the card field even
    // though btnAll held it.
    void blankCardNumberShowsHint()
    {
        QFETCH(QString, card);
        auto form = makeForm();
        form->edtCardNo->setText(card);
        form->btnAll->setFocus();
        form->btnSearch->click();
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 请输入图书证号！"));
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果"));
        QCOMPARE(form->FResultAdapter->RowCount(), 0);
        QCOMPARE(form->focusWidget(), form->edtCardNo);
        QVERIFY(form->btnSearch->isEnabled());
    }

    // Card text is trimmed before the search, and a positive balance still adds to the sum shown
    // as the arrears total. A search string with quotes is compared as one literal card number and
    // finds nothing.
    void exactSearchFindsTheCard_data()
    {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("summary");
        QTest::newRow("blanks around, deposit")
            << "  0003 " << QStringList{"1|0003|王五|理学院|物理2班|30.75|正常"}
            << "统计结果 - 读者总数: 1    欠款总额: 30.75";
        QTest::newRow("quote in the card") << "O'Brien" << QStringList{"1|O'Brien|赵六|理学院|-|-1.00|正常"}
                                           << "统计结果 - 读者总数: 1    欠款总额: -1.00";
        // A reader without a balance shows an empty cell and adds nothing to the sum.
        QTest::newRow("no balance") << "0005" << QStringList{"1|0005|钱七|理学院|化学1班||正常"}
                                    << "统计结果 - 读者总数: 1    欠款总额: 0.00";
        QTest::newRow("zero balance") << "0007" << QStringList{"1|0007|周九|文学院|-|0.00|正常"}
                                      << "统计结果 - 读者总数: 1    欠款总额: 0.00";
        QTest::newRow("no such card")
            << "9999" << QStringList{} << "统计结果 - 读者总数: 0    欠款总额: 0.00";
        QTest::newRow("injection stays a literal")
            << "' or '1'='1" << QStringList{} << "统计结果 - 读者总数: 0    欠款总额: 0.00";
    }
    // Focus is moved away first so the test shows the search giving it back to the card field.
    void exactSearchFindsTheCard()
    {
        QFETCH(QString, card);
        QFETCH(QStringList, expected);
        QFETCH(QString, summary);
        auto form = makeForm();
        form->edtCardNo->setText(card);
        form->btnAll->setFocus();
        form->btnSearch->click();
        QCOMPARE(DefaultErrorCount(), m_errorsBefore);
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 -  精确查询"));
        QCOMPARE(rows(*form), expected);
        QCOMPARE(form->gbResult->title(), summary);
        QCOMPARE(form->focusWidget(), form->edtCardNo);
        QVERIFY(form->btnSearch->isEnabled() && form->btnAll->isEnabled());
    }

    // Return in the card field starts the same exact search; reader 1's status 8 shows the arrears
    // label.
    void enterInTheEditRunsTheExactSearch()
    {
        auto form = makeForm();
        form->edtCardNo->setText(QStringLiteral("0001"));
        QTest::keyClick(form->edtCardNo, Qt::Key_Return);
        QCOMPARE(rows(*form), QStringList{"1|0001|张三|文学院|中文1班|-12.50|欠款"});
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 -  精确查询"));
    }

    // The negative balances are -12.5, -100, -1 and -50, but reader 6 is lost in the department
    // join. That leaves three rows in ascending order, -100, -12.5, -1, summing to -113.50.
    void allArrearsListsNegativeBalancesMostNegativeFirst()
    {
        auto form = makeForm();
        form->btnAll->click();
        QCOMPARE(DefaultErrorCount(), m_errorsBefore);
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 全部欠款"));
        QCOMPARE(rows(*form), (QStringList{"1|0002|李四|文学院|-|-100.00|超期 & 欠款 ",
                                           "2|0001|张三|文学院|中文1班|-12.50|欠款",
                                           "3|O'Brien|赵六|理学院|-|-1.00|正常"}));
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 读者总数: 3    欠款总额: -113.50"));
        QVERIFY(form->btnSearch->isEnabled() && form->btnAll->isEnabled());
    }

    // Two decimals and no thousands separator; -0.001 rounds to '0.00' without a minus sign, and
    // BalanceValue throws ConversionError on text that is not a number.
    void balanceTextHasTwoDecimalsAndNoGrouping()
    {
        QCOMPARE(TBalanceListForm::BalanceText(-12.5), QStringLiteral("-12.50"));
        QCOMPARE(TBalanceListForm::BalanceText(1234567.891), QStringLiteral("1234567.89"));
        QCOMPARE(TBalanceListForm::BalanceText(-0.001), QStringLiteral("0.00"));
        QCOMPARE(TBalanceListForm::BalanceText(0), QStringLiteral("0.00"));
        QCOMPARE(TBalanceListForm::BalanceValue("-0.25"), -0.25);
        QVERIFY_THROWS_EXCEPTION(ConversionError, TBalanceListForm::BalanceValue("abc"));
    }

    // The second, failing run must leave the three rows and the title from the first run, and
    // enable both buttons.
    void failedRunGivesBothButtonsBack()
    {
        auto form = makeForm();
        form->btnAll->click();
        m_env->removeConfig();
        const int errors = DefaultErrorCount();
        testsupport::pressOnNextMessageBox(QMessageBox::Ok);
        form->btnAll->click();
        QCOMPARE(DefaultErrorCount(), errors + 1);
        QVERIFY(form->btnSearch->isEnabled() && form->btnAll->isEnabled());
        QCOMPARE(form->FResultAdapter->RowCount(), 3);
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 读者总数: 3    欠款总额: -113.50"));
    }

    // With no run yet the grid is empty, so export only shows the no-data hint.
    void exportWithEmptyGridShowsHint()
    {
        auto form = makeForm();
        form->btnExport->click();
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 提示: 没有数据！"));
    }
};

QTEST_MAIN(TestFrmBalance)
#include "tst_frmbalance.moc"
