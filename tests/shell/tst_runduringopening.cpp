// The window while a report's statement runs: events are handled, other forms run, a newer run of
// the form supersedes the older one, closing the window gives the statement up, and closing the
// form's tab leaves the run going.
#include "foundation/ADOHelper.h"
#include "platform/EventGuard.h"
#include "reports/ufrmHadLoan.h"
#include "reports/ufrmLoanHistory.h"
#include "shell/FormFactory.h"
#include "shell/ufrmMain.h"
#include "tests/reports/FormTestUtil.h"
#include "tests/support/ReportTestUtil.h"

#include <QDateEdit>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QtTest>

#include <sqlite3.h>

#include <algorithm>

// B_Brief becomes a view that first counts up to SlowSteps.n: with a large n every statement that
// reads it runs for minutes. The database is in WAL mode, so the test can change n while a
// statement reads.
static const char *const Fixture = R"SQL(
insert into C_PatronOrg (Org, DispName, FullName) values (1, '文学院', '文学院');
insert into C_Patron (Id, CardNo, PName, Org, Rank, Status) values (1, '0001', '张三', 1, 1, 0), (2, '0002', '李四', 1, 1, 0);
insert into B_Brief (CtrlNo, F200) values (1, '红楼梦'), (2, '三国演义');
insert into B_CallNo (CtrlNo, CallNo, CallNoLibId) values (1, 'I242.4', 1), (2, 'I242.3', 1);
insert into C_Loan (Id, CtrlNo, LibId, DateLoan, DateRetu, Org, Rank, LoanWs, RetuWs) values
  (1, 1, 1, '2015-01-02 10:00:00', '2015-01-20 09:30:00', 1, 1, 1, 1),
  (1, 2, 1, '2015-01-05 00:00:00', NULL, 1, 1, 1, NULL),
  (2, 1, 1, '2015-01-07 00:00:00', NULL, 1, 1, 1, NULL);
alter table B_Brief rename to B_BriefData;
create table SlowSteps (n integer not null);
insert into SlowSteps values (4000000000);
create view B_Brief as select * from B_BriefData
  where (with recursive k(i) as (select 1 union all select i + 1 from k where i < (select n from SlowSteps))
         select count(*) from k) > 0;
)SQL";

namespace
{

void setSlowSteps(const QString &path, qint64 n)
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    const QByteArray sql = "update SlowSteps set n = " + QByteArray::number(n);
    const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QCOMPARE(rc, SQLITE_OK);
}

// Runs work once, from the event loop, after ms milliseconds.
void later(int ms, std::function<void()> work)
{
    QTimer::singleShot(ms, [work = std::move(work)] { work(); });
}

} // namespace

class TestRunDuringOpening : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testsupport::TestEnvironment> m_env;
    std::unique_ptr<TfrmMain> m_main;
    TfrmLoanHistory *m_history = nullptr;
    int m_errorsBefore = 0;

    template <class Form>
    Form *dock(const QString &text)
    {
        return qobject_cast<Form *>(m_main->ShowFormInTab(*FindForm(text), m_main->KeptInstance(text)));
    }
    int tabOf(const QString &caption) const
    {
        auto *tabs = m_main->findChild<QTabBar *>(QStringLiteral("chrmtbsMain"));
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) == caption)
                return i;
        }
        return -1;
    }

