/*
 * Tests the two spreadsheet-list forms, the barcode lookup TfrmBarcodeQueryBook and the ISBN
 * holdings check TfrmNoCollection, through their shared TExcelListForm, plus the WorkbookSheet
 * helpers that read sheet text. initTestCase writes flat ODS sheets with fodsDocument into a
 * temporary folder and has WorkbookReader::program() convert them to xls and xlsx, so imports read
 * real workbooks. Import tests answer the file dialog through answerNextModal and typeFileName;
 * lookup tests load Fixture into a fresh TestEnvironment and press btnCheck. Stop, nesting and
 * failure tests act from inside the forms' own event-loop yields through onceWhen timers. They
 * then check that Timer1, btnBreak and Busy() come back to rest.
 */
#include "platform/EventGuard.h"
#include "platform/WorkbookReader.h"
#include "reports/ufrmBarcodeQueryBook.h"
#include "reports/ufrmNoCollection.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDialog>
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

// Record 2 has two copies (one with a quote in its accession number); record 3 has no call number;
// record 4 carries a quote in its ISBN.
static const char *const Fixture = R"SQL(
insert into B_Brief (CtrlNo, F200, F01x) values
  (1, '计算机网络', '978-7-111-11111-1'), (2, '数据结构', '7-302-02368-9'),
  (3, '无索书号', '9787500000000'), (4, '引号书', '97''8'), (5, '零开头', '0306406152');
insert into B_CallNo (CtrlNo, CallNo, CallNoLibId) values (1, 'TP393/1', 1), (2, 'TP311.12/2', 1);
insert into B_Barcode (CtrlNo, Barcode) values (1, 'B001'), (2, 'B002'), (2, 'B''003'), (3, 'B006'),
  (1, '900001'), (2, '900002'), (1, '00100001');
)SQL";

namespace
{

// Sheets as rows of cells; a cell written "#123" is a number cell ("#123@0.00" one with that number
// format), "" an empty cell.
using Sheet = QList<QStringList>;

// The number formats that a number cell may carry, as the flat ODS writes them.
const QList<std::pair<QString, QString>> NumberFormats{
    {"0.00", "<number:number-style style:name=\"N%1\"><number:number number:decimal-places=\"2\" "
             "number:min-integer-digits=\"1\"/></number:number-style>"},
    {"#,##0", "<number:number-style style:name=\"N%1\"><number:number number:decimal-places=\"0\" "
              "number:min-integer-digits=\"1\" number:grouping=\"true\"/></number:number-style>"},
    {"0.00E+00",
     "<number:number-style style:name=\"N%1\"><number:scientific-number number:decimal-places=\"2\" "
     "number:min-integer-digits=\"1\" number:min-exponent-digits=\"2\"/></number:number-style>"},
    {"0.0%", "<number:percentage-style style:name=\"N%1\"><number:number number:decimal-places=\"1\" "
             "number:min-integer-digits=\"1\"/><number:text>%</number:text></number:percentage-style>"},
    {"00000000", "<number:number-style style:name=\"N%1\"><number:number number:decimal-places=\"0\" "
                 "number:min-integer-digits=\"8\"/></number:number-style>"},
    {"0000000000", "<number:number-style style:name=\"N%1\"><number:number number:decimal-places=\"0\" "
                   "number:min-integer-digits=\"10\"/></number:number-style>"}};

// Cell text that would widen a query if pasted unquoted into SQL; the lookup tests expect it to
// match nothing.
const QString Injection = QStringLiteral("x' or '1'='1");

// Row 1 is the title row; the empty cell in row 8 ends the list, so B005 after it is never
// imported and the total is 6 (rows 2 to 7).
Sheet barcodeSheet()
{
    return {{"登录号", "备注"}, {"B001", "甲"}, {"B002"}, {"B'003"}, {Injection},
            {"B404"},           {"B006", "丙"}, {""},     {"B005"}};
}

Sheet isbnSheet()
{
    // The first value is a number cell; the empty cell in row 9 ends the list, so 9787500000000
    // after it is not read and the total is 7.
    return {{"ISBN"},       {"#9787111111111"}, {"978-7-111-11111-1"}, {"978-7111-11111-1"},
            {"7302023689"}, {"97'8"},           {Injection},           {"9780000000000"},
            {""},           {"9787500000000"}};
}

// Numbers whose formats show something else than their values ("9787111111111.00", "7,302,023,689",
// "9.79E+12", "13", "25.0%").
Sheet numberBarcodeSheet()
{
    // The import must read 900001 shown as "900001.00" as 900001, 0.25 shown as "25.0%" as 0.25,
    // and keep the text "0012" as it is.
    return {{"登录号", "价格", "折扣", "备注"},
            {"#900001@0.00", "#12.5@#,##0", "#0.25@0.0%", "0012"},
            {"#900002@0.00E+00", "#0.000012345@0.00E+00", "#1234567.125@#,##0", "#-3@0.00"}};
}

Sheet numberIsbnSheet()
{
    // Each ISBN is a number cell whose format shows decimals, grouping or an exponent; only the
    // value may reach the grid.
    return {{"ISBN"},
            {"#9787111111111@0.00"},
            {"#7302023689@#,##0"},
            {"#9787500000000@0.00E+00"},
            {"#9780000000000@#,##0"}};
}

// Whole numbers shown with leading zeros ("00100001", "0306406152") beside the same numbers
// unformatted and formatted otherwise ("100,001").
Sheet paddedBarcodeSheet()
{
    // Only the first cell, shown as 00100001, matches a barcode in Fixture; the other two read as
    // 100001, which matches none.
    return {{"登录号"}, {"#100001@00000000"}, {"#100001"}, {"#100001@#,##0"}};
}

Sheet paddedIsbnSheet()
{
    // The ten-digit padding shows 0306406152, Fixture record 5's ISBN; unpadded or grouped, the
    // same value reads as 306406152 and is not held.
    return {{"ISBN"}, {"#306406152@0000000000"}, {"#306406152"}, {"#306406152@#,##0"}};
}

// Builds a flat ODS document: each NumberFormats entry i becomes a number style N<i> and a cell
// style C<i> pointing to it, and the rows go into Sheet1.
QString fodsDocument(const Sheet &rows)
{
    // For example "#12.5@#,##0" becomes a float cell with value 12.5 and style C1; "" becomes an
    // empty cell; any other text becomes an escaped string cell.
    auto cellXml = [](const QString &text) {
        if (text.isEmpty())
            return QStringLiteral("<table:table-cell/>");
        if (text.startsWith(QLatin1Char('#'))) {
            // Everything between the leading '#' and the '@' is the value; a cell with no '@' gets
            // an empty format and so no style.
            const QString value = text.mid(1).section(QLatin1Char('@'), 0, 0);
            const QString format = text.section(QLatin1Char('@'), 1);
            QString style;
            QString type = QStringLiteral("float");
            // Formats are distinct, so at most one entry matches; a percentage format also turns
            // the value type into percentage.
            for (qsizetype i = 0; i < NumberFormats.size(); ++i) {
                if (NumberFormats.at(i).first == format) {
                    style = QStringLiteral(" table:style-name=\"C%1\"").arg(i);
                    if (format.endsWith(QLatin1Char('%')))
                        type = QStringLiteral("percentage");
                }
            }
            // The same value string goes into office:value and into the paragraph text.
            return QStringLiteral(
                       "<table:table-cell%1 office:value-type=\"%2\" office:value=\"%3\"><text:p>%3</text:p>"
                       "</table:table-cell>")
                .arg(style, type, value);
        }
        return QStringLiteral(
                   "<table:table-cell office:value-type=\"string\"><text:p>%1</text:p></table:table-cell>")
            .arg(text.toHtmlEscaped());
    };
    QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
        "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" office:version=\"1.2\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:automatic-styles>");
    // arg(i) fills both %1 places, so cell style C<i> always names data style N<i>.
    for (qsizetype i = 0; i < NumberFormats.size(); ++i)
        xml += NumberFormats.at(i).second.arg(i) +
               QStringLiteral("<style:style style:name=\"C%1\" style:family=\"table-cell\" "
                              "style:data-style-name=\"N%1\"/>")
                   .arg(i);
    xml += QStringLiteral(
        "</office:automatic-styles><office:body><office:spreadsheet><table:table table:name=\"Sheet1\">");
    for (const QStringList &row : rows) {
        xml += QStringLiteral("<table:table-row>");
        for (const QString &cell : row)
            xml += cellXml(cell);
        xml += QStringLiteral("</table:table-row>");
    }
    // A second sheet that the import must not read.
    xml += QStringLiteral("</table:table><table:table table:name=\"Sheet2\"><table:table-row>") +
           cellXml("不读") +
           QStringLiteral(
               "</table:table-row></table:table></office:spreadsheet></office:body></office:document>");
    return xml;
}

