/*
 * Runs every report form twice and compares what the user sees: once through an ODBC source over
 * the SQLite fixture and once through FreeTDS against a TDS test server that reads the same file.
 * Each FormCase names a fresh-form factory, the run buttons to press in order, and the conditions
 * to set first. runForm turns one run into a list of text lines: grid rows, group-box titles and
 * message boxes. initTestCase must run first, because it builds the server and saves both config
 * files. Each test then picks a path by writing one of those files over ConfigFilePath with
 * useConfig, while m_boxCloser records and closes any message box.
 */
#include "foundation/ADOHelper.h"
#include "foundation/IniFile.h"
#include "platform/Errors.h"
#include "reports/ufrmAllReaders.h"
#include "reports/ufrmBalance.h"
#include "reports/ufrmHadLoan.h"
#include "reports/ufrmLoanBookClass.h"
#include "reports/ufrmLoanDate.h"
#include "reports/ufrmLoanDepartment.h"
#include "reports/ufrmLoanDistribute.h"
#include "reports/ufrmLoanHistory.h"
#include "reports/ufrmLoanStation.h"
#include "reports/ufrmNeverLoan.h"
#include "reports/ufrmNowLoan.h"
#include "reports/ufrmTopBooks.h"
#include "reports/ufrmTopReaders.h"
#include "shell/ShellHelper.h"
#include "shell/ufrmKovServer.h"
#include "tests/support/TdsTestServer.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

// The server path end to end: the settings form registers FreeTDS and writes the data source and
// config.ini as a user does, and every report runs through FreeTDS against the test server, which
// answers from the same SQLite fixture that the SQLite path reads. Both paths must show the same.

namespace
{

// Loans in 2015 at both ends of the year and of the day, readers with and without arrears, names,
// classes and titles in Chinese, a reader of no department, one who never borrowed, a record with
// two call numbers. No empty text: the server keeps '' as one blank, so it cannot hold one.
const char *const Fixture = R"SQL(
insert into C_PatronOrg (Org, DispName, FullName) values
  (1, '人文', '人文学院'), (2, '理工', '理工学院'), (3, '人文二', '人文学院');
insert into C_PatronRank (Rank, DispName) values (1, '本科生'), (2, '研究生'), (3, '教师');
insert into P_Station (WsNo, WsName) values (1, '总服务台'), (2, '二楼借还'), (3, '总服务台');
insert into C_Patron (Id, CardNo, PName, Org, Rank, Status, pBalance, Phone, CellPhone, Email, Expire, Addr) values
  (1, '0001', '张三', 1, 1, 0, -12.50, '010-1', '139', 'a@b.cn', '2016-06-30 00:00:00', '中文系一班'),
  (2, '0002', '李四', 2, 1, 0, 0, NULL, NULL, NULL, '2016-06-30 23:59:59.997', NULL),
  (3, '0003', '王五', 1, 2, 1, -0.05, NULL, '13', NULL, NULL, '历史系'),
  (4, '0004', '赵六', 3, 3, 0, 100, '021', '138', 'c@d.cn', '2017-01-01 08:00:00', '物理系'),
  (5, '0005', '钱七', 2, 1, 2, -1000.10, NULL, NULL, NULL, '2015-12-31 23:59:59', NULL),
  (6, '0006', '孙八', 9, 2, 0, NULL, NULL, NULL, NULL, NULL, '无部门'),
  (7, '0007', '周九', 2, 3, 0, 5.5, NULL, NULL, NULL, '2018-01-01 00:00:00', '数学系');
insert into B_Brief (CtrlNo, F200, F01x) values
  (1, '计算机网络', '978-7-111-11111-1'), (2, '数据结构', '9787302222222'), (3, '红楼梦', NULL),
  (4, '史记', '978-7-101-00000-0'), (5, 'Algebra', NULL);
insert into B_CallNo (CtrlNo, CallNo, CallNoLibId) values
  (1, 'I247.5', 1), (2, 'TP312', 1), (3, 'I210', 1), (3, 'K825', 1), (4, NULL, 1), (5, 'O13', 2);
insert into B_Barcode (CtrlNo, Barcode) values (1, 'B001'), (2, 'B002'), (3, 'B003'), (4, 'B004'), (5, 'B005');
insert into C_Loan (Id, CtrlNo, LibId, DateLoan, DateRetu, Org, Rank, LoanWs, RetuWs) values
  (1, 1, 1, '2015-01-01 00:00:00', '2015-03-05 09:30:00', 1, 1, 1, 2),
  (2, 2, 1, '2015-03-10 10:15:00', '2015-03-31 23:59:59', 2, 1, 2, 2),
  (3, 3, 1, '2015-03-10 10:45:00', NULL, 1, 2, 1, NULL),
  (1, 4, 1, '2015-03-31 23:59:59.997', NULL, 3, 2, 3, NULL),
  (2, 5, 1, '2015-02-28 23:59:59', '2015-03-02 08:00:00', 2, 3, 2, 1),
  (3, 1, 1, '2015-04-01 00:00:00', NULL, 1, 1, 9, NULL),
  (4, 1, 1, '2015-03-15 14:00:00', '2015-04-02 10:00:00', 9, 3, NULL, 1),
  (4, 2, 1, '2015-04-20 09:00:00', '2015-04-21 09:00:00', 2, 1, 1, 1),
  (5, 5, 1, '2015-12-31 23:59:59', NULL, 2, 1, 1, NULL),
  (6, 3, 1, '2015-07-01 12:00:00', '2015-07-02 12:00:00', 9, 2, 2, 2);
)SQL";

