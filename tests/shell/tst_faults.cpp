/*
 * Provokes real faults in the loan report and the two list forms and checks that each one ends in
 * exactly one error box, with the form still usable. A test builds a testsupport::TestEnvironment,
 * loads Fixture and gets a first result through formWithResult. It then breaks one thing: the
 * odbc.ini entry, the database file, config.ini, PATH, the export target or the imported file.
 * Next it clicks the button while a BoxAnswerer dismisses the boxes, and compares rows, labels and
 * buttons before and after. nextRunWorks then names the working source again and reruns, so no
 * fault may leave lasting state behind. initTestCase must run first: it fixes the connect bound in
 * the environment and writes the workbooks in m_files that the import tests read.
 */
#include "foundation/ADOHelper.h"
#include "foundation/IniFile.h"
#include "platform/EventGuard.h"
#include "reports/ufrmBarcodeQueryBook.h"
#include "reports/ufrmHadLoan.h"
#include "reports/ufrmNoCollection.h"
#include "tests/support/TdsTestServer.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

// Each fault is made for real (a server that is not there or never answers, a missing file or
// driver, a broken config.ini, no spreadsheet application, a folder that cannot be written, a file
// that is no workbook) and must end in a message box with a message, the buttons usable again, the
// rows on screen kept, and the next ordinary run working.

static const char *const Fixture = R"SQL(
insert into C_PatronOrg (Org, DispName, FullName) values (1, '文学院', '文学院全称'), (2, '理学院', '理学院全称');
insert into C_Patron (Id, CardNo, PName, Org, Rank, Status) values
  (1, '0001', '张三', 1, 1, 0), (2, '0002', '李四', 2, 1, 0), (3, '0003', '王五', 1, 1, 0);
insert into C_Loan (Id, CtrlNo, LibId, DateLoan, DateRetu, Org, Rank, LoanWs, RetuWs) values
  (1, 1, 1, '2015-01-02 10:00:00', NULL, 1, 1, 1, NULL),
  (2, 1, 1, '2015-02-02 10:00:00', '2015-02-20 10:00:00', 2, 1, 1, 2),
  (3, 4, 1, '2015-03-02 10:00:00', NULL, 1, 1, 1, NULL);
insert into B_Brief (CtrlNo, F200, F01x) values (1, '计算机网络', '978-7-111-11111-1');
insert into B_CallNo (CtrlNo, CallNo, CallNoLibId) values (1, 'TP393/1', 1);
insert into B_Barcode (CtrlNo, Barcode) values (1, 'B001');
)SQL";

// The bound on opening a connection: shortened to 3 s for the test unless KOV_CONNECT_TIMEOUT_SECONDS
// already names one (the program's default is 30 s).
static int ConnectBoundSeconds = 3;

namespace
{

// Opening in Append mode creates the file if it is missing. The QFile closes, and so flushes, when
// it leaves scope. A failed QVERIFY only returns from this helper and marks the test failed; the
// caller goes on.
void appendFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    file.write(text);
}

// config.ini naming a data source, as the settings form writes it.
void writeConfigFor(const QString &programFolder, const QString &dsn)
{
    // programFolder must end with a separator, because config.ini is appended to it directly. The
    // password is stored in the form EncryptStr gives under ScrambleKey(), as the working config
    // has it.
    IniFile ini(programFolder + QStringLiteral("config.ini"));
    ini.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), QStringLiteral("sybase_odbc"));
    ini.writeString(QStringLiteral("Main"), QStringLiteral("DataSource"), dsn);
    ini.writeString(QStringLiteral("sybase_odbc"), QStringLiteral("UserID"), QStringLiteral("sa"));
    ini.writeString(QStringLiteral("sybase_odbc"), QStringLiteral("Password"),
                    EncryptStr(QStringLiteral("pw"), ScrambleKey()));
    ini.save();
}