// Calls action once, from inside whatever event loop runs, the first time condition holds.
std::unique_ptr<QTimer> onceWhen(std::function<bool()> condition, std::function<void()> action)
{
    // The caller owns the timer; it polls only while the returned pointer lives, so tests keep it
    // in a local until their checks are done.
    auto timer = std::make_unique<QTimer>();
    // A zero interval fires on every pass of whatever event loop runs, including a modal dialog's
    // or a form's yield.
    timer->setInterval(0);
    QTimer *raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, raw, [raw, condition, action] {
        if (condition()) {
            // Stopped before the action so the action runs only once, even if it spins the event
            // loop itself.
            raw->stop();
            action();
        }
    });
    raw->start();
    return timer;
}

// Presses OK on the error box whenever it appears: the spreadsheet application may take a while
// to give up on a file.
std::unique_ptr<QTimer> pressOkOnErrorBox()
{
    // Polls until the active modal widget is a message box and then presses its OK button.
    return onceWhen([] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr; },
                    [] {
                        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                        box->button(QMessageBox::Ok)->click();
                    });
}

// Joins the first columns cells of each grid row with '|'; empty cells leave adjacent bars, so
// "2|B002|||||" is a 7-column row whose last five cells are empty.
QStringList rowTexts(const TExcelListForm &form, int columns)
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

// Captions of every grid column in order, fixed ones first, then any taken from a sheet's title
// row.
QStringList columnCaptions(const TExcelListForm &form)
{
    QStringList out;
    for (int c = 0; c < form.vst1->columnCount(); ++c)
        out << form.vst1->columnCaption(c);
    return out;
}

// Types the name into the dialog's file-name box and presses Open, as a user does (the box has the
// focus, so selectFile() alone would leave it empty); an empty name cancels.
void typeFileName(QFileDialog *dialog, const QString &path)
{
    // fileNameEdit is the name of the file-name box in Qt's own file dialog; the check fails the
    // test if the dialog has none.
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    if (path.isEmpty()) {
        dialog->reject();
        return;
    }
    edit->setText(path);
    // Called directly so the dialog validates the typed name now, before the check below runs.
    QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    // A dialog that refuses the name stays visible; the message names the path it refused.
    QVERIFY2(!dialog->isVisible(), qPrintable(path));
}

// The answer is registered before the click because the click opens a modal dialog and returns
// only once it closes; an empty path cancels the dialog.
void importFile(TExcelListForm &form, const QString &path)
{
    testsupport::answerNextModal([path](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        typeFileName(dialog, path);
    });
    form.btnImportToSG->click();
}