// User name handed both to the test server and to the settings form; the login test checks that
// the server saw exactly these bytes.
const QByteArray kUser = "kov";

// Flattens a tree into one string per row, with cells joined by '|' in column order, so a row with
// cells 1 and 张三 becomes "1|张三"; an empty tree gives an empty list.
QStringList gridTexts(VirtualStringTree *tree)
{
    QStringList rows;
    for (int r = 0; r < tree->rowCount(); ++r) {
        VirtualNode *node = tree->nodeAt(r);
        QStringList cells;
        for (int c = 0; c < tree->columnCount(); ++c)
            cells << tree->cellText(node, c);
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// One run plan: the buttons are object names looked up at run time, so a name that is not found
// shows up in the output instead of stopping the test.
struct FormCase {
    std::function<std::unique_ptr<TReportForm>()> make;
    QStringList buttons;
    std::function<void(TReportForm &)> prepare; // conditions a user sets before a run
};

// Each call of the returned factory builds a new form, so no run sees results left in a form by an
// earlier run.
template <class Form> std::function<std::unique_ptr<TReportForm>()> maker()
{
    return [] { return std::make_unique<Form>(); };
}

} // namespace

class TestServerPath : public QObject
{
    Q_OBJECT

private:
    // Optional because they are created only after the FreeTDS driver is found in initTestCase; on
    // a skip they stay empty.
    std::optional<testsupport::PrivateOdbc> m_odbc;
    std::optional<testsupport::FixtureDb> m_db;
    std::optional<QTemporaryDir> m_programDir, m_sybaseRoot;
    std::unique_ptr<testsupport::TdsTestServer> m_server;
    // Raw bytes of the two config files; useConfig writes one of them back to switch between the
    // server path and the SQLite path.
    QByteArray m_tdsConfig, m_sqliteConfig;
    // Texts of message boxes closed by m_boxCloser; capture moves them into the output and clears
    // the list, so each box is listed under the button that raised it.
    QStringList m_boxes;
    QTimer m_boxCloser;

    // Ends in a slash because callers append relative names such as "Sybase/ODBC" and
    // "sqlite.ini".
    QString programFolder() const { return m_programDir->path() + QLatin1Char('/'); }

    void useConfig(const QByteArray &config)
    {
        // Truncate, so a shorter config leaves no tail of a longer one behind.
        QFile file(ConfigFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(config);
    }

    // The settings form as a user fills it: install once, then the connection saved.
    void saveWithSettingsForm(const QString &password, int port, const QString &dsn = QStringLiteral("KovLibrary"))
    {
        // The group-box title checked at the end is the only sign here that the form saved the
        // connection.
        TfrmKovServer form;
        form.show();
        auto edit = [&form](const char *name) { return form.findChild<QLineEdit *>(QString::fromLatin1(name)); };
        QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("btnCreateODBC")), Qt::LeftButton);
        edit("edtDataSource")->setText(dsn);
        edit("edtIP")->setText(QStringLiteral("127.0.0.1"));
        edit("edtPort")->setText(QString::number(port));
        edit("edtDBName")->setText(QStringLiteral("library"));
        edit("edtUserID")->setText(QString::fromUtf8(kUser));
        edit("edtPassword")->setText(password);
        QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("btnSave")), Qt::LeftButton);
        QCOMPARE(form.findChild<QGroupBox *>(QStringLiteral("grpSetting"))->title(),
                 QStringLiteral("设置 - 保存成功！"));
    }

    static QList<FormCase> formCases()
    {
        // Covers 2015-01-01 00:00:00 to 2015-12-31 23:59:59, so fixture loans on the edges, such
        // as '2015-01-01 00:00:00' and '2015-12-31 23:59:59', are inside the range.
        auto wholeYear = [](TReportForm &f) {
            f.deBeginDate->setDate(QDate(2015, 1, 1));
            f.tpBeginTime->setTime(QTime(0, 0, 0));
            f.deEndDate->setDate(QDate(2015, 12, 31));
            f.tpEndTime->setTime(QTime(23, 59, 59));
        };
        // Clicks every button whose name starts with btnSelectAll, so all check-lists on the form
        // are ticked whatever they hold.
        auto tickAll = [](TReportForm &f) {
            for (QPushButton *b : f.findChildren<QPushButton *>()) {
                if (b->objectName().startsWith(QLatin1String("btnSelectAll")))
                    b->click();
            }
        };
        // Copies both lambdas, which is what lets the returned list outlive this call.
        auto yearAndAll = [=](TReportForm &f) {
            wholeYear(f);
            tickAll(f);
        };
        auto none = [](TReportForm &) {};
        // Built anew on each call, and the data rows and the test both index into it, so the order
        // must match between calls; TfrmAllReaders appears twice, without and with every list
        // ticked.
        return {
            {maker<TfrmLoanDate>(), {"btnLoan", "btnRetu"}, yearAndAll},
            {maker<TfrmLoanBookClass>(), {"btnLoan", "btnRetu"}, yearAndAll},
            {maker<TfrmLoanStation>(), {"btnLoan", "btnRetu"}, yearAndAll},
            {maker<TfrmLoanDepartment>(), {"btnLoan", "btnRetu", "btnNotReturn"}, yearAndAll},
            {maker<TfrmLoanDistribute>(), {"btnStat"}, tickAll},
            {maker<TfrmLoanHistory>(), {"btnLoan", "btnRetu"}, wholeYear},
            {maker<TfrmTopReaders>(), {"btnTop"}, wholeYear},
            {maker<TfrmTopBooks>(), {"btnTop"}, wholeYear},
            {maker<TfrmAllReaders>(), {"btnStat", "btnDetail"}, none},
            {maker<TfrmAllReaders>(), {"btnStat", "btnDetail"}, tickAll},
            {maker<TfrmBalance>(), {"btnAll", "btnSearch"},
             [](TReportForm &f) { static_cast<TfrmBalance &>(f).edtCardNo->setText(QStringLiteral("0001")); }},
            {maker<TfrmHadLoan>(), {"btnLoan"}, none},
            {maker<TfrmNeverLoan>(), {"btnLoan"}, none},
            {maker<TfrmNowLoan>(), {"btnLoan"}, none},
        };
    }

    // Shows the form (its show handler fills its check-lists), sets the conditions and presses each
    // run button; returns all that the user saw on the way.
    QStringList runForm(const FormCase &c)
    {
        QStringList seen;
        m_boxes.clear();
        std::unique_ptr<TReportForm> form = c.make();
        form->resize(1000, 700);
        form->show();
        // Lets the show handler fill the form's check-lists before the first capture and before
        // prepare ticks them.
        QApplication::processEvents();
        // Adds a header line, then each tree's name and rows, each group box as name and title,
        // then the boxes seen since the last capture.
        auto capture = [&](const QString &when) {
            seen << QStringLiteral("== ") + when;
            for (VirtualStringTree *tree : form->findChildren<VirtualStringTree *>()) {
                seen << QStringLiteral("-- ") + tree->objectName();
                seen << gridTexts(tree);
            }
            for (QGroupBox *box : form->findChildren<QGroupBox *>())
                seen << box->objectName() + QStringLiteral(": ") + box->title();
            seen << m_boxes;
            m_boxes.clear();
        };
        capture(QStringLiteral("shown"));
        c.prepare(*form);
        for (const QString &name : c.buttons) {
            auto *button = form->findChild<QPushButton *>(name);
            // Records the missing name and goes on, so the two paths still compare line by line.
            if (!button) {
                seen << QStringLiteral("no button ") + name;
                continue;
            }
            QTest::mouseClick(button, Qt::LeftButton);
            // A run counts as finished once its button is enabled again; after 30 s a marker line
            // is added and the capture is taken anyway.
            if (!QTest::qWaitFor([button] { return button->isEnabled(); }, 30000))
                seen << QStringLiteral("still running: ") + name;
            QApplication::processEvents();
            capture(name);
        }
        return seen;
    }