// Answers every message box that appears while it lives with its OK (or only) button, from a timer
// of the event loop that the box runs, noting the texts and when the first one appeared.
class BoxAnswerer
{
public:
    // A message box blocks inside its own event loop while the click that raised it is still
    // running, so only a timer can reach it. It is polled every 20 ms. Without a clock, the first
    // box records 0 as its time.
    explicit BoxAnswerer(const QElapsedTimer *clock = nullptr) : m_clock(clock)
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // Anything that is not a visible QMessageBox, such as a file dialog, is left alone, so
            // this can run beside the timer in importFile.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            if (texts.isEmpty())
                firstAtMs = m_clock ? m_clock->elapsed() : 0;
            texts << box->text();
            // A box without an OK button is rejected, as Escape would do.
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        });
        m_timer.start();
    }
    // With exactly one box this equals that box's text, which is what runExpectingError compares
    // with LastDefaultError.
    QString text() const { return texts.join(QLatin1Char('\n')); }

    QStringList texts;
    // Stays -1 when no box appeared while the answerer lived.
    qint64 firstAtMs = -1;

private:
    const QElapsedTimer *m_clock;
    // Destroying the answerer destroys and so stops this timer; boxes shown after its scope ends
    // are not answered.
    QTimer m_timer;
};

// One string per grid row, made of the first `columns` cells joined with '|'. GetCell takes the
// column first and then the row. The fixture's first row gives "1|文学院|2|66.67%".
QStringList gridRows(const TReportForm &form, int columns)
{
    QStringList out;
    for (int r = 0; r < form.FResultAdapter->RowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < columns; ++c)
            cells << form.FResultAdapter->GetCell(c, r);
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// The fixture's counts for the two orgs are 2 and 1 out of 3, which is where 66.67% and 33.33%
// come from.
const QStringList HadLoanRows{QStringLiteral("1|文学院|2|66.67%"), QStringLiteral("2|理学院|1|33.33%")};

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private:
    // Holds the workbooks written once in initTestCase and the files the single tests add. It is
    // shared by every test.
    QTemporaryDir m_files;
    QString file(const QString &name) const { return m_files.filePath(name); }

    // A report form that has shown a result of the fixture, ready for the fault.
    std::unique_ptr<TfrmHadLoan> formWithResult(testsupport::TestEnvironment &env)
    {
        // btnLoan->click() runs the whole query before it returns, so the rows can be read
        // straight after it. QCOMPARE cannot be used here, because it returns void on failure from
        // a function that returns a pointer. A mismatch therefore only warns, and every caller
        // compares the rows itself.
        env.db().exec(QString::fromUtf8(Fixture));
        env.writeConfig();
        auto form = std::make_unique<TfrmHadLoan>();
        form->show();
        form->btnLoan->click();
        if (gridRows(*form, 4) != HadLoanRows)
            qWarning("The fixture run gave %s", qPrintable(gridRows(*form, 4).join(u';')));
        return form;
    }

    // Clicks btnLoan expecting the fault's message in the default error display; returns the time from
    // the click to the message box. Checks that the rows stay and the button is given back.
    qint64 runExpectingError(TfrmHadLoan &form, QString *message)
    {
        // The rows, the result title and the error count are taken before the click, so the fault
        // is shown to change none of them but the count.
        const QStringList before = gridRows(form, 4);
        const QString summary = form.gbResult->title();
        const int errors = DefaultErrorCount();
        QElapsedTimer clock;
        BoxAnswerer boxes(&clock);
        clock.start();
        form.btnLoan->click();
        // The checks run in a lambda because QCOMPARE can only return from a void function. On a
        // failure the message and time are still handed back to the caller.
        [&] {
            // One more default error and one box whose text equals it proves that the box came
            // from the default error display and that no second box followed.
            QCOMPARE(DefaultErrorCount(), errors + 1);
            QCOMPARE(boxes.texts.size(), 1);
            QCOMPARE(boxes.text(), LastDefaultError());
            QVERIFY2(!boxes.text().trimmed().isEmpty(), "the message box says what went wrong");
            QVERIFY(form.btnLoan->isEnabled());
            QVERIFY(form.btnExport->isEnabled());
            QCOMPARE(gridRows(form, 4), before);
            QCOMPARE(form.gbResult->title(), summary);
        }();
        *message = boxes.text();
        // Time from the click to the first box, or -1 if none appeared.
        return boxes.firstAtMs;
    }

    // After the fault, with the working data source named again, the same button runs as before.
    void nextRunWorks(testsupport::TestEnvironment &env, TfrmHadLoan &form)
    {
        // writeConfig names the working data source again. The title's count of 3 is the fixture's
        // three patrons, and an unchanged error count means the run raised no box.
        env.writeConfig();
        const int errors = DefaultErrorCount();
        form.btnLoan->click();
        QCOMPARE(DefaultErrorCount(), errors);
        QCOMPARE(gridRows(form, 4), HadLoanRows);
        QCOMPARE(form.gbResult->title(), QStringLiteral("统计结果 - 读者总数: 3"));
    }

    // Imports a file into a list form through its own dialog and button. The dialog is answered for
    // as long as it stays open, so a slow first showing of the folder cannot leave it waiting.
    void importFile(TExcelListForm &form, const QString &path)
    {
        // The timer lives on this stack frame. The click below blocks in the dialog's exec, and
        // the timer's 100 ms polls answer the dialog from that loop. The import runs inside the
        // click before it returns, and leaving the function stops the timer.
        QTimer answer;
        answer.setInterval(100);
        QObject::connect(&answer, &QTimer::timeout, [path] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            // As a user would: the filter that shows the file first (the dialog preselects .xlsx).
            for (const QString &filter : dialog->nameFilters()) {
                // For zero.xlsx the suffix gives "*.xlsx)", which matches a filter that ends in
                // that pattern. Each matching filter is selected in turn, so the last match wins.
                if (filter.contains(QStringLiteral("*.") + QFileInfo(path).suffix() + QLatin1Char(')')))
                    dialog->selectNameFilter(filter);
            }
            // Typed into the name field as a user would: selectFile leaves a focused field alone.
            if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                name->setText(path);
            else
                dialog->selectFile(path);
            // A direct call accepts the dialog at once, inside this timeout, instead of queuing
            // the call behind the dialog's loop.
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        });
        answer.start();
        form.btnImportToSG->click();
    }

    // soffice is given its own profile under m_files, so it does not use or lock a profile of the
    // user running the tests. UserInstallation takes a file URL, hence fromLocalFile. The files
    // are written into m_files under the source names with the new extension.
    void convertWithSoffice(const QString &format, const QStringList &sources)
    {
        QProcess soffice;
        soffice.setProgram(QStringLiteral("soffice"));
        soffice.setArguments(QStringList{QStringLiteral("-env:UserInstallation=") +
                                             QUrl::fromLocalFile(file(QStringLiteral("profile"))).toString(),
                                         QStringLiteral("--headless"), QStringLiteral("--convert-to"), format,
                                         QStringLiteral("--outdir"), m_files.path()} +
                             sources);
        soffice.start();
        // The wait has no time limit. The check fails only if soffice cannot be started or does
        // not finish normally; whether the output exists is checked by the caller.
        QVERIFY(soffice.waitForFinished(-1));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        // The variable is honoured only when it is set and positive; an unset variable or "0"
        // leaves 3. The chosen value is written back so the program under test reads the same
        // bound.
        bool given = false;
        const int bound = qEnvironmentVariableIntValue("KOV_CONNECT_TIMEOUT_SECONDS", &given);
        if (given && bound > 0)
            ConnectBoundSeconds = bound;
        qputenv("KOV_CONNECT_TIMEOUT_SECONDS", QByteArray::number(ConnectBoundSeconds));

        // Workbooks written by the spreadsheet application: one with a list, one with no cell at all.
        const QString sheetHead = QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
            "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
            "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\" "
            "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">"
            "<office:body><office:spreadsheet><table:table table:name=\"Sheet1\">");
        const QString sheetTail =
            QStringLiteral("</table:table></office:spreadsheet></office:body></office:document>");
        // Every cell gets a row of its own, so list.fods has one column holding a header and two
        // values.
        auto cell = [](const QString &text) {
            return QStringLiteral("<table:table-row><table:table-cell office:value-type=\"string\"><text:p>%1"
                                  "</text:p></table:table-cell></table:table-row>")
                .arg(text);
        };
        const QList<std::pair<QString, QString>> sheets{
            {QStringLiteral("list.fods"), sheetHead + cell(QStringLiteral("登录号")) +
                                              cell(QStringLiteral("B001")) +
                                              cell(QStringLiteral("978-7-111-11111-1")) + sheetTail},
            {QStringLiteral("empty.fods"),
             sheetHead + QStringLiteral("<table:table-row><table:table-cell/></table:table-row>") +
                 sheetTail}};
        // The .fods text is written out and then converted, so both .xls files come from the
        // spreadsheet application itself.
        for (const auto &[name, xml] : sheets) {
            QFile out(file(name));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(xml.toUtf8());
        }
        convertWithSoffice(QStringLiteral("xls"),
                           {file(QStringLiteral("list.fods")), file(QStringLiteral("empty.fods"))});
        QVERIFY(QFile::exists(file(QStringLiteral("list.xls"))));
        QVERIFY(QFile::exists(file(QStringLiteral("empty.xls"))));

        // Files that only look like workbooks: random bytes, and nothing at all.
        QFile garbage(file(QStringLiteral("garbage.xls")));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        QByteArray bytes;
        // The bytes follow a fixed formula, so every run gets the same file: i = 0 gives 13 and i
        // = 1 gives 151.
        for (int i = 0; i < 4096; ++i)
            bytes += char((i * 7919 + 13) % 251);
        garbage.write(bytes);
        garbage.close();
        // Opened for writing and closed at once, this leaves a file of zero bytes.
        QFile zero(file(QStringLiteral("zero.xlsx")));
        QVERIFY(zero.open(QIODevice::WriteOnly));
        zero.close();
    }

    void serverThatDoesNotAnswerFailsWithinBound_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::newRow("closed port of a stopped server") << false;
        QTest::newRow("server that accepts and never speaks") << true;
    }
    void serverThatDoesNotAnswerFailsWithinBound()
    {
        QFETCH(bool, listening);
        // The test server is reached through FreeTDS, so without its ODBC driver neither case can
        // be built.
        const QString driver = testsupport::freeTdsDriverLibrary();
        if (driver.isEmpty())
            QSKIP("FreeTDS's ODBC driver (tdsodbc) is not installed");
        testsupport::TestEnvironment env;
        auto form = formWithResult(env);
        QCOMPARE(gridRows(*form, 4), HadLoanRows);

        // The test server answering as configured, or its port once it has stopped.
        testsupport::TdsTestServer::Options options;
        options.databaseFile = env.db().path();
        options.user = "sa";
        options.password = "pw";
        // A silent server accepts the connection but never answers, so only the connect bound ends
        // the wait.
        options.silent = listening;
        auto server = std::make_unique<testsupport::TdsTestServer>(options);
        const int port = server->port();
        // The port is taken before the server stops, so the data source names a port that nothing
        // listens on any more.
        if (!listening)
            server.reset();
        // A new section is appended after the environment's own entries, so the data source that
        // works stays defined for nextRunWorks.
        appendFile(env.odbc().odbcIniPath(), "\n[KovTds]\nDriver=" + driver.toUtf8() +
                                                 "\nServer=127.0.0.1\nPort=" + QByteArray::number(port) +
                                                 "\nTDS_Version=5.0\nClientCharset=UTF-8\n");
        writeConfigFor(env.programFolder(), QStringLiteral("KovTds"));

        QString message;
        const qint64 ms = runExpectingError(*form, &message);
        qInfo("%s: message after %lld ms (bound %d s): %s", QTest::currentDataTag(), ms, ConnectBoundSeconds,
              qPrintable(message));
        // Five seconds of leeway over the bound: with the default 3 s the message must come within
        // 8000 ms. The silent case must also take at least 2000 ms, so it is the bound that ends
        // the wait and not some earlier failure.
        QVERIFY2(ms < (ConnectBoundSeconds + 5) * 1000, "the run fails within the bound on connecting");
        if (listening) {
            QVERIFY2(ms >= (ConnectBoundSeconds - 1) * 1000,
                     "the silent server is waited for up to the bound");
            QVERIFY(message.contains(QStringLiteral("连接数据库超时")));
            QVERIFY(message.contains(QString::number(ConnectBoundSeconds)));
        } else {
            QVERIFY(message.contains(QStringLiteral("Unable to connect"), Qt::CaseInsensitive) ||
                    message.contains(QStringLiteral("无法连接")));
        }
        nextRunWorks(env, *form);

        // The server answering again: the same button runs through FreeTDS.
        options.silent = false;
        // A new server with the same options, now answering. A recorded batch shows that the rerun
        // really went through FreeTDS and not through the test's usual data source.
        server = std::make_unique<testsupport::TdsTestServer>(options);
        env.odbc().addFreeTdsDataSource(QStringLiteral("KovTdsLive"), QStringLiteral("127.0.0.1"),
                                        server->port());
        writeConfigFor(env.programFolder(), QStringLiteral("KovTdsLive"));
        const int errors = DefaultErrorCount();
        form->btnLoan->click();
        QCOMPARE(DefaultErrorCount(), errors);
        QCOMPARE(gridRows(*form, 4), HadLoanRows);
        QVERIFY(server->batches().size() > 0);
    }

    void databaseFileGoneBetweenRuns()
    {
        testsupport::TestEnvironment env;
        auto form = formWithResult(env);
        QCOMPARE(gridRows(*form, 4), HadLoanRows);
        const QString path = env.db().path();
        const QString kept = path + QStringLiteral(".kept");
        // Renaming keeps the data so that it can be put back for the next run.
        QVERIFY(QFile::rename(path, kept));

        QString message;
        runExpectingError(*form, &message);
        qInfo("database file gone: %s", qPrintable(message));
        // A query never creates a database file.
        QVERIFY(!QFileInfo::exists(path));
        // The next run, with the file back, finds the data as it was.
        QVERIFY(QFile::rename(kept, path));
        nextRunWorks(env, *form);
    }

    void driverLibraryMissing()
    {
        testsupport::TestEnvironment env;
        auto form = formWithResult(env);
        QCOMPARE(gridRows(*form, 4), HadLoanRows);
        // The directory does not exist under m_files, so the driver path cannot resolve.
        const QString missing = m_files.filePath(QStringLiteral("no-such-dir/libtdsodbc.so"));
        appendFile(env.odbc().odbcIniPath(), "\n[KovNoDriver]\nDriver=" + missing.toUtf8() +
                                                 "\nServer=127.0.0.1\nPort=5000\nTDS_Version=5.0\n");
        writeConfigFor(env.programFolder(), QStringLiteral("KovNoDriver"));

        QString message;
        runExpectingError(*form, &message);
        qInfo("driver library missing: %s", qPrintable(message));
        QVERIFY2(message.contains(missing), "the message names the library that is missing");
        nextRunWorks(env, *form);
    }

    void brokenConfig_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected"); // a part of the message
        // Each row names the damage and a piece of the message it must produce.
        QTest::newRow("unreadable (a folder where the file should be)") << "folder"
                                                                        << "无法读取文件";
        QTest::newRow("garbage") << "garbage"
                                 << "没有设置数据库连接";
        QTest::newRow("password that is not hexadecimal") << "password"
                                                          << "不是有效的整数值";
        QTest::newRow("scramble key outside printable ASCII") << "key"
                                                              << "KOVSTAT_SCRAMBLE_KEY";
    }
    void brokenConfig()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        testsupport::TestEnvironment env;
        auto form = formWithResult(env);
        QCOMPARE(gridRows(*form, 4), HadLoanRows);
        const QString config = env.programFolder() + QStringLiteral("config.ini");
        // The working config is removed first; each branch below puts its own kind of broken
        // config in its place.
        QVERIFY(QFile::remove(config));
        if (kind == QLatin1String("folder")) {
            // Root reads any file whatever its mode; a folder in the file's place fails for everyone.
            QVERIFY(QDir().mkpath(config));
        } else if (kind == QLatin1String("garbage")) {
            QFile out(config);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QByteArray bytes("\xFF\xFE[Ma\x00in]\r\nDBType\x01=\x80\x81\n==\n[");
            // The fixed formula adds 2048 bytes of repeatable noise after the broken header.
            for (int i = 0; i < 2048; ++i)
                bytes += char((i * 131 + 7) % 256);
            out.write(bytes);
        } else if (kind == QLatin1String("key")) {
            // A password saved under the built-in key, read with a key that cannot be used.
            env.writeConfig(QString(), QStringLiteral("pw"));
            qputenv("KOVSTAT_SCRAMBLE_KEY", "key\twith tab");
        } else {
            // A config that is complete enough to reach the password, whose value has no
            // hexadecimal form.
            IniFile ini(config);
            ini.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), QStringLiteral("sybase_odbc"));
            ini.writeString(QStringLiteral("Main"), QStringLiteral("DataSource"), QStringLiteral("KovTest"));
            ini.writeString(QStringLiteral("sybase_odbc"), QStringLiteral("Password"),
                            QStringLiteral("密码xyz!"));
            ini.save();
        }

        QString message;
        runExpectingError(*form, &message);
        // The variable is removed right after the run, before any check, so a failing check cannot
        // leave the bad key set for the following tests.
        qunsetenv("KOVSTAT_SCRAMBLE_KEY");
        qInfo("config.ini %s: %s", qPrintable(kind), qPrintable(message));
        QVERIFY2(message.contains(expected), qPrintable(message));
        // The folder has to go before nextRunWorks can write config.ini at its path again.
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir(config).removeRecursively());
        nextRunWorks(env, *form);
    }

    void exportWithoutSpreadsheetApplication()
    {
        testsupport::TestEnvironment env;
        auto form = formWithResult(env);
        QCOMPARE(gridRows(*form, 4), HadLoanRows);
        // PATH and KOVSTAT_SOFFICE are saved, then PATH is pointed at an empty folder so no
        // soffice can be found.
        const QByteArray path = qgetenv("PATH");
        const QByteArray soffice = qgetenv("KOVSTAT_SOFFICE");
        qunsetenv("KOVSTAT_SOFFICE");
        QTemporaryDir emptyBin;
        qputenv("PATH", QFile::encodeName(emptyBin.path()));
        {
            BoxAnswerer boxes;
            form->btnExport->click();
            // Both variables are restored right after the click and before any check can return,
            // so a failure does not break the later tests.
            qputenv("PATH", path);
            if (!soffice.isEmpty())
                qputenv("KOVSTAT_SOFFICE", soffice);
            qInfo("soffice missing: %s", qPrintable(boxes.text()));
            // The message must be exactly this one text.
            QCOMPARE(boxes.texts, QStringList{QStringLiteral("无法调用Excel！")});
        }
        QVERIFY(form->btnExport->isEnabled());
        QVERIFY(form->btnLoan->isEnabled());
        QCOMPARE(gridRows(*form, 4), HadLoanRows);
        nextRunWorks(env, *form);
    }

    void exportIntoFolderThatCannotBeWritten()
    {
        testsupport::TestEnvironment env;
        auto form = formWithResult(env);
        QCOMPARE(gridRows(*form, 4), HadLoanRows);
        // A path under a regular file cannot be created by anyone, root included.
        const QString regular = file(QStringLiteral("a-regular-file"));
        {
            QFile out(regular);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("keep me\n");
        }
        // Creating this path would need a folder where the regular file stands, which no user can
        // do.
        const QString target = regular + QStringLiteral("/统计.xls");
        QElapsedTimer clock;
        {
            testsupport::answerNextFileDialog(target);
            BoxAnswerer boxes(&clock);
            clock.start();
            form->btnExport->click();
            qInfo("target folder not writable: after %lld ms: %s", boxes.firstAtMs, qPrintable(boxes.text()));
            QVERIFY2(!boxes.texts.isEmpty(), "a message box tells that the workbook was not saved");
            // Either a box or none could hide a failed save, so both the absence of the success
            // text and a non-empty message are required.
            QVERIFY2(!boxes.texts.contains(QStringLiteral("数据导出完毕！")),
                     "a failed save is not reported as done");
            QVERIFY2(!boxes.text().trimmed().isEmpty(), "the message says what went wrong");
        }
        QFile kept(regular);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep me\n"));
        QVERIFY(form->btnExport->isEnabled());
        QCOMPARE(gridRows(*form, 4), HadLoanRows);
        nextRunWorks(env, *form);
    }

    void importOfWhatIsNoListKeepsRows_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("workbook");
        // true means the file is no workbook and must raise exactly one error that names it.
        QTest::addColumn<bool>("error"); // false: a workbook, but without a single row to take
        QTest::newRow("barcodes: random bytes named .xls") << "barcode"
                                                           << "garbage.xls" << true;
        QTest::newRow("barcodes: empty file named .xlsx") << "barcode"
                                                          << "zero.xlsx" << true;
        QTest::newRow("barcodes: workbook without cells") << "barcode"
                                                          << "empty.xls" << false;
        QTest::newRow("isbns: random bytes named .xls") << "isbn"
                                                        << "garbage.xls" << true;
        QTest::newRow("isbns: workbook without cells") << "isbn"
                                                       << "empty.xls" << false;
    }
    void importOfWhatIsNoListKeepsRows()
    {
        QFETCH(QString, kind);
        QFETCH(QString, workbook);
        QFETCH(bool, error);
        testsupport::TestEnvironment env;
        env.db().exec(QString::fromUtf8(Fixture));
        env.writeConfig();
        // Both list forms share TExcelListForm, so one body checks barcodes and ISBNs alike.
        std::unique_ptr<TExcelListForm> form;
        if (kind == QLatin1String("barcode"))
            form = std::make_unique<TfrmBarcodeQueryBook>();
        else
            form = std::make_unique<TfrmNoCollection>();
        form->show();
        // A list already on screen, as an earlier import left it.
        form->FResultAdapter->AddRows(2);
        form->FResultAdapter->SetCell(1, 1, QStringLiteral("B001"));
        form->FResultAdapter->SetCell(2, 1, QStringLiteral("978-7-111-11111-1"));
        form->lblTotal->setText(QStringLiteral("1"));
        const QStringList listed = gridRows(*form, 3);

        const int errors = DefaultErrorCount();
        {
            BoxAnswerer boxes;
            importFile(*form, file(workbook));
            qInfo("%s: %s", QTest::currentDataTag(),
                  boxes.texts.isEmpty() ? "no message" : qPrintable(boxes.text()));
            // A file that cannot be read must change neither the grid nor the label, and its
            // message must contain the file name.
            if (error) {
                QVERIFY2(DefaultErrorCount() == errors + 1,
                         qPrintable(QStringLiteral("no error shown; the grid now holds %1 rows")
                                        .arg(form->FResultAdapter->RowCount())));
                QCOMPARE(boxes.texts.size(), 1);
                QVERIFY2(boxes.text().contains(workbook), "the message names the file");
                QCOMPARE(gridRows(*form, 3), listed);
                QCOMPARE(form->lblTotal->text(), QStringLiteral("1"));
            } else {
                // A sheet without a first cell is an empty list: no rows, and the counter says so.
                QCOMPARE(DefaultErrorCount(), errors);
                QVERIFY(boxes.texts.isEmpty());
                QCOMPARE(form->FResultAdapter->RowCount(), 0);
                QCOMPARE(form->lblTotal->text(), QStringLiteral("0"));
            }
        }
        // Whatever the outcome, the form must not be left busy, with a button disabled or its
        // timer still running.
        QVERIFY(!form->Busy());
        QVERIFY(form->btnImportToSG->isEnabled());
        QVERIFY(form->btnCheck->isEnabled());
        QVERIFY(form->btnExport->isEnabled());
        QVERIFY(!form->Timer1->isActive());

        // The next import of a list works as before.
        importFile(*form, file(QStringLiteral("list.xls")));
        QCOMPARE(form->lblTotal->text(), QStringLiteral("2"));
        QCOMPARE(gridRows(*form, 3).size(), 3);
    }
};

// QTEST_MAIN builds the application object the widgets need and runs every private slot in the
// order they are declared.
QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