// Shown so that the visibility checks on grid and buttons reflect a real window.
template <typename Form> std::unique_ptr<Form> shownForm()
{
    auto form = std::make_unique<Form>();
    form->show();
    return form;
}

// The barcode lookup for "barcode", the ISBN lookup otherwise.
std::unique_ptr<TExcelListForm> shownListForm(const QString &kind)
{
    // Any kind other than "barcode" gives the ISBN form.
    if (kind == "barcode")
        return shownForm<TfrmBarcodeQueryBook>();
    return shownForm<TfrmNoCollection>();
}

// Rows that the barcode sheet gives before any lookup (cells 0 to 6).
const QStringList BarcodeImported{"1|登录号|备注||||",        "2|B001|甲||||", "3|B002|||||",  "4|B'003|||||",
                                  "5|" + Injection + "|||||", "6|B404|||||",   "7|B006|丙||||"};

} // namespace

class TestExcelLists : public QObject
{
    Q_OBJECT

private:
    // One temporary folder for all workbooks and the spreadsheet program's profile; it and its
    // files are removed when the test object is destroyed.
    QTemporaryDir m_files;
    QString file(const QString &name) const { return m_files.filePath(name); }

private slots:
    // Prepares every workbook once, so each test only imports existing files.
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        const QList<std::pair<QString, Sheet>> sheets{{"barcodes", barcodeSheet()},
                                                      {"isbns", isbnSheet()},
                                                      {"numberbarcodes", numberBarcodeSheet()},
                                                      {"numberisbns", numberIsbnSheet()},
                                                      {"paddedbarcodes", paddedBarcodeSheet()},
                                                      {"paddedisbns", paddedIsbnSheet()},
                                                      {"emptyfirst", Sheet{{""}, {"B001"}}}};
        // 100000 rows numbered with six zero-padded digits: row 1 is B000001 and row 1000 is
        // B001000.
        Sheet big{{"登录号"}};
        for (int i = 1; i <= 100000; ++i)
            big << QStringList{QStringLiteral("B%1").arg(i, 6, 10, QLatin1Char('0'))};
        auto writeFods = [this](const QString &name, const Sheet &rows) {
            QFile out(file(name + ".fods"));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(fodsDocument(rows).toUtf8());
        };
        QStringList small;
        for (const auto &[name, rows] : sheets) {
            writeFods(name, rows);
            small << file(name + ".fods");
        }
        writeFods("big", big);
        // A text file named like a workbook, for the import error test.
        QFile bad(file("bad.xlsx"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("not a workbook\n");
        bad.close();

        // The workbooks are written by the spreadsheet application itself, in both formats.
        auto convert = [this](const QString &format, const QStringList &sources) {
            // The program runs with a profile folder of its own inside the temporary folder,
            // headless, writing next to the sources; waitForFinished(-1) waits without limit, as a
            // conversion of the big sheet may take long.
            QProcess soffice;
            soffice.setProgram(WorkbookReader::program());
            soffice.setArguments(
                QStringList{"-env:UserInstallation=" + QUrl::fromLocalFile(file("profile")).toString(),
                            "--headless", "--convert-to", format, "--outdir", m_files.path()} +
                sources);
            soffice.start();
            QVERIFY(soffice.waitForFinished(-1));
        };
        convert("xls", small);
        // Only the xlsx run includes the big sheet, which only the stop tests read.
        convert("xlsx", small + QStringList{file("big.fods")});
        // Fails the set-up if any workbook the tests import did not come out of the conversion.
        for (const char *name :
             {"barcodes.xls", "barcodes.xlsx", "isbns.xls", "isbns.xlsx", "numberbarcodes.xls",
              "numberbarcodes.xlsx", "numberisbns.xls", "numberisbns.xlsx", "paddedbarcodes.xls",
              "paddedbarcodes.xlsx", "paddedisbns.xls", "paddedisbns.xlsx", "emptyfirst.xlsx", "big.xlsx"})
            QVERIFY2(QFile::exists(file(name)), qPrintable(name));
    }

    void formsCarryTheirTexts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("runCaption");
        QTest::addColumn<QStringList>("counterLabels");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QString>("note");
        QTest::newRow("barcodes")
            << "barcode"
            << "TfrmBarcodeQueryBook"
            << "由登录号查询图书信息"
            << "2.查询图书" << QStringList{"总导入:", "已查询:", "待查询:", "查询用时:"}
            << QStringList{"序号", "登录号", "图书分类号", "ISBN", "题名"}
            << "使用说明: 默认导入Excel的第一个表单且第一行标题不导入，第一列内容必须为登录号，"
               "删除除第一列之外的其它列。";
        QTest::newRow("isbns")
            << "isbn"
            << "TfrmNoCollection"
            << "查询Excel中未馆藏图书"
            << "2.查询馆藏" << QStringList{"总导入:", "已馆藏:", "未馆藏:", "查询用时:"}
            << QStringList{"序号", "已馆藏", "ISBN"}
            << "使用说明: 默认导入Excel的第一个表单且第一行标题不导入，第一列内容必须为ISBN号。";
    }
    // A fresh form shows its captions, zeroed counters, an enabled stop button and an idle clock,
    // and has only its fixed columns.
    void formsCarryTheirTexts()
    {
        QFETCH(QString, kind);
        QFETCH(QString, className);
        QFETCH(QString, caption);
        QFETCH(QString, runCaption);
        QFETCH(QStringList, counterLabels);
        QFETCH(QStringList, columns);
        QFETCH(QString, note);
        auto form = shownListForm(kind);
        QCOMPARE(form->objectName(), className);
        QCOMPARE(form->windowTitle(), caption);
        QCOMPARE(form->lbl5->text(), note);
        QCOMPARE(
            (QStringList{form->lbl1->text(), form->lbl2->text(), form->lbl3->text(), form->lbl4->text()}),
            counterLabels);
        QCOMPARE((QStringList{form->lblTotal->text(), form->lblYes->text(), form->lblNo->text(),
                              form->lblUseTime->text()}),
                 (QStringList{"0", "0", "0", "00:00:00"}));
        QCOMPARE(form->btnImportToSG->text(), QString("1.导入数据"));
        QCOMPARE(form->btnCheck->text(), runCaption);
        QCOMPARE(form->btnBreak->text(), QString("停止"));
        QVERIFY(form->btnBreak->isEnabled());
        QCOMPARE(form->btnExport->text(), QString("导出Excel"));
        QVERIFY(!form->Timer1->isActive());
        QCOMPARE(columnCaptions(*form), columns);
        QCOMPARE(form->FResultAdapter->RowCount(), 0);
        // Export with nothing to export only writes the hint.
        form->btnExport->click();
        QCOMPARE(form->gbCondition->title(), QString("统计条件 - 提示: 没有数据！"));
    }