private slots:
    void initTestCase()
    {
        // Without the driver the test is skipped; cleanupTestCase then stops a timer that never
        // started and resets an empty server.
        const QString driver = testsupport::freeTdsDriverLibrary();
        if (driver.isEmpty())
            QSKIP("FreeTDS's ODBC driver (tdsodbc) is not installed");
        m_odbc.emplace();
        m_db.emplace();
        m_db->exec(QString::fromUtf8(Fixture));
        m_programDir.emplace();
        m_sybaseRoot.emplace();
        // Points the program at the temporary folders before the settings form saves anything.
        SetProgramFolder(programFolder());
        SetSybaseRoot(m_sybaseRoot->path());

        // The server reads the fixture file and accepts the same user and password that
        // saveWithSettingsForm types in.
        testsupport::TdsTestServer::Options options;
        options.databaseFile = m_db->path();
        options.user = kUser;
        options.password = "secret";
        m_server = std::make_unique<testsupport::TdsTestServer>(options);

        // The program's folder ships FreeTDS's driver in Sybase/ODBC, as the build places it.
        QVERIFY(QDir().mkpath(programFolder() + QStringLiteral("Sybase/ODBC")));
        // The driver is copied under the name libtdsodbc.so in Sybase/ODBC inside the program
        // folder.
        QVERIFY(QFile::copy(driver, programFolder() + QStringLiteral("Sybase/ODBC/libtdsodbc.so")));
        saveWithSettingsForm(QStringLiteral("secret"), m_server->port());
        QFile saved(ConfigFilePath());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        m_tdsConfig = saved.readAll();
        // The saved file must not contain the typed password as plain text.
        QVERIFY2(!m_tdsConfig.contains("secret"), "the password is saved scrambled");

        // The SQLite path also goes through ODBC with DBType sybase_odbc; only the data source,
        // and so the driver, differs from the server path.
        m_odbc->addSqliteDataSource(QStringLiteral("KovSqlite"), m_db->path());
        {
            // Scoped so the ini is saved before it is read back below.
            IniFile ini(programFolder() + QStringLiteral("sqlite.ini"));
            ini.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), QStringLiteral("sybase_odbc"));
            ini.writeString(QStringLiteral("Main"), QStringLiteral("DataSource"), QStringLiteral("KovSqlite"));
            ini.save();
        }
        QFile sqlite(programFolder() + QStringLiteral("sqlite.ini"));
        QVERIFY(sqlite.open(QIODevice::ReadOnly));
        m_sqliteConfig = sqlite.readAll();

        // Any message box a run shows is read and closed, so that both paths can be compared.
        connect(&m_boxCloser, &QTimer::timeout, this, [this] {
            // Every 50 ms the active modal widget is checked; a QMessageBox is recorded as title
            // and text and then closed, so a run that shows one does not wait for a click.
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                m_boxes << QStringLiteral("box: ") + box->windowTitle() + QStringLiteral(": ") + box->text();
                box->close();
            }
        });
        m_boxCloser.start(50);
    }

    void cleanupTestCase()
    {
        // Stops the box closer first, then shuts the server and clears the program and Sybase
        // folders set in initTestCase.
        m_boxCloser.stop();
        m_server.reset();
        SetSybaseRoot(QString());
        SetProgramFolder(QString());
    }

    void everyFormShowsTheSameOnBothPaths_data()
    {
        QTest::addColumn<int>("index");
        const QList<FormCase> cases = formCases();
        for (int i = 0; i < cases.size(); ++i) {
            const auto form = cases[i].make();
            // Row names join index, object name and buttons, as in "0 <objectName>
            // btnLoan,btnRetu"; the form is built only to read its object name.
            QTest::addRow("%d %s %s", i, qPrintable(form->objectName()), qPrintable(cases[i].buttons.join(QLatin1Char(','))))
                << i;
        }
    }
    void everyFormShowsTheSameOnBothPaths()
    {
        QFETCH(int, index);
        const FormCase c = formCases()[index];
        useConfig(m_sqliteConfig);
        const QStringList onSqlite = runForm(c);
        // Counting the server's batches before the server run lets the later check prove that this
        // run, not an earlier one, reached the server.
        const int batchesBefore = int(m_server->batches().size());
        useConfig(m_tdsConfig);
        const QStringList onServer = runForm(c);
        QVERIFY2(m_server->batches().size() > batchesBefore, "the runs went to the test server");
        // The SQLite run may show no message box, so an error raised on both paths cannot pass as
        // a match.
        for (const QString &line : onSqlite)
            QVERIFY2(!line.startsWith(QLatin1String("box:")), qPrintable(line));
        QCOMPARE(onServer, onSqlite);
        // More than four lines means the form produced more than the bare "shown" capture.
        QVERIFY(onSqlite.size() > 4);
    }

    // The error box shows the server's own text, in Chinese as the server sent it in its character
    // set, and every button of the form works again.
    void serverErrorReachesTheErrorBox()
    {
        const QString text = QStringLiteral("C_Loan 未找到。请指定 owner.objectname 或用 sp_help 检查该对象是否存在。");
        useConfig(m_tdsConfig);
        TfrmLoanDate form;
        form.resize(1000, 700);
        form.show();
        form.deBeginDate->setDate(QDate(2015, 1, 1));
        form.deEndDate->setDate(QDate(2015, 12, 31));
        form.btnLoan->click();
        // A first run must succeed, to fix the row count that the failed run has to leave alone.
        QTRY_VERIFY(form.btnLoan->isEnabled());
        const int rows = form.FResultAdapter->RowCount();
        QVERIFY(rows > 0);
        m_boxes.clear();
        // From here the server fails every statement that mentions C_Loan with the given error
        // number and text.
        m_server->failStatementsContaining(QStringLiteral("C_Loan"), 208, text);
        QTest::mouseClick(form.btnRetu, Qt::LeftButton);
        QTRY_COMPARE(m_boxes.size(), 1);
        // Failures are lifted as soon as the box appears, so the next run can succeed.
        m_server->clearFailures();
        QVERIFY2(m_boxes.first().contains(text), qPrintable(m_boxes.first()));
        for (QPushButton *button : form.findChildren<QPushButton *>())
            QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
        // The failed run leaves the earlier rows in place.
        QCOMPARE(form.FResultAdapter->RowCount(), rows);
        QTest::mouseClick(form.btnLoan, Qt::LeftButton);
        QTRY_VERIFY(form.btnLoan->isEnabled());
        QCOMPARE(form.FResultAdapter->RowCount(), rows);
        // Still one box, so the second run raised no new error.
        QCOMPARE(m_boxes.size(), 1);
    }

    // The password typed into the settings form reaches the server byte for byte, also with the
    // characters that connection strings and ini files treat specially.
    void loginCarriesThePasswordSavedByTheForm_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QStringLiteral("secret");
        // Braces and percent signs are characters that connection strings and ini files treat
        // specially.
        QTest::newRow("closing brace and percent") << QStringLiteral("p}w%1");
        QTest::newRow("percent and brace at the ends") << QStringLiteral("%ab}");
        QTest::newRow("blank inside") << QStringLiteral("a b");
    }
    void loginCarriesThePasswordSavedByTheForm()
    {
        QFETCH(QString, password);
        testsupport::TdsTestServer::Options options;
        options.databaseFile = m_db->path();
        options.user = kUser;
        options.password = password.toUtf8();
        testsupport::TdsTestServer server(options);
        // Saves under a separate data source name; the save also rewrites the config file with
        // this server's port, which is why the end of the test writes m_tdsConfig back.
        saveWithSettingsForm(password, server.port(), QStringLiteral("KovLogin"));
        const auto login = [&server] { return server.lastLogin(); };
        QString error, total;
        // OpenQuery connects through the config just saved; a DatabaseError is caught so its
        // message can be shown by the check below.
        try {
            total = OpenQuery(QStringLiteral("select count(*) as Total from C_Loan"))->text(QStringLiteral("Total"));
        } catch (const DatabaseError &e) {
            error = e.message();
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The fixture inserts 10 rows into C_Loan.
        QCOMPARE(total, QStringLiteral("10"));
        QCOMPARE(login().user, kUser);
        QCOMPARE(login().password, password.toUtf8());
        QVERIFY(login().accepted);
        // Restores the shared server's config for the tests that follow.
        useConfig(m_tdsConfig);
    }
};

QTEST_MAIN(TestServerPath)
#include "tst_serverpath.moc"
