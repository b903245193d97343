/*
 * Checks three reader-count forms that share one base type: readers who have loaned, readers who
 * never loaned, and readers with a loan out now. Each shows, per department name, the number of
 * readers and their share of the total. Each test builds its own environment, loads the fixture
 * when it needs data and writes the settings before making the form. The grid is read back as four
 * '|'-joined fields: serial number, department, count and share.
 */
#include "platform/EventGuard.h"
#include "reports/ufrmHadLoan.h"
#include "reports/ufrmNeverLoan.h"
#include "reports/ufrmNowLoan.h"
#include "tests/reports/FormTestUtil.h"
#include "tests/support/TestSupport.h"

#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

// Departments 1 and 3 share a display name; readers of department 9 have no department row.
static const char *const Fixture = R"SQL(
insert into C_PatronOrg (Org, DispName, FullName) values (1, '文学院', '文学院全称'), (2, '理学院', '理学院全称'), (3, '文学院', '文学院分院');
insert into C_Patron (Id, CardNo, PName, Org, Rank, Status) values
  (1, '0001', '张三', 1, 1, 0), (2, '0002', '李四', 2, 1, 0), (3, '0003', '王五', 3, 1, 0),
  (4, '0004', '赵六', 9, 1, 0), (5, '0005', '钱七', 1, 1, 0), (6, '0006', '孙八', 2, 1, 0);
insert into C_Loan (Id, CtrlNo, LibId, DateLoan, DateRetu, Org, Rank, LoanWs, RetuWs) values
  (1, 1, 1, '2015-01-02 10:00:00', '2015-01-20 10:00:00', 1, 1, 1, 1),
  (1, 2, 1, '2015-01-03 10:00:00', NULL, 1, 1, 1, NULL),
  (1, 3, 1, '2015-01-04 10:00:00', NULL, 1, 1, 1, NULL),
  (2, 1, 1, '2015-02-02 10:00:00', '2015-02-20 10:00:00', 2, 1, 1, 2),
  (3, 4, 1, '2015-03-02 10:00:00', NULL, 3, 1, 1, NULL),
  (4, 5, 1, '2015-03-02 11:00:00', NULL, 9, 1, 1, NULL);
)SQL";

class TestFrmReaderCount : public QObject
{
    Q_OBJECT

private:
    // Any kind other than "had" or "never" gives the current-loans form.
    static std::unique_ptr<TReaderCountForm> makeForm(const QString &kind)
    {
        std::unique_ptr<TReaderCountForm> form;
        if (kind == QLatin1String("had"))
            form = std::make_unique<TfrmHadLoan>();
        else if (kind == QLatin1String("never"))
            form = std::make_unique<TfrmNeverLoan>();
        else
            form = std::make_unique<TfrmNowLoan>();
        form->show();
        return form;
    }
    static QStringList rows(TReaderCountForm &form) { return testsupport::gridRows(form, 4); }

private slots:
    void countsReadersPerDepartmentName_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("countCaption");
        // A reader counts once however many loans; a reader without a department row counts nowhere.
        QTest::newRow("had loaned") << "had" << QStringList{"1|文学院|2|66.67%", "2|理学院|1|33.33%"}
                                    << "统计结果 - 读者总数: 3" << "已经借阅过的读者人数";
        QTest::newRow("never loaned") << "never" << QStringList{"1|文学院|1|50.00%", "2|理学院|1|50.00%"}
                                      << "统计结果 - 读者总数: 2" << "从未借阅过的读者人数";
        QTest::newRow("on loan now") << "now" << QStringList{"1|文学院|2|100.00%"} << "统计结果 - 读者总数: 2"
                                     << "当前有借阅的读者人数";
    }
    // Had loaned: readers 1 and 3 belong to departments 1 and 3, both shown as 文学院, so that name
    // counts 2 and 理学院 counts reader 2. Reader 4 of department 9 counts nowhere, so the total is 3
    // and the shares are 2/3 = 66.67% and 1/3 = 33.33%. Now on loan: reader 1 has two loans out
    // but counts once, and with reader 3 that gives 文学院 2 of 2, while reader 2 has returned
    // everything.
    void countsReadersPerDepartmentName()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, expected);
        QFETCH(QString, summary);
        QFETCH(QString, countCaption);
        testsupport::TestEnvironment env;
        env.db().exec(QString::fromUtf8(Fixture));
        env.writeConfig();
        auto form = makeForm(kind);
        QCOMPARE(form->vst1->columnCaption(2), countCaption);
        form->btnLoan->click();
        QCOMPARE(DefaultErrorCount(), 0);
        QStringList got = rows(*form);
        // Equal counts come in the server's order; compare them as a set.
        if (kind == QLatin1String("never")) {
            std::sort(got.begin(), got.end());
            QCOMPARE(got.size(), 2);
            QVERIFY(got[0].endsWith("|1|50.00%") && got[1].endsWith("|1|50.00%"));
        } else {
            QCOMPARE(got, expected);
        }
        QCOMPARE(form->gbResult->title(), summary);
        QVERIFY(form->btnLoan->isEnabled());
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件"));
    }

    void emptyDatabaseShowsZeroTotal()
    {
        testsupport::TestEnvironment env;
        env.writeConfig();
        auto form = makeForm("had");
        form->btnLoan->click();
        QCOMPARE(form->FResultAdapter->RowCount(), 0);
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 读者总数: 0"));
        // Export after a run that produced no rows sets the no-data hint.
        form->btnExport->click();
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 提示: 没有数据！"));
    }

    void failedOpenLeavesButtonUsableAndGridAsItWas()
    {
        testsupport::TestEnvironment env;
        env.db().exec(QString::fromUtf8(Fixture));
        env.writeConfig();
        auto form = makeForm("had");
        form->btnLoan->click();
        QCOMPARE(form->FResultAdapter->RowCount(), 2);
        // Removing the settings makes the next click fail; its message box is answered with Ok,
        // and the first run's 2 rows and total of 3 must remain.
        env.removeConfig();
        const int errorsBefore = DefaultErrorCount();
        testsupport::pressOnNextMessageBox(QMessageBox::Ok);
        form->btnLoan->click();
        QCOMPARE(DefaultErrorCount(), errorsBefore + 1);
        QVERIFY(form->btnLoan->isEnabled());
        QCOMPARE(form->FResultAdapter->RowCount(), 2);
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 读者总数: 3"));
    }

    void zeroSumWritesZeroShare()
    {
        // A zero sum gives 0.00%, and 1 of 3 is rounded to two decimals as 33.33%.
        QCOMPARE(TestablePercent::text(0, 0), QStringLiteral("0.00%"));
        QCOMPARE(TestablePercent::text(1, 3), QStringLiteral("33.33%"));
        QCOMPARE(TestablePercent::text(5, 5), QStringLiteral("100.00%"));
    }

private:
    // Subclass that only exposes PercentText, which the test cannot call through the form type
    // directly.
    struct TestablePercent : TReaderCountForm {
        static QString text(qint64 c, qint64 s) { return PercentText(c, s); }
    };
};

QTEST_MAIN(TestFrmReaderCount)
#include "tst_frmreadercount.moc"