    void barcodeImportReadsFirstColumnDownToEmptyCell_data()
    {
        QTest::addColumn<QString>("workbook");
        QTest::newRow("xls") << "barcodes.xls";
        QTest::newRow("xlsx") << "barcodes.xlsx";
    }
    // The dialog's title and filters are checked, and xlsx is the preselected filter even when an
    // xls file is typed.
    void barcodeImportReadsFirstColumnDownToEmptyCell()
    {
        QFETCH(QString, workbook);
        auto form = shownForm<TfrmBarcodeQueryBook>();
        QString title;
        QStringList filters;
        QString selectedFilter;
        testsupport::answerNextModal([&](QWidget *w) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            QVERIFY(dialog);
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            selectedFilter = dialog->selectedNameFilter();
            typeFileName(dialog, file(workbook));
        });
        form->btnImportToSG->click();
        QCOMPARE(title, QString("选择Excel"));
        QCOMPARE(filters, (QStringList{"Excel 97-2003(*.xls)", "Excel 2007(*.xlsx)"}));
        QCOMPARE(selectedFilter, QString("Excel 2007(*.xlsx)"));
        // The title row is grid row 0; its captions become columns; the list ends at its empty cell.
        QCOMPARE(columnCaptions(*form),
                 (QStringList{"序号", "登录号", "图书分类号", "ISBN", "题名", "登录号", "备注"}));
        // A column taken from the title row gets width 200.
        QCOMPARE(form->vst1->columnWidth(5), 200);
        // Sheet cells go into the grid from column 1 on, so a note such as 甲 sits in column 2
        // until a lookup replaces it; column 0 carries the sheet row number.
        QCOMPARE(rowTexts(*form, 7), BarcodeImported);
        // The title row is in the grid but not counted: 6 items, rows 2 to 7.
        QCOMPARE(form->lblTotal->text(), QString("6"));
        QCOMPARE(form->lblYes->text(), QString("0"));
        QCOMPARE(form->lblUseTime->text(), QString("00:00:00"));
        QVERIFY(!form->Timer1->isActive());
        // After an import the stop button shows the import text and is disabled again.
        QCOMPARE(form->btnBreak->text(), QString("停止导入"));
        QVERIFY(!form->btnBreak->isEnabled());
    }

    void isbnImportLeavesTitlePlaceEmpty_data()
    {
        QTest::addColumn<QString>("workbook");
        QTest::newRow("xls") << "isbns.xls";
        QTest::newRow("xlsx") << "isbns.xlsx";
    }
    void isbnImportLeavesTitlePlaceEmpty()
    {
        QFETCH(QString, workbook);
        auto form = shownForm<TfrmNoCollection>();
        importFile(*form, file(workbook));
        // The ISBN form adds no columns from the title row.
        QCOMPARE(columnCaptions(*form), (QStringList{"序号", "已馆藏", "ISBN"}));
        // Rows keep the sheet's row numbers; the ISBN stands in a cell of its own, the verdict's is empty.
        QCOMPARE(rowTexts(*form, 3),
                 (QStringList{"||", "2||9787111111111", "3||978-7-111-11111-1", "4||978-7111-11111-1",
                              "5||7302023689", "6||97'8", "7||" + Injection, "8||9780000000000"}));
        // Seven ISBNs were read, sheet rows 2 to 8.
        QCOMPARE(form->lblTotal->text(), QString("7"));
    }

    // Each looked-up copy fills call number, ISBN and title over the imported cells.
    void barcodeLookupFillsCopiesAndLeavesOthers()
    {
        testsupport::TestEnvironment env;
        env.db().exec(QString::fromUtf8(Fixture));
        env.writeConfig();
        auto form = shownForm<TfrmBarcodeQueryBook>();
        importFile(*form, file("barcodes.xlsx"));
        bool clockRan = false;
        // Sampled when the first row is done: during a run Timer1 must be ticking once a second.
        auto watch =
            onceWhen([&] { return form->lblYes->text() == "1"; },
                     [&] { clockRan = form->Timer1->isActive() && form->Timer1->interval() == 1000; });
        form->btnCheck->click();
        QVERIFY(clockRan);
        // A quote in a cell stays inside its literal: "B'003" finds its copy, the injection finds nothing.
        QCOMPARE(rowTexts(*form, 7),
                 (QStringList{"1|登录号|备注||||", "2|B001|TP393/1|978-7-111-11111-1|计算机网络||",
                              "3|B002|TP311.12/2|7-302-02368-9|数据结构||",
                              "4|B'003|TP311.12/2|7-302-02368-9|数据结构||", "5|" + Injection + "|||||",
                              "6|B404|||||", "7|B006|丙||||"}));
        // lblYes counts every queried row, found or not: all 6, with 0 left.
        QCOMPARE(form->lblYes->text(), QString("6"));
        QCOMPARE(form->lblNo->text(), QString("0"));
        QCOMPARE(form->lblTotal->text(), QString("6"));
        QVERIFY(!form->Timer1->isActive());
        // After a lookup the stop button shows the lookup text and is disabled.
        QCOMPARE(form->btnBreak->text(), QString("停止查询"));
        QVERIFY(!form->btnBreak->isEnabled());
    }

    void isbnCheckMarksHeldIsbns()
    {
        testsupport::TestEnvironment env;
        env.db().exec(QString::fromUtf8(Fixture));
        env.writeConfig();
        auto form = shownForm<TfrmNoCollection>();
        importFile(*form, file("isbns.xls"));
        form->btnCheck->click();
        // Without hyphens an ISBN matches however the stored one is hyphenated; with them, only the
        // same text. The empty title place gets no verdict and is not counted.
        QCOMPARE(rowTexts(*form, 3),
                 (QStringList{"||", "2|是|9787111111111", "3|是|978-7-111-11111-1", "4|否|978-7111-11111-1",
                              "5|是|7302023689", "6|是|97'8", "7|否|" + Injection, "8|否|9780000000000"}));
        // Four held (rows 2, 3, 5 and 6) and three not held; the title row is in neither count.
        QCOMPARE(form->lblYes->text(), QString("4"));
        QCOMPARE(form->lblNo->text(), QString("3"));
        QVERIFY(!form->Timer1->isActive());
        QVERIFY(!form->btnBreak->isEnabled());
    }

    void numberCellsAreReadByValue_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("workbook");
        QTest::addColumn<QStringList>("imported");
        QTest::addColumn<QStringList>("lookedUp");
        QTest::addColumn<QString>("locale");
        const QStringList barcodesImported{"1|登录号|价格|折扣|备注||||", "2|900001|12.5|0.25|0012||||",
                                           "3|900002|0.000012345|1234567.125|-3||||"};
        const QStringList barcodesLookedUp{"1|登录号|价格|折扣|备注||||",
                                           "2|900001|TP393/1|978-7-111-11111-1|计算机网络||||",
                                           "3|900002|TP311.12/2|7-302-02368-9|数据结构||||"};
        const QStringList isbnsImported{"||", "2||9787111111111", "3||7302023689", "4||9787500000000",
                                        "5||9780000000000"};
        const QStringList isbnsLookedUp{"||", "2|是|9787111111111", "3|是|7302023689", "4|是|9787500000000",
                                        "5|否|9780000000000"};
        for (const char *format : {"xls", "xlsx"}) {
            QTest::addRow("barcodes %s", format) << "barcode" << QStringLiteral("numberbarcodes.") + format
                                                 << barcodesImported << barcodesLookedUp << QString();
            QTest::addRow("isbns %s", format) << "isbn" << QStringLiteral("numberisbns.") + format
                                              << isbnsImported << isbnsLookedUp << QString();
        }
        // The spreadsheet application writes values in the user's locale, here with a decimal comma.
        QTest::newRow("barcodes, decimal comma")
            << "barcode"
            << "numberbarcodes.xlsx" << barcodesImported << barcodesLookedUp << "de_DE.UTF-8";
    }
    // Each number cell must be imported by its value and not by the text its format shows, and
    // then looked up by that value.
    void numberCellsAreReadByValue()
    {
        QFETCH(QString, kind);
        QFETCH(QString, workbook);
        QFETCH(QStringList, imported);
        QFETCH(QStringList, lookedUp);
        QFETCH(QString, locale);
        testsupport::TestEnvironment env;
        env.db().exec(QString::fromUtf8(Fixture));
        env.writeConfig();
        auto form = shownListForm(kind);
        // The barcode grid has its 5 fixed columns plus the 4 from the title row; the ISBN grid
        // stays at 3.
        const int columns = kind == "barcode" ? 9 : 3;
        const QByteArray localeBefore = qgetenv("LC_ALL");
        // LC_ALL is changed only around the import and put back before any check.
        if (!locale.isEmpty())
            qputenv("LC_ALL", locale.toLatin1());
        importFile(*form, file(workbook));
        if (!locale.isEmpty())
            qputenv("LC_ALL", localeBefore);
        QCOMPARE(rowTexts(*form, columns), imported);
        form->btnCheck->click();
        QCOMPARE(rowTexts(*form, columns), lookedUp);
    }

    void zeroPaddedNumbersAreReadAsShown_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("workbook");
        QTest::addColumn<QStringList>("lookedUp");
        for (const char *format : {"xls", "xlsx"}) {
            QTest::addRow("barcodes %s", format)
                << "barcode" << QStringLiteral("paddedbarcodes.") + format
                << QStringList{"1|登录号|||", "2|00100001|TP393/1|978-7-111-11111-1|计算机网络",
                               "3|100001|||", "4|100001|||"};
            QTest::addRow("isbns %s", format)
                << "isbn" << QStringLiteral("paddedisbns.") + format
                << QStringList{"||", "2|是|0306406152", "3|否|306406152", "4|否|306406152"};
        }
    }
    // Digits shown with leading zeros are read as shown, so only the padded cell finds its record.
    void zeroPaddedNumbersAreReadAsShown()
    {
        QFETCH(QString, kind);
        QFETCH(QString, workbook);
        QFETCH(QStringList, lookedUp);
        testsupport::TestEnvironment env;
        env.db().exec(QString::fromUtf8(Fixture));
        env.writeConfig();
        auto form = shownListForm(kind);
        importFile(*form, file(workbook));
        form->btnCheck->click();
        // The barcode grid has 4 fixed columns plus the single title column here.
        QCOMPARE(rowTexts(*form, kind == "barcode" ? 5 : 3), lookedUp);
    }

    // Cancelling the file dialog keeps the grid rows, columns, total and elapsed time as they
    // were.
    void cancelledDialogChangesNothing()
    {
        auto form = shownForm<TfrmBarcodeQueryBook>();
        // AddRows and SetCell take column then row, so "B001" lands in column 1 of row 0.
        form->FResultAdapter->AddRows(1);
        form->FResultAdapter->SetCell(1, 0, "B001");
        form->lblTotal->setText("1");
        form->lblUseTime->setText("00:00:07");
        importFile(*form, QString());
        QCOMPARE(rowTexts(*form, 2), QStringList{"|B001"});
        QCOMPARE(form->vst1->columnCount(), 5);
        QCOMPARE(form->lblTotal->text(), QString("1"));
        QCOMPARE(form->lblUseTime->text(), QString("00:00:07"));
    }

    // A sheet whose first cell is empty empties the grid, adds no columns and sets the total to 0.
    void emptyFirstCellEmptiesGrid()
    {
        auto form = shownForm<TfrmBarcodeQueryBook>();
        form->FResultAdapter->AddRows(2);
        importFile(*form, file("emptyfirst.xlsx"));
        QCOMPARE(form->FResultAdapter->RowCount(), 0);
        QCOMPARE(form->vst1->columnCount(), 5);
        QCOMPARE(form->lblTotal->text(), QString("0"));
    }

    // A second import replaces the rows (7, title row included) but appends the title-row columns
    // again, giving nine captions.
    void secondImportAppendsHeaderColumnsAgain()
    {
        auto form = shownForm<TfrmBarcodeQueryBook>();
        importFile(*form, file("barcodes.xls"));
        importFile(*form, file("barcodes.xlsx"));
        QCOMPARE(columnCaptions(*form), (QStringList{"序号", "登录号", "图书分类号", "ISBN", "题名", "登录号",
                                                     "备注", "登录号", "备注"}));
        QCOMPARE(form->FResultAdapter->RowCount(), 7);
    }

    // Stopping during the copy into the grid keeps the rows already copied.
    void stopDuringCopyKeepsRowsCopiedSoFar()
    {
        auto form = shownForm<TfrmBarcodeQueryBook>();
        bool stopped = false;
        // Pressed from inside the import's yield, once row 1000 has been copied.
        auto stopper = onceWhen(
            [&] {
                // Row 1000 has been copied once its column 0 holds the sheet row number.
                return form->FResultAdapter->RowCount() > 1000 &&
                       !form->FResultAdapter->GetCell(0, 1000).isEmpty();
            },
            [&] {
                QVERIFY(form->btnBreak->isEnabled());
                form->btnBreak->click();
                stopped = true;
            });
        importFile(*form, file("big.xlsx"));
        QVERIFY(stopped);
        // The grid already had all 100001 rows (title plus 100000) before copying; stopping leaves
        // them, but only rows up to about 1001 carry text.
        QCOMPARE(form->FResultAdapter->RowCount(), 100001);
        QCOMPARE(form->FResultAdapter->GetCell(1, 1000), QString("B001000"));
        QVERIFY(form->FResultAdapter->GetCell(0, 1002).isEmpty());
        QVERIFY(form->FResultAdapter->GetCell(1, 100000).isEmpty());
        // The total reflects the sheet's 100000 items even though only part was copied.
        QCOMPARE(form->lblTotal->text(), QString("100000"));
        QVERIFY(!form->btnBreak->isEnabled());
        QVERIFY(!form->Busy());
    }

    void stopWhileWorkbookIsReadLeavesGrid()
    {
        auto form = shownForm<TfrmNoCollection>();
        form->FResultAdapter->AddRows(1);
        form->FResultAdapter->SetCell(2, 0, "9787111111111");
        // Busy with no modal widget open means the file dialog has closed and the workbook is
        // being read.
        auto stopper = onceWhen([&] { return form->Busy() && !QApplication::activeModalWidget(); },
                                [&] { form->btnBreak->click(); });
        importFile(*form, file("big.xlsx"));
        // A stop in that phase leaves the prefilled row and a total of 0.
        QCOMPARE(rowTexts(*form, 3), QStringList{"||9787111111111"});
        QCOMPARE(form->lblTotal->text(), QString("0"));
        QVERIFY(!form->Busy());
    }

    void stopDuringRunEndsBeforeNextRow_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("barcodes") << "barcode";
        QTest::newRow("isbns") << "isbn";
    }
    void stopDuringRunEndsBeforeNextRow()
    {
        QFETCH(QString, kind);
        testsupport::TestEnvironment env;
        env.db().exec(QString::fromUtf8(Fixture));
        env.writeConfig();
        std::unique_ptr<TExcelListForm> form;
        if (kind == "barcode") {
            form = shownForm<TfrmBarcodeQueryBook>();
            importFile(*form, file("barcodes.xlsx"));
        } else {
            form = shownForm<TfrmNoCollection>();
            importFile(*form, file("isbns.xlsx"));
        }
        const QStringList imported = rowTexts(*form, 5);
        // Rows done so far: lblYes alone for the barcode form, which counts every queried row, and
        // found plus not found for the ISBN form.
        auto done = [&] {
            return form->lblYes->text().toInt() + (kind == "isbn" ? form->lblNo->text().toInt() : 0);
        };
        // Stop is pressed the first time two rows are done, from inside the run's yield.
        auto stopper = onceWhen([&] { return done() == 2; }, [&] { form->btnBreak->click(); });
        form->btnCheck->click();
        QCOMPARE(done(), 2);
        const QStringList after = rowTexts(*form, 5);
        // Rows 0 to 2 were looked up; the rest keep what the import put there.
        QCOMPARE(after.mid(3), imported.mid(3));
        QVERIFY(after.mid(0, 3) != imported.mid(0, 3));
        QVERIFY(!form->Timer1->isActive());
        QVERIFY(!form->btnBreak->isEnabled());
    }

    // While a lookup runs, another lookup or an import started from its yield is refused and does
    // not disturb it.
    void nestedImportOrRunIsRefused()
    {
        testsupport::TestEnvironment env;
        env.db().exec(QString::fromUtf8(Fixture));
        env.writeConfig();
        auto form = shownForm<TfrmBarcodeQueryBook>();
        importFile(*form, file("barcodes.xlsx"));
        bool sawModal = false;
        QString yesAfterClicks;
        auto nested =
            onceWhen([&] { return form->lblYes->text() == "1"; },
                     [&] {
                         // Local to the action, so the watcher only runs during the two clicks
                         // below and rejects any dialog they open.
                         QTimer watch;
                         watch.setInterval(10);
                         QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
                             if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                                 sawModal = true;
                                 dialog->reject();
                             }
                         });
                         watch.start();
                         form->btnCheck->click();
                         form->btnImportToSG->click();
                         // Read right after the clicks: still "1", so neither click ran a nested
                         // lookup.
                         yesAfterClicks = form->lblYes->text();
                     });
        form->btnCheck->click();
        QVERIFY(!sawModal);
        QCOMPARE(yesAfterClicks, QString("1"));
        // The outer run goes on to all 6 rows and fills call number and title.
        QCOMPARE(form->lblYes->text(), QString("6"));
        QCOMPARE(form->FResultAdapter->GetCell(2, 1), QString("TP393/1"));
        QCOMPARE(form->FResultAdapter->GetCell(4, 3), QString("数据结构"));
    }

    void importErrorReachesDisplayAndFreesStopButton()
    {
        auto form = shownForm<TfrmNoCollection>();
        form->FResultAdapter->AddRows(1);
        form->FResultAdapter->SetCell(2, 0, "9787111111111");
        const int errors = DefaultErrorCount();
        // The error box may appear only after the spreadsheet program gives up on the file, so a
        // polling answer is used.
        auto answer = pressOkOnErrorBox();
        importFile(*form, file("bad.xlsx"));
        QCOMPARE(DefaultErrorCount(), errors + 1);
        // The reported error names the file that failed.
        QVERIFY(LastDefaultError().contains("bad.xlsx"));
        // The grid keeps its prefilled row; stop is disabled and the form is no longer busy.
        QCOMPARE(rowTexts(*form, 3), QStringList{"||9787111111111"});
        QVERIFY(!form->btnBreak->isEnabled());
        QVERIFY(!form->Busy());
    }

    void runErrorStopsClockAndFreesStopButton_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("barcodes") << "barcode";
        QTest::newRow("isbns") << "isbn";
    }
    void runErrorStopsClockAndFreesStopButton()
    {
        QFETCH(QString, kind);
        testsupport::TestEnvironment env;
        // Without settings the lookup cannot open its query, which gives the error under test.
        env.removeConfig();
        auto form = shownListForm(kind);
        form->FResultAdapter->AddRows(2);
        // Row 1 gets a barcode in column 1 and an ISBN in column 2, so each form has a value to
        // look up.
        form->FResultAdapter->SetCell(1, 1, "B001");
        form->FResultAdapter->SetCell(2, 1, "9787111111111");
        const QStringList before = rowTexts(*form, 3);
        const int errors = DefaultErrorCount();
        auto answer = pressOkOnErrorBox();
        form->btnCheck->click();
        QCOMPARE(DefaultErrorCount(), errors + 1);
        QVERIFY(!form->Timer1->isActive());
        QVERIFY(!form->btnBreak->isEnabled());
        QVERIFY(!form->Busy());
        // A failed run leaves the grid untouched, the clock stopped and stop disabled.
        QCOMPARE(rowTexts(*form, 3), before);
    }

    // A run over an empty grid reports no error, starts no clock and keeps the counters it found.
    void runOverEmptyGridChangesNothing()
    {
        testsupport::TestEnvironment env;
        env.writeConfig();
        auto form = shownForm<TfrmNoCollection>();
        form->lblYes->setText("3");
        form->lblNo->setText("4");
        const int errors = DefaultErrorCount();
        form->btnCheck->click();
        QCOMPARE(DefaultErrorCount(), errors);
        QCOMPARE(form->lblYes->text(), QString("3"));
        QCOMPARE(form->lblNo->text(), QString("4"));
        QVERIFY(!form->Timer1->isActive());
    }

    void clockAddsOneSecondAndWrapsAtMidnight_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("second") << "00:00:00"
                                << "00:00:01";
        QTest::newRow("minute") << "00:00:59"
                                << "00:01:00";
        QTest::newRow("hour") << "09:59:59"
                              << "10:00:00";
        QTest::newRow("midnight") << "23:59:59"
                                  << "00:00:00";
    }
    // Each Timer1 tick adds one second to the hh:mm:ss text, with 23:59:59 wrapping to 00:00:00.
    void clockAddsOneSecondAndWrapsAtMidnight()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        TfrmBarcodeQueryBook form;
        form.lblUseTime->setText(before);
        // Called directly, without waiting for the timer.
        form.Timer1Timer();
        QCOMPARE(form.lblUseTime->text(), after);
    }

    // Both forms record the stop request; only the barcode form also stops Timer1.
    void stopButtonStopsClockOnlyInBarcodeForm()
    {
        TfrmBarcodeQueryBook barcodes;
        barcodes.Timer1->start();
        barcodes.btnBreak->click();
        QVERIFY(barcodes.StopRequested);
        QVERIFY(!barcodes.Timer1->isActive());
        TfrmNoCollection isbns;
        isbns.Timer1->start();
        isbns.btnBreak->click();
        QVERIFY(isbns.StopRequested);
        QVERIFY(isbns.Timer1->isActive());
    }

    void unquotedFieldsReadAsPlainNumbers_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        // Expected values are plain decimals: exponents are written out in full, a decimal comma
        // becomes a point, a percentage is divided by 100 and trailing zeros go. Dates, times,
        // truth values, a lone sign or point and the empty field are left as they are.
        QTest::newRow("whole") << "9787100445184"
                               << "9787100445184";
        QTest::newRow("exponent") << "1E+020"
                                  << "100000000000000000000";
        QTest::newRow("rounded to 15 digits") << "1.23456789012346E+017"
                                              << "123456789012346000";
        QTest::newRow("small") << "1.2345E-005"
                               << "0.000012345";
        QTest::newRow("decimal comma") << "1234,5"
                                       << "1234.5";
        QTest::newRow("negative") << "-0.5"
                                  << "-0.5";
        QTest::newRow("negative zero") << "-0"
                                       << "0";
        QTest::newRow("trailing zeros") << "12.50"
                                        << "12.5";
        QTest::newRow("percentage") << "25%"
                                    << "0.25";
        QTest::newRow("percentage with blank") << "12,5 %"
                                               << "0.125";
        QTest::newRow("date") << "2024-03-05"
                              << "2024-03-05";
        QTest::newRow("time") << "01:45:00 PM"
                              << "01:45:00 PM";
        QTest::newRow("truth value") << "TRUE"
                                     << "TRUE";
        QTest::newRow("sign alone") << "-"
                                    << "-";
        QTest::newRow("point alone") << "."
                                     << ".";
        QTest::newRow("empty") << ""
                               << "";
    }
    void unquotedFieldsReadAsPlainNumbers()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        // valueText works on a single unquoted field.
        QCOMPARE(WorkbookSheet::valueText(field), value);
        // A quoted field is a text cell and stays as it is.
        QCOMPARE(WorkbookSheet::fromCsv("\"" + field + "\"\t" + field + "\n").cell(1, 1), field);
        QCOMPARE(WorkbookSheet::fromCsv("\"" + field + "\"\t" + field + "\n").cell(1, 2), value);
    }

    // A cell of the sheet as written by value and as shown: the shown text wins only when it is
    // digits alone with the same whole value.
    void shownDigitsKeepLeadingZeros_data()
    {
        // byValue and asShown are CSV fields; quotes mark a text cell.
        QTest::addColumn<QString>("byValue");
        QTest::addColumn<QString>("asShown");
        QTest::addColumn<QString>("read");
        QTest::newRow("leading zeros") << "100001"
                                       << "00100001"
                                       << "00100001";
        QTest::newRow("zero padded") << "0"
                                     << "0000"
                                     << "0000";
        // Grouping, decimals, rounding, other digits or a sign all keep the value as read.
        QTest::newRow("grouped") << "100001"
                                 << "100,001"
                                 << "100001";
        QTest::newRow("two decimals") << "9787111111111"
                                      << "9787111111111.00"
                                      << "9787111111111";
        QTest::newRow("rounded") << "12.5"
                                 << "13"
                                 << "12.5";
        QTest::newRow("other digits") << "100001"
                                      << "00100002"
                                      << "100001";
        QTest::newRow("negative") << "-3"
                                  << "-003"
                                  << "-3";
        // Text cells keep their own text, without quotes, whatever is shown.
        QTest::newRow("text") << "\"0012\""
                              << "\"0012\""
                              << "0012";
        QTest::newRow("text of digits") << "\"100001\""
                                        << "\"00100001\""
                                        << "100001";
    }
    void shownDigitsKeepLeadingZeros()
    {
        QFETCH(QString, byValue);
        QFETCH(QString, asShown);
        QFETCH(QString, read);
        // The sheet is first read by value, and then keepShownDigits compares it with the same
        // layout as shown.
        WorkbookSheet sheet = WorkbookSheet::fromCsv("\"a\"\t" + byValue + "\n");
        sheet.keepShownDigits("\"a\"\t" + asShown + "\n");
        QCOMPARE(sheet.cell(1, 1), QStringLiteral("a"));
        QCOMPARE(sheet.cell(1, 2), read);
    }

    // The byte-order mark is dropped, doubled quotes inside a quoted field become one, and a
    // quoted field may contain a line break. Both CRLF and LF end a row.
    void csvParserKeepsQuotesAndLineBreaks()
    {
        const WorkbookSheet sheet =
            WorkbookSheet::fromCsv(QString::fromUtf8("\xEF\xBB\xBF"
                                                     "a\t\"O'B \"\"q\"\"\"\r\n\"x\ny\"\t\n\t\nafter\t\n"));
        QCOMPARE(sheet.cell(1, 1), QString("a"));
        QCOMPARE(sheet.cell(1, 2), QString("O'B \"q\""));
        // The line break inside the quotes stays in the cell and does not start row 3.
        QCOMPARE(sheet.cell(2, 1), QString("x\ny"));
        QCOMPARE(sheet.cell(4, 1), QString("after"));
        // A cell outside the sheet reads as an empty string.
        QCOMPARE(sheet.cell(9, 9), QString());
        // countDown(1) stops at the first empty cell in column 1: "a", "x\ny", then row 3's empty
        // cell, giving 2 even though row 4 has text.
        QCOMPARE(sheet.countDown(1), 2);
        // countAcross(1) counts row 1's two cells.
        QCOMPARE(sheet.countAcross(1), 2);
    }
};

// Supplies main, creating the application object the forms and dialogs need.
QTEST_MAIN(TestExcelLists)
#include "tst_excellists.moc"