private slots:
    void init()
    {
        m_env = testsupport::preparedEnvironment(Fixture);
        m_env->db().exec(QStringLiteral("pragma journal_mode = wal;"));
        m_errorsBefore = DefaultErrorCount();
        m_main = std::make_unique<TfrmMain>();
        m_main->show();
        m_history = dock<TfrmLoanHistory>(QStringLiteral("借还历史记录"));
        QVERIFY(m_history);
        m_history->deBeginDate->setDate(QDate(2015, 1, 1));
        m_history->deEndDate->setDate(QDate(2015, 1, 31));
    }
    void cleanup()
    {
        // Every worker has freed its statement and connection.
        QVERIFY(OdbcResultSet::waitForWorkers(10000));
        m_main.reset();
        m_env.reset();
    }

    void closingTheWindowEndsTheRunWhileOthersGoOn()
    {
        auto *hadLoan = dock<TfrmHadLoan>(QStringLiteral("已经借阅过的读者"));
        QVERIFY(hadLoan);
        m_main->ShowFormInTab(*FindForm(QStringLiteral("借还历史记录")), m_history);

        // The window's timers run while the statement does, and are never held up for long: after a
        // few beats of a heartbeat the other form runs and the window is closed, both from inside
        // the wait. A busy machine may delay a beat, never make the window stand still for a second.
        bool buttonHeld = false;
        qint64 longestGap = 0;
        QString otherSummary;
        QElapsedTimer sinceBeat;
        QElapsedTimer sinceClose;
        int beats = 0;
        QTimer heartbeat;
        connect(&heartbeat, &QTimer::timeout, [&] {
            if (sinceBeat.isValid())
                longestGap = std::max(longestGap, sinceBeat.restart());
            else
                sinceBeat.start();
            if (++beats < 10)
                return;
            heartbeat.stop();
            buttonHeld = !m_history->btnLoan->isEnabled() && m_history->btnRetu->isEnabled();
            hadLoan->btnLoan->click();
            otherSummary = hadLoan->gbResult->title();
            sinceClose.start();
            m_main->close();
        });
        heartbeat.start(20);
        m_history->btnLoan->click();
        const qint64 afterClose = sinceClose.elapsed();

        QVERIFY(buttonHeld);
        QVERIFY2(longestGap < 1000, qPrintable(QStringLiteral("%1 ms without a beat").arg(longestGap)));
        QCOMPARE(otherSummary, QStringLiteral("统计结果 - 读者总数: 2"));
        QVERIFY2(sinceClose.isValid() && afterClose < 5000, qPrintable(QString::number(afterClose)));
        QVERIFY(m_history->btnLoan->isEnabled());
        QCOMPARE(m_history->gbCondition->title(), QStringLiteral("统计条件 - 借书历史"));
        QCOMPARE(m_history->gbResult->title(), QStringLiteral("统计结果"));
        QCOMPARE(m_history->FResultAdapter->RowCount(), 0);
        QCOMPARE(DefaultErrorCount(), m_errorsBefore);
    }

    void closingTheTabLeavesTheRunGoing()
    {
        // A lock held on the database keeps the statement waiting until the tab is closed.
        setSlowSteps(m_env->db().path(), 1);
        m_env->db().exec(QStringLiteral("pragma journal_mode = delete;"));
        sqlite3 *locker = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(m_env->db().path()).constData(), &locker,
                                 SQLITE_OPEN_READWRITE, nullptr),
                 SQLITE_OK);
        QCOMPARE(sqlite3_exec(locker, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);

        bool runningAtClose = false;
        QWidget *pageAtClose = nullptr;
        later(0, [&] {
            runningAtClose = !m_history->btnLoan->isEnabled();
            m_main->chrmtbsMainButtonCloseTabClick(tabOf(m_history->Caption()));
            pageAtClose = m_main->findChild<QStackedWidget *>(QStringLiteral("pgcMain"))->currentWidget();
            sqlite3_exec(locker, "commit", nullptr, nullptr, nullptr);
        });
        m_history->btnLoan->click();
        sqlite3_close(locker);

        QVERIFY(runningAtClose);
        QCOMPARE(pageAtClose->objectName(), QStringLiteral("stbsht1"));
        QCOMPARE(tabOf(m_history->Caption()), -1);
        const QString summary = QStringLiteral("统计结果 - 记录总数: 3");
        QCOMPARE(m_history->gbResult->title(), summary);
        QCOMPARE(m_history->FResultAdapter->RowCount(), 3);

        // The leaf clicked again shows the same form with the result of that run.
        m_main->ShowFormInTab(*FindForm(QStringLiteral("借还历史记录")), m_history);
        QVERIFY(tabOf(m_history->Caption()) >= 0);
        QCOMPARE(m_main->findChild<QStackedWidget *>(QStringLiteral("pgcMain"))->currentWidget(),
                 m_history->parentWidget());
        QVERIFY(m_history->isVisible());
        QCOMPARE(m_history->gbCondition->title(), QStringLiteral("统计条件 - 借书历史"));
        QCOMPARE(m_history->gbResult->title(), summary);
        QVERIFY(m_history->btnLoan->isEnabled());
        QCOMPARE(DefaultErrorCount(), m_errorsBefore);
    }

    void newerRunOfTheFormSupersedes()
    {
        QString newerSummary;
        later(300, [&] {
            setSlowSteps(m_env->db().path(), 1);
            m_history->btnRetu->click();
            newerSummary = m_history->gbResult->title();
        });
        QElapsedTimer clock;
        clock.start();
        m_history->btnLoan->click();
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));

        QCOMPARE(newerSummary, QStringLiteral("统计结果 - 记录总数: 1"));
        QCOMPARE(m_history->gbResult->title(), newerSummary);
        QCOMPARE(m_history->gbCondition->title(), QStringLiteral("统计条件 - 还书历史"));
        QCOMPARE(testsupport::gridRows(*m_history, 3),
                 QStringList{QStringLiteral("1|2015-01-02 10:00:00|2015-01-20 09:30:00")});
        QVERIFY(m_history->btnLoan->isEnabled());
        QVERIFY(m_history->btnRetu->isEnabled());
        QCOMPARE(DefaultErrorCount(), m_errorsBefore);
    }

    void aLargeFillIsWhole()
    {
        // More rows than one step of the fill adds.
        setSlowSteps(m_env->db().path(), 1);
        m_env->db().exec(QStringLiteral(
            "insert into C_Loan (Id, CtrlNo, LibId, DateLoan, Org, Rank, LoanWs) "
            "with recursive k(i) as (select 0 union all select i + 1 from k where i < 69999) "
            "select 1, 2, 1, strftime('%Y-%m-%d %H:%M:%S', '2016-01-01', '+' || i || ' minutes'), 1, 1, 1 from k;"));
        m_history->deBeginDate->setDate(QDate(2016, 1, 1));
        m_history->deEndDate->setDate(QDate(2016, 12, 31));
        m_history->btnLoan->click();
        QCOMPARE(m_history->gbResult->title(), QStringLiteral("统计结果 - 记录总数: 70000"));
        QCOMPARE(m_history->FResultAdapter->RowCount(), 70000);
        QCOMPARE(m_history->FResultAdapter->GetCell(0, 69999), QStringLiteral("70000"));
        QCOMPARE(m_history->FResultAdapter->GetCell(1, 69999), QStringLiteral("2016-01-01"));
        QCOMPARE(m_history->FResultAdapter->GetCell(1, 0), QStringLiteral("2016-02-18 14:39:00"));
        QCOMPARE(DefaultErrorCount(), m_errorsBefore);
    }
};

QTEST_MAIN(TestRunDuringOpening)
#include "tst_runduringopening.moc"
