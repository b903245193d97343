#include "foundation/uVirtualTreeHelper.h"
#include "platform/Errors.h"
#include "platform/EventGuard.h"
#include "platform/SpreadsheetRunner.h"
#include "tests/foundation/GridFixture.h"
#include "tests/support/AnotherUser.h"
#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QXmlStreamReader>
#include <QtEndian>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Grid : GridFixture
{
    void columns(const QStringList &captions, const QList<bool> &visible = {})
    {
        adapter->BeginUpdate();
        tree->clearColumns();
        for (int c = 0; c < captions.size(); ++c)
            adapter->AddColumn(captions[c], 80, c < visible.size() ? visible[c] : true);
        adapter->EndUpdate();
    }
    void fillNumbers(int rows)
    {
        adapter->BeginUpdate();
        adapter->Clear();
        adapter->AddRows(rows);
        for (int r = 0; r < rows; ++r)
            adapter->SetCell(0, r, QString::number(r + 1));
        adapter->EndUpdate();
    }
};

// What a modal widget showed, and how the test answered it.
struct Seen
{
    bool shown = false;
    bool isFileDialog = false;
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<int> buttons;
    QStringList filters;
    QString defaultSuffix;
    QString proposedName;
    bool nativeAvoided = false;
};

// Answers the modal widgets of one export in the order they come, as a user would: each step either
// presses a message box button or accepts the file dialog with a name (an empty name cancels it).
// Every widget seen is recorded, also one that no step was left for (it is then closed).
class Answers : public QObject
{
public:
    struct Step
    {
        QMessageBox::StandardButton button = QMessageBox::NoButton;
        bool fileDialog = false;
        QString path;
        std::function<void()> afterAccept;
        QString folder; // the folder the user goes to before typing path
    };
    static Step box(QMessageBox::StandardButton b) { return Step{b, false, {}, {}, {}}; }
    static Step file(const QString &path, std::function<void()> after = {}) { return Step{QMessageBox::NoButton, true, path, after, {}}; }
    static Step fileIn(const QString &folder, const QString &name) { return Step{QMessageBox::NoButton, true, name, {}, folder}; }

    explicit Answers(QList<Step> steps) : m_steps(std::move(steps))
    {
        connect(&m_timer, &QTimer::timeout, this, &Answers::poll);
        m_timer.start(20);
    }
    QList<Seen> seen;
    const Seen &at(int i) const
    {
        static const Seen none;
        return i < seen.size() ? seen[i] : none;
    }

private:
    void poll()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || w == m_last)
            return;
        m_last = w;
        Seen s;
        s.shown = true;
        const Step step = m_steps.isEmpty() ? Step{} : m_steps.takeFirst();
        if (auto *dialog = qobject_cast<QFileDialog *>(w)) {
            s.isFileDialog = true;
            s.filters = dialog->nameFilters();
            s.defaultSuffix = dialog->defaultSuffix();
            s.nativeAvoided = dialog->testOption(QFileDialog::DontUseNativeDialog);
            if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                s.proposedName = edit->text();
            seen << s;
            if (!step.fileDialog || step.path.isEmpty()) {
                dialog->reject();
                return;
            }
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (!step.folder.isEmpty() && edit) {
                // Gone to the folder and typed key by key into the focused field, as a user does
                // (the dialog rewrites the field from its list only while the field has no focus).
                dialog->setDirectory(step.folder);
                QApplication::setActiveWindow(dialog);
                edit->setFocus(Qt::OtherFocusReason);
                edit->clear();
                QTest::keyClicks(edit, step.path);
            } else if (edit) {
                // Typed into the name field, as a user would: selectFile() leaves a focused field alone.
                edit->setText(step.path);
            } else {
                dialog->selectFile(step.path);
            }
            static_cast<QDialog *>(dialog)->accept();
            if (step.afterAccept)
                QTimer::singleShot(0, step.afterAccept);
        } else if (auto *box = qobject_cast<QMessageBox *>(w)) {
            s.text = box->text();
            s.title = box->windowTitle();
            s.icon = box->icon();
            for (QAbstractButton *b : box->buttons())
                s.buttons << int(box->standardButton(b));
            seen << s;
            QAbstractButton *b = step.fileDialog ? nullptr : box->button(step.button);
            if (b)
                b->click();
            else
                box->reject();
        } else {
            seen << s;
            w->close();
        }
    }

    QList<Step> m_steps;
    QTimer m_timer;
    QPointer<QWidget> m_last;
};

struct SheetCell
{
    QString type; // "float", "string" or empty
    QString text;
};
using Sheet = QList<QList<SheetCell>>;

QString paragraphText(QXmlStreamReader &xml)
{
    QString text;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == QLatin1String("p"))
            break;
        if (xml.isCharacters())
            text += xml.text();
        else if (xml.isStartElement() && xml.name() == QLatin1String("s"))
            text += QString(qMax(1, xml.attributes().value(QLatin1String("text:c")).toInt()), QLatin1Char(' '));
        else if (xml.isStartElement() && xml.name() == QLatin1String("tab"))
            text += QLatin1Char('\t');
    }
    return text;
}

// The first sheet of a workbook as the spreadsheet application reads it back: cell types and texts.
Sheet readBack(const QString &workbook)
{
    QTemporaryDir dir;
    const QString fods = dir.filePath(QStringLiteral("back.fods"));
    try {
        SpreadsheetRunner::convert(workbook, QStringLiteral("fods"), fods);
    } catch (const SpreadsheetError &e) {
        qWarning() << "readBack:" << e.message();
        return {};
    }
    QFile f(fods);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&f);
    Sheet sheet;
    bool inTable = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("table") && !inTable) {
            inTable = true;
        } else if (xml.isEndElement() && xml.name() == QLatin1String("table") && inTable) {
            break;
        } else if (inTable && xml.isStartElement() && xml.name() == QLatin1String("table-row")) {
            QList<SheetCell> row;
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isEndElement() && xml.name() == QLatin1String("table-row"))
                    break;
                if (xml.isStartElement() && xml.name() == QLatin1String("table-cell")) {
                    SheetCell cell;
                    cell.type = xml.attributes().value(QLatin1String("office:value-type")).toString();
                    const int repeat = qMax(1, xml.attributes().value(QLatin1String("table:number-columns-repeated")).toInt());
                    QStringList paragraphs;
                    while (!xml.atEnd()) {
                        xml.readNext();
                        if (xml.isEndElement() && xml.name() == QLatin1String("table-cell"))
                            break;
                        if (xml.isStartElement() && xml.name() == QLatin1String("p"))
                            paragraphs << paragraphText(xml);
                    }
                    cell.text = paragraphs.join(QLatin1Char('\n'));
                    if (cell.type.isEmpty() && cell.text.isEmpty() && repeat > 50)
                        continue; // the empty rest of the row
                    for (int i = 0; i < repeat; ++i)
                        row << cell;
                }
            }
            while (!row.isEmpty() && row.last().type.isEmpty() && row.last().text.isEmpty())
                row.removeLast();
            if (row.isEmpty())
                continue; // the empty rows below the data
            sheet << row;
        }
    }
    return sheet;
}

// Column widths an Excel 97-2003 file stores (COLINFO records: first, last, width in 1/256 chars).
std::map<int, int> storedColumnWidths(const QString &xls)
{
    QFile f(xls);
    std::map<int, int> widths;
    if (!f.open(QIODevice::ReadOnly))
        return widths;
    const QByteArray data = f.readAll();
    const QByteArray tag("\x7d\x00\x0c\x00", 4);
    for (qsizetype at = data.indexOf(tag); at >= 0 && at + 16 <= data.size(); at = data.indexOf(tag, at + 1)) {
        const auto *p = reinterpret_cast<const uchar *>(data.constData() + at + 4);
        const int first = qFromLittleEndian<quint16>(p);
        const int last = qFromLittleEndian<quint16>(p + 2);
        const int width = qFromLittleEndian<quint16>(p + 4);
        for (int c = first; c <= last && c < 64; ++c)
            widths[c] = width;
    }
    return widths;
}

QString clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// PATH and the program override for one test, restored afterwards.
class EnvironmentScope
{
public:
    EnvironmentScope() : m_path(qgetenv("PATH")), m_soffice(qgetenv("KOVSTAT_SOFFICE")) { qunsetenv("KOVSTAT_SOFFICE"); }
    ~EnvironmentScope()
    {
        qputenv("PATH", m_path);
        if (m_soffice.isEmpty())
            qunsetenv("KOVSTAT_SOFFICE");
        else
            qputenv("KOVSTAT_SOFFICE", m_soffice);
    }

private:
    QByteArray m_path, m_soffice;
};

// A stand-in for the spreadsheet program: it finds the output name as soffice would (from file URLs
// whose paths need no escapes, as the tests' temporary folders do) and then runs body, with $target the file
// it is to write and $book a complete workbook to take from. Every user may run it (an export as the
// user nobody too), and it counts its starts.
class StandInConverter
{
public:
    StandInConverter(const QString &book, const QByteArray &body)
    {
        const QString copy = m_bin.filePath(QStringLiteral("book.xls"));
        QVERIFY(QFile::copy(book, copy));
        writeFile(startsLog(), QByteArray());
        const QString fake = m_bin.filePath(QStringLiteral("soffice"));
        writeFile(
            fake,
            "#!/bin/sh\n"
            "echo started >> '" +
                QFile::encodeName(startsLog()) +
                "'\n"
                "book='" +
                QFile::encodeName(copy) +
                "'\n"
                "size=$(wc -c < \"$book\")\n"
                "while [ $# -gt 0 ]; do\n"
                "  case \"$1\" in --outdir) out=\"${2#file://}\"; shift;; *) src=\"${1#file://}\";; esac\n"
                "  shift\n"
                "done\n"
                "name=$(basename \"$src\"); target=\"$out/${name%.*}.xls\"\n" +
                body + "\n");
        for (const auto &[path, mode] : {std::pair{m_bin.path(), 0755}, std::pair{fake, 0755},
                                         std::pair{copy, 0644}, std::pair{startsLog(), 0666}})
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
        qputenv("KOVSTAT_SOFFICE", QFile::encodeName(fake));
    }
    // How often the spreadsheet program was started.
    qsizetype starts() const { return readFile(startsLog()).count('\n'); }

private:
    QString startsLog() const { return m_bin.filePath(QStringLiteral("starts")); }
    EnvironmentScope m_env;
    QTemporaryDir m_bin;
};

// What one export of a one-cell grid showed and left, as the user who ran it saw it.
struct ExportOutcome
{
    bool saved = false;
    QList<Seen> seen;
    QString clipboard;
};

// Exports the grid "a / 1" to target in this process: the file dialog is answered with target, the
// message boxes with boxes in turn.
ExportOutcome exportOneCell(const QString &target, const QList<QMessageBox::StandardButton> &boxes)
{
    Grid g;
    g.columns({QStringLiteral("a")});
    g.fill({{QStringLiteral("1")}});
    QList<Answers::Step> steps{Answers::file(target)};
    for (const QMessageBox::StandardButton button : boxes)
        steps << Answers::box(button);
    Answers answers(steps);
    ExportOutcome outcome;
    outcome.saved = ExportVSTToExcel(g.tree.get(), QStringLiteral("x"));
    outcome.seen = answers.seen;
    outcome.clipboard = clipboardText();
    return outcome;
}

// This executable started again as "--export-as-another-user FILE BUTTON..." runs exportOneCell
// (the buttons as numbers) with "before" on the clipboard, and prints what it saw as one line of JSON.
int exportAsAnotherUser(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QList<QMessageBox::StandardButton> boxes;
    for (const QString &button : arguments.mid(3))
        boxes << QMessageBox::StandardButton(button.toInt());
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    const ExportOutcome outcome = exportOneCell(arguments.at(2), boxes);
    QJsonArray seen;
    for (const Seen &s : outcome.seen)
        seen << QJsonObject{
            {"fileDialog", s.isFileDialog}, {"text", s.text}, {"title", s.title}, {"icon", int(s.icon)}};
    const QJsonObject printed{{"saved", outcome.saved}, {"seen", seen}, {"clipboard", outcome.clipboard}};
    const QByteArray line = "outcome: " + QJsonDocument(printed).toJson(QJsonDocument::Compact) + '\n';
    std::fputs(line.constData(), stdout);
    return 0;
}

// Why the user nobody cannot run an export of this executable here; empty when it can.
QString whyNobodyCannotExport()
{
    return testsupport::whyNobodyCannotRunThisExecutable();
}

// exportOneCell run by the user nobody, in a process of its own.
ExportOutcome exportOneCellAsNobody(const QString &target, const QList<QMessageBox::StandardButton> &boxes)
{
    QStringList command{QCoreApplication::applicationFilePath(), QStringLiteral("--export-as-another-user"),
                        target};
    for (const QMessageBox::StandardButton button : boxes)
        command << QString::number(int(button));
    int exitCode = -1;
    const QByteArray said = testsupport::runAsNobody(command, &exitCode);
    ExportOutcome outcome;
    const qsizetype at = said.lastIndexOf("outcome: ");
    if (exitCode != 0 || at < 0) {
        qWarning() << "the export as nobody said:" << said;
        return outcome;
    }
    const QByteArray line = said.mid(at + 9).split('\n').first();
    const QJsonObject printed = QJsonDocument::fromJson(line).object();
    outcome.saved = printed.value("saved").toBool();
    outcome.clipboard = printed.value("clipboard").toString();
    for (const QJsonValue &value : printed.value("seen").toArray()) {
        Seen s;
        s.shown = true;
        s.isFileDialog = value["fileDialog"].toBool();
        s.text = value["text"].toString();
        s.title = value["title"].toString();
        s.icon = QMessageBox::Icon(value["icon"].toInt());
        outcome.seen << s;
    }
    return outcome;
}

bool giveTo(const QString &path, uid_t owner)
{
    return ::lchown(QFile::encodeName(path).constData(), owner, owner) == 0;
}

} // namespace

class TestExporter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void exportsVisibleColumnsInListOrderAndPresentRowOrder();
    void workbookCellsKeepTheirText();
    void missingSpreadsheetProgramShowsPlainMessage();
    void cancelledSaveDialogChangesNothing();
    void existingFileAnsweredNoStaysAsItWas();
    void failedSaveAfterOverwriteKeepsOldFile();
    void folderThatCannotBeWrittenIsTold();
    void rowLimitQuestion();
    void headerClickDuringExportDoesNotMixRows();
    void secondExportDuringTheFirstStartsNothing();
    void clipboardKeepsEveryRowWhenTheTempDiskFills();
    void brokenConversionKeepsTheOldWorkbook_data();
    void brokenConversionKeepsTheOldWorkbook();
    void typedNameWithQuotesIsSavedAsTyped_data();
    void typedNameWithQuotesIsSavedAsTyped();
    void refusedTargetStartsNoConversion_data();
    void refusedTargetStartsNoConversion();
    void writeOnlyDropFolderTakesANewWorkbook();
    void ownLinkFromReadOnlyFolderSavesTheFileItLeadsTo_data();
    void ownLinkFromReadOnlyFolderSavesTheFileItLeadsTo();
    void fileMadeAfterTheQuestionIsNotReplaced();

private:
    // A complete workbook written by the spreadsheet program, made once.
    QString book();
    QTemporaryDir m_dir;
    QString m_book;
};

QString TestExporter::book()
{
    if (m_book.isEmpty()) {
        const QString csv = m_dir.filePath(QStringLiteral("book.csv"));
        writeFile(csv, "a,b\n1,2\n3,4\n");
        m_book = m_dir.filePath(QStringLiteral("book.xls"));
        SpreadsheetRunner::convert(csv, QStringLiteral("xls:MS Excel 97"), m_book);
    }
    return m_book;
}

// A converter that crashes, fails or leaves part of a workbook, or a disk that fills up while the
// workbook is written: the export says it failed, with the reason, and the old workbook stays.
void TestExporter::brokenConversionKeepsTheOldWorkbook_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("reason");
    QTest::newRow("half a workbook, then a crash")
        << QByteArray("head -c $((size / 2)) \"$book\" > \"$target\"; kill -SEGV $$") << QStringList{"异常终止"};
    QTest::newRow("a whole workbook, then an error exit")
        << QByteArray("cat \"$book\" > \"$target\"; exit 3") << QStringList{"退出码 3"};
    QTest::newRow("half a workbook, then a normal exit")
        << QByteArray("head -c $((size / 2)) \"$book\" > \"$target\"") << QStringList{"不完整"};
    QTest::newRow("no workbook at all") << QByteArray("echo text > \"$target\"") << QStringList{"文件头"};
    // A full disk as the export's write meets it: the converter, its own work done, sets this
    // process's file-size limit, and write() fails with EFBIG ("File too large") where a full disk
    // says "No space left on device".
    QTest::newRow("a full disk")
        << QByteArray("cat \"$book\" > \"$target\"; prlimit --pid $PPID --fsize=$((size / 2)):")
        << QStringList{QString::fromLocal8Bit(std::strerror(EFBIG)), m_dir.filePath(QStringLiteral("kept.xls"))};
}

void TestExporter::brokenConversionKeepsTheOldWorkbook()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, reason);
    StandInConverter converter(book(), body);
    Grid g;
    g.columns({QStringLiteral("a")});
    g.fill({{QStringLiteral("1")}});
    const QString target = m_dir.filePath(QStringLiteral("kept.xls"));
    writeFile(target, "the old workbook");
    // SIGXFSZ ignored, so that a file-size limit fails the write instead of ending the test.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    Answers answers({Answers::file(target), Answers::box(QMessageBox::Yes), Answers::box(QMessageBox::Ok)});
    const bool saved = ExportVSTToExcel(g.tree.get(), QStringLiteral("x"));
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, handler);
    QVERIFY(!saved);
    QCOMPARE(answers.seen.size(), 3);
    const QString text = answers.at(2).text;
    QVERIFY2(text.startsWith(QStringLiteral("数据导出失败！")), qPrintable(text));
    for (const QString &part : reason)
        QVERIFY2(text.contains(part), qPrintable(text));
    QCOMPARE(readFile(target), QByteArray("the old workbook"));
    QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("kept*")}, QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("kept.xls")});
}

// The file dialog reads a typed name holding double quotes as a list of names; the export saves
// under the whole name as typed, and asks about that file, by name, when it exists.
void TestExporter::typedNameWithQuotesIsSavedAsTyped_data()
{
    QTest::addColumn<bool>("exists");
    QTest::newRow("a new file") << false;
    QTest::newRow("an existing file") << true;
}

void TestExporter::typedNameWithQuotesIsSavedAsTyped()
{
    QFETCH(bool, exists);
    StandInConverter converter(book(), "cat \"$book\" > \"$target\"");
    QTemporaryDir folder;
    const QString typed = QStringLiteral("2025 \"final\" report.xls");
    const QString target = folder.filePath(typed);
    const QString other = folder.filePath(QStringLiteral("final.xls"));
    writeFile(other, "another file");
    if (exists)
        writeFile(target, "the old workbook");
    Grid g;
    g.columns({QStringLiteral("a")});
    g.fill({{QStringLiteral("1")}});
    QList<Answers::Step> steps{Answers::fileIn(folder.path(), typed)};
    if (exists)
        steps << Answers::box(QMessageBox::Yes);
    steps << Answers::box(QMessageBox::Ok);
    Answers answers(steps);
    QVERIFY(ExportVSTToExcel(g.tree.get(), QStringLiteral("x")));
    QCOMPARE(answers.seen.size(), steps.size());
    if (exists)
        QCOMPARE(answers.at(1).text, target + QStringLiteral("\n\n该文件已经存在，要覆盖吗？"));
    QCOMPARE(answers.seen.last().text, QStringLiteral("数据导出完毕！"));
    QCOMPARE(readFile(target), readFile(book()));
    QCOMPARE(readFile(other), QByteArray("another file"));
}

// A target that the save would refuse is refused before the spreadsheet program starts, and without
// a question about replacing it: the refusal costs the user no conversion. The rows are on the
// clipboard all the same, as they were when a save failed.
void TestExporter::refusedTargetStartsNoConversion_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<QString>("reason"); // %1 the target, %2 its folder
    // Root writes every folder: the user nobody meets the read-only one.
    QTest::newRow("a new file in a folder of another user's that this user may not write")
        << "readonly" << true << QStringLiteral("无法写入文件 %1：文件夹 %2 不允许写入（Permission denied）");
    // Refused to root too, as the kernel's protection of shared folders would refuse them.
    QTest::newRow("another user's link in a shared folder")
        << "link" << false << QStringLiteral("无法写入文件 %1：它是其他用户在共享文件夹中建立的符号链接");
    QTest::newRow("another user's file in a shared folder")
        << "file" << false << QStringLiteral("无法写入文件 %1：它是其他用户在共享文件夹中的文件");
    QTest::newRow("a FIFO") << "fifo" << false << QStringLiteral("无法写入文件 %1：它不是普通文件");
}

void TestExporter::refusedTargetStartsNoConversion()
{
    QFETCH(QString, kind);
    QFETCH(bool, asNobody);
    QFETCH(QString, reason);
    if (asNobody) {
        if (const QString why = whyNobodyCannotExport(); !why.isEmpty())
            QSKIP(qPrintable(why));
    } else if (kind != QLatin1String("fifo") && ::geteuid() != 0) {
        QSKIP("only root can give a file to the user nobody");
    }
    StandInConverter converter(book(), "cat \"$book\" > \"$target\"");
    QTemporaryDir base;
    QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
    const QString folder =
        kind == QLatin1String("fifo") ? base.path() : base.filePath(QStringLiteral("shared"));
    const QString target = folder + QStringLiteral("/统计.xls");
    const QString notes = base.filePath(QStringLiteral("notes.xls"));
    if (kind != QLatin1String("fifo")) {
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(),
                        kind == QLatin1String("readonly") ? 0755 : 01777) == 0);
    }
    if (kind == QLatin1String("link")) {
        // Planted by another user, leading to a file of this one's.
        writeFile(notes, "my notes");
        QVERIFY(QFile::link(notes, target));
        QVERIFY(giveTo(target, testsupport::kNobody));
    } else if (kind == QLatin1String("file")) {
        writeFile(target, "their workbook");
        QVERIFY(giveTo(target, testsupport::kNobody));
    } else if (kind == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(QFile::encodeName(target).constData(), 0644) == 0);
    }
    const QList<QMessageBox::StandardButton> boxes{QMessageBox::Yes, QMessageBox::Ok};
    const ExportOutcome outcome =
        asNobody ? exportOneCellAsNobody(target, boxes) : exportOneCell(target, boxes);

    QCOMPARE(converter.starts(), 0);
    QVERIFY(!outcome.saved);
    QCOMPARE(outcome.seen.size(), 2);
    QVERIFY(outcome.seen[0].isFileDialog);
    reason.replace(QLatin1String("%1"), target).replace(QLatin1String("%2"), folder);
    QCOMPARE(outcome.seen[1].text, QStringLiteral("数据导出失败！\n") + reason);
    QCOMPARE(outcome.seen[1].title, QStringLiteral("错误"));
    QCOMPARE(outcome.seen[1].icon, QMessageBox::Critical);
    QCOMPARE(outcome.clipboard, QStringLiteral("a\t\r\n1\t\r\n"));
    if (kind == QLatin1String("link")) {
        QVERIFY(QFileInfo(target).isSymLink());
        QCOMPARE(readFile(notes), QByteArray("my notes"));
    } else if (kind == QLatin1String("file")) {
        QCOMPARE(readFile(target), QByteArray("their workbook"));
    } else if (kind == QLatin1String("fifo")) {
        struct stat info {
        };
        QVERIFY(::lstat(QFile::encodeName(target).constData(), &info) == 0 && S_ISFIFO(info.st_mode));
    }
    // Nothing left beside the target.
    const QStringList left =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QCOMPARE(left, kind == QLatin1String("readonly") ? QStringList() : QStringList{QStringLiteral("统计.xls")});
}

// A write-only drop folder (1733) of another user's, which this user may not list, takes a new
// workbook: nothing in a save needs to read the folder.
void TestExporter::writeOnlyDropFolderTakesANewWorkbook()
{
    if (const QString why = whyNobodyCannotExport(); !why.isEmpty())
        QSKIP(qPrintable(why));
    StandInConverter converter(book(), "cat \"$book\" > \"$target\"");
    QTemporaryDir base;
    QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
    const QString drop = base.filePath(QStringLiteral("drop"));
    QVERIFY(QDir().mkdir(drop));
    QVERIFY(::chmod(QFile::encodeName(drop).constData(), 01733) == 0);
    const QString target = drop + QStringLiteral("/统计.xls");

    const ExportOutcome outcome = exportOneCellAsNobody(target, {QMessageBox::Ok});
    QCOMPARE(outcome.seen.size(), 2);
    QCOMPARE(outcome.seen.last().text, QStringLiteral("数据导出完毕！"));
    QVERIFY(outcome.saved);
    QCOMPARE(readFile(target), readFile(book()));
    QCOMPARE(QFileInfo(target).ownerId(), testsupport::kNobody);
    QCOMPARE(QDir(drop).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("统计.xls")});
}

// A link of the user's own in a folder the user may not write (a read-only shelf of shortcuts) leads
// the export to the file it names in a folder the user may write: that file is saved, the link stays.
void TestExporter::ownLinkFromReadOnlyFolderSavesTheFileItLeadsTo_data()
{
    QTest::addColumn<bool>("exists");
    QTest::newRow("a new file") << false;
    QTest::newRow("an existing file") << true;
}

void TestExporter::ownLinkFromReadOnlyFolderSavesTheFileItLeadsTo()
{
    QFETCH(bool, exists);
    // Root writes every folder: the user nobody meets the read-only one.
    if (const QString why = whyNobodyCannotExport(); !why.isEmpty())
        QSKIP(qPrintable(why));
    StandInConverter converter(book(), "cat \"$book\" > \"$target\"");
    QTemporaryDir base;
    QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
    const QString shelf = base.filePath(QStringLiteral("shelf"));
    const QString drop = base.filePath(QStringLiteral("drop"));
    QVERIFY(QDir().mkdir(shelf) && QDir().mkdir(drop));
    const QString link = shelf + QStringLiteral("/统计.xls");
    const QString real = drop + QStringLiteral("/统计.xls");
    QVERIFY(QFile::link(real, link));
    if (exists) {
        writeFile(real, "the old workbook");
        QVERIFY(giveTo(real, testsupport::kNobody));
    }
    for (const QString &path : {shelf, drop, link})
        QVERIFY(giveTo(path, testsupport::kNobody));
    QVERIFY(::chmod(QFile::encodeName(shelf).constData(), 0555) == 0);
    QVERIFY(::chmod(QFile::encodeName(drop).constData(), 0755) == 0);
    QList<QMessageBox::StandardButton> boxes;
    if (exists)
        boxes << QMessageBox::Yes;
    boxes << QMessageBox::Ok;

    const ExportOutcome outcome = exportOneCellAsNobody(link, boxes);
    QCOMPARE(outcome.seen.size(), 1 + boxes.size());
    if (exists)
        QCOMPARE(outcome.seen[1].text, link + QStringLiteral("\n\n该文件已经存在，要覆盖吗？"));
    QCOMPARE(outcome.seen.last().text, QStringLiteral("数据导出完毕！"));
    QVERIFY(outcome.saved);
    QCOMPARE(converter.starts(), 1);
    QCOMPARE(readFile(real), readFile(book()));
    QCOMPARE(QFileInfo(real).ownerId(), testsupport::kNobody);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), real);
    QCOMPARE(QDir(shelf).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("统计.xls")});
    QCOMPARE(QDir(drop).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("统计.xls")});
}

// The name was free when the export looked (so nobody was asked whether to replace a file), and
// another user who may write in the folder (a team's folder) makes a file of their own under it
// while the workbook is converted: the export must not replace that file unasked, least of all
// hand the workbook to that user inside it, readable by them only, where this user's umask kept
// every new file of theirs private.
void TestExporter::fileMadeAfterTheQuestionIsNotReplaced()
{
    if (::geteuid() != 0)
        QSKIP("only root can act as the user nobody");
    if (const QString why = testsupport::whyNobodyCannotRun(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir base;
    QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
    const QString team = base.filePath(QStringLiteral("team"));
    QVERIFY(QDir().mkdir(team));
    QVERIFY(::chown(QFile::encodeName(team).constData(), 0, testsupport::kNobody) == 0);
    QVERIFY(::chmod(QFile::encodeName(team).constData(), 02770) == 0);
    const QString target = team + QStringLiteral("/统计.xls");
    const QByteArray plant = "setpriv " + testsupport::asNobodyArguments().join(QLatin1Char(' ')).toUtf8() +
                             " sh -c \"printf theirs > '" + QFile::encodeName(target) + "' && chmod 600 '" +
                             QFile::encodeName(target) + "'\"";
    StandInConverter converter(book(), "cat \"$book\" > \"$target\" && " + plant);
    const mode_t oldMask = ::umask(077);
    const auto restore = qScopeGuard([oldMask] { ::umask(oldMask); });
    exportOneCell(target, {QMessageBox::Yes, QMessageBox::Ok});

    QCOMPARE(converter.starts(), 1);
    int exitCode = -1;
    const QByteArray seen = testsupport::runAsNobody({QStringLiteral("cat"), target}, &exitCode);
    QVERIFY2(seen != readFile(book()), "the user nobody reads the exported workbook");
    QCOMPARE(readFile(target), QByteArray("theirs"));
}

void TestExporter::init()
{
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
}

void TestExporter::exportsVisibleColumnsInListOrderAndPresentRowOrder()
{
    Grid g;
    g.columns({QStringLiteral("排名"), QStringLiteral("题名"), QStringLiteral("小计"), QStringLiteral("备注")},
              {true, false, true, true});
    g.fill({{QStringLiteral("1"), QStringLiteral("A"), QStringLiteral("3"), QStringLiteral("甲")},
            {QStringLiteral("2"), QStringLiteral("B"), QString(), QStringLiteral("乙")}});
    g.tree->show();
    g.tree->moveColumn(3, 0); // dragged to the front on screen
    g.adapter->SortRows(0, Qt::DescendingOrder);

    const QString target = m_dir.filePath(QStringLiteral("visible.xls"));
    Answers answers({Answers::file(target), Answers::box(QMessageBox::Ok)});
    QVERIFY(ExportVSTToExcel(g.tree.get(), QStringLiteral("按借还日期分类")));

    QCOMPARE(answers.seen.size(), 2);
    const Seen &dialog = answers.at(0);
    QVERIFY(dialog.isFileDialog);
    QCOMPARE(dialog.filters, QStringList{QStringLiteral("Excel文件(*.xls)")});
    QCOMPARE(dialog.defaultSuffix, QStringLiteral("xls"));
    QCOMPARE(dialog.proposedName, QStringLiteral("按借还日期分类"));
    QVERIFY(dialog.nativeAvoided);
    const Seen &info = answers.at(1);
    QCOMPARE(info.text, QStringLiteral("数据导出完毕！"));
    QCOMPARE(info.title, QStringLiteral("完成"));
    QCOMPARE(info.icon, QMessageBox::Information);
    QCOMPARE(info.buttons, QList<int>{int(QMessageBox::Ok)});

    QCOMPARE(clipboardText(), QStringLiteral("排名\t小计\t备注\t\r\n2\t\t乙\t\r\n1\t3\t甲\t\r\n"));

    const Sheet sheet = readBack(target);
    QCOMPARE(sheet.size(), 3);
    QCOMPARE(sheet[0].size(), 3);
    QCOMPARE(sheet[0][0].text, QStringLiteral("排名"));
    QCOMPARE(sheet[0][1].text, QStringLiteral("小计"));
    QCOMPARE(sheet[0][2].text, QStringLiteral("备注"));
    QCOMPARE(sheet[1][0].text, QStringLiteral("2"));
    QCOMPARE(sheet[1][0].type, QStringLiteral("float"));
    QCOMPARE(sheet[1][1].type, QString());
    QCOMPARE(sheet[1][2].text, QStringLiteral("乙"));
    QCOMPARE(sheet[2][1].text, QStringLiteral("3"));

    // Sheet columns 2 to n + 1 (n counting the hidden column too) at width 15; column 1 as it was.
    const std::map<int, int> widths = storedColumnWidths(target);
    for (int c = 1; c <= 4; ++c) {
        QVERIFY2(widths.count(c), qPrintable(QStringLiteral("column %1 has no width").arg(c + 1)));
        QVERIFY2(qAbs(widths.at(c) - 15 * 256) <= 4, qPrintable(QString::number(widths.at(c))));
    }
    QVERIFY(widths.count(0));
    QVERIFY(qAbs(widths.at(0) - 15 * 256) > 256);
    QVERIFY(!widths.count(5) || qAbs(widths.at(5) - 15 * 256) > 256);
}

void TestExporter::workbookCellsKeepTheirText()
{
    Grid g;
    const QStringList texts{QStringLiteral("0012345"), QStringLiteral("9787111128069"), QStringLiteral("=1+1"),
                            QStringLiteral("1e5"), QStringLiteral("12"), QStringLiteral("-3.5"), QStringLiteral("3.10"),
                            QStringLiteral(" 前后 "), QStringLiteral("a  b"), QStringLiteral("12345678901"),
                            QStringLiteral("0"), QStringLiteral("-0"), QStringLiteral("1,000"), QStringLiteral("12%"),
                            QStringLiteral("<&>\"'"), QStringLiteral("2015-05-31"), QStringLiteral("超期 & 挂失 & 失效 ")};
    QStringList captions;
    for (int c = 0; c < texts.size(); ++c)
        captions << QStringLiteral("c%1").arg(c);
    g.columns(captions);
    // A tab, a line break or a double quote inside a cell: the cell stays whole in its own column,
    // the next cell beside it.
    const QList<QStringList> special{{QStringLiteral("x\ty"), QStringLiteral("z")},
                                     {QStringLiteral("北京路\r\n3号\t201室"), QStringLiteral("12.5")},
                                     {QStringLiteral("p\nq\rr "), QStringLiteral("s")},
                                     {QStringLiteral("say \"hi\""), QStringLiteral("\"")}};
    g.fill(QList<QStringList>{texts} + special);

    // The target exists already: Yes replaces it with the new workbook.
    const QString target = m_dir.filePath(QStringLiteral("texts.xls"));
    writeFile(target, "old workbook");
    Answers answers({Answers::file(target), Answers::box(QMessageBox::Yes), Answers::box(QMessageBox::Ok)});
    QVERIFY(ExportVSTToExcel(g.tree.get(), QStringLiteral("x")));
    QCOMPARE(answers.seen.size(), 3);
    QCOMPARE(answers.at(1).text, target + QStringLiteral("\n\n该文件已经存在，要覆盖吗？"));
    QCOMPARE(answers.at(1).title, QStringLiteral("确认"));
    QCOMPARE(answers.at(1).icon, QMessageBox::Question);
    QCOMPARE(answers.at(1).buttons, (QList<int>{int(QMessageBox::Yes), int(QMessageBox::No)}));
    QCOMPARE(answers.at(2).text, QStringLiteral("数据导出完毕！"));
    QVERIFY(readFile(target) != "old workbook");

    const Sheet sheet = readBack(target);
    QCOMPARE(sheet.size(), 2 + special.size());
    QCOMPARE(sheet[1].size(), texts.size());
    const QStringList numbers{QStringLiteral("12"), QStringLiteral("-3.5"), QStringLiteral("12345678901"), QStringLiteral("0")};
    for (int c = 0; c < texts.size(); ++c) {
        QCOMPARE(sheet[1][c].text, texts[c]);
        QCOMPARE(sheet[1][c].type, numbers.contains(texts[c]) ? QStringLiteral("float") : QStringLiteral("string"));
    }
    // A sheet keeps a line break in a cell as LF. Read as values: the spreadsheet application's
    // own flat format drops a tab from a cell of several lines.
    const QList<QStringList> values = SpreadsheetRunner::readSheet(target);
    QCOMPARE(values.size(), 2 + special.size());
    for (int r = 0; r < special.size(); ++r) {
        QString first = special[r][0];
        first.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
            .replace(QLatin1Char('\r'), QLatin1Char('\n'));
        QCOMPARE(values[2 + r].mid(0, 2), (QStringList{first, special[r][1]}));
        QCOMPARE(values[2 + r].mid(2).join(QString()), QString());
        QCOMPARE(sheet[2 + r].size(), 2);
    }
    QCOMPARE(sheet[3][1].type, QStringLiteral("float"));
    // On the clipboard such a cell is quoted as spreadsheets quote it, so that a paste keeps it whole.
    const QString clip = clipboardText();
    const QList<QStringList> quoted{{QStringLiteral("\"x\ty\""), QStringLiteral("z")},
                                    {QStringLiteral("\"北京路\r\n3号\t201室\""), QStringLiteral("12.5")},
                                    {QStringLiteral("\"p\nq\rr \""), QStringLiteral("s")},
                                    {QStringLiteral("\"say \"\"hi\"\"\""), QStringLiteral("\"\"\"\"")}};
    QString lines;
    for (const QStringList &row : quoted)
        lines += row.join(QLatin1Char('\t')) + QString(texts.size() - 1, QLatin1Char('\t')) +
                 QStringLiteral("\r\n");
    QVERIFY2(clip.endsWith(lines), qPrintable(clip));
    const QList<QStringList> pasted = SpreadsheetRunner::parseCsv(clip, QLatin1Char('\t'));
    QCOMPARE(pasted.size(), 2 + special.size());
    for (int r = 0; r < special.size(); ++r)
        QCOMPARE(pasted[2 + r], special[r] + QStringList(texts.size() - 1, QString()));
    // Nothing but the workbook was left in the folder.
    QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("*texts*")}, QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("texts.xls")});
}

void TestExporter::missingSpreadsheetProgramShowsPlainMessage()
{
    EnvironmentScope env;
    QTemporaryDir emptyBin;
    qputenv("PATH", emptyBin.path().toLocal8Bit());
    Grid g;
    g.columns({QStringLiteral("a")});
    g.fill({{QStringLiteral("1")}});
    Answers answers({Answers::box(QMessageBox::Ok)});
    QVERIFY(!ExportVSTToExcel(g.tree.get(), QStringLiteral("x")));
    QCOMPARE(answers.seen.size(), 1); // no save dialog
    QCOMPARE(answers.at(0).text, QStringLiteral("无法调用Excel！"));
    QCOMPARE(answers.at(0).icon, QMessageBox::NoIcon);
    QCOMPARE(answers.at(0).buttons, QList<int>{int(QMessageBox::Ok)});
    QCOMPARE(clipboardText(), QStringLiteral("before"));
}

void TestExporter::cancelledSaveDialogChangesNothing()
{
    Grid g;
    g.columns({QStringLiteral("a")});
    g.fill({{QStringLiteral("1")}});
    Answers answers({Answers::file(QString())});
    QVERIFY(!ExportVSTToExcel(g.tree.get(), QStringLiteral("x")));
    QTest::qWait(100);
    QCOMPARE(answers.seen.size(), 1);
    QVERIFY(answers.at(0).isFileDialog);
    QCOMPARE(clipboardText(), QStringLiteral("before"));
}

void TestExporter::existingFileAnsweredNoStaysAsItWas()
{
    Grid g;
    g.columns({QStringLiteral("a")});
    g.fill({{QStringLiteral("1")}});
    const QString target = m_dir.filePath(QStringLiteral("keep.xls"));
    writeFile(target, "keep me");
    Answers answers({Answers::file(target), Answers::box(QMessageBox::No)});
    QVERIFY(!ExportVSTToExcel(g.tree.get(), QStringLiteral("x")));
    QTest::qWait(100);
    QCOMPARE(answers.seen.size(), 2);
    QCOMPARE(answers.at(1).text, target + QStringLiteral("\n\n该文件已经存在，要覆盖吗？"));
    QCOMPARE(readFile(target), QByteArray("keep me"));
    QCOMPARE(clipboardText(), QStringLiteral("before"));
}

void TestExporter::failedSaveAfterOverwriteKeepsOldFile()
{
    // A spreadsheet program that starts but writes nothing.
    EnvironmentScope env;
    QTemporaryDir bin;
    const QString fake = bin.filePath(QStringLiteral("soffice"));
    writeFile(fake, "#!/bin/sh\necho 'Error: source file could not be loaded' >&2\nexit 1\n");
    QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", bin.path().toLocal8Bit());

    Grid g;
    g.columns({QStringLiteral("a")});
    g.fill({{QStringLiteral("1")}});
    const QString target = m_dir.filePath(QStringLiteral("old.xls"));
    writeFile(target, "the old workbook");
    Answers answers({Answers::file(target), Answers::box(QMessageBox::Yes), Answers::box(QMessageBox::Ok)});
    const int errors = DefaultErrorCount();
    QVERIFY(!ExportVSTToExcel(g.tree.get(), QStringLiteral("x")));
    QTest::qWait(200);
    QCOMPARE(answers.seen.size(), 3);
    QCOMPARE(answers.at(1).text, target + QStringLiteral("\n\n该文件已经存在，要覆盖吗？"));
    // The failure is told, not reported as done.
    QCOMPARE(DefaultErrorCount(), errors + 1);
    QVERIFY(answers.at(2).text.startsWith(QStringLiteral("数据导出失败！")));
    QCOMPARE(answers.at(2).icon, QMessageBox::Critical);
    QCOMPARE(readFile(target), QByteArray("the old workbook"));
    QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("*old*")}, QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("old.xls")});
    // The clipboard was written before the save failed.
    QCOMPARE(clipboardText(), QStringLiteral("a\t\r\n1\t\r\n"));
}

void TestExporter::folderThatCannotBeWrittenIsTold()
{
    Grid g;
    g.columns({QStringLiteral("a")});
    g.fill({{QStringLiteral("1")}});
    const QString regular = m_dir.filePath(QStringLiteral("a-file"));
    writeFile(regular, "keep me");
    Answers answers({Answers::file(regular + QStringLiteral("/统计.xls")), Answers::box(QMessageBox::Ok)});
    QVERIFY(!ExportVSTToExcel(g.tree.get(), QStringLiteral("x")));
    QCOMPARE(answers.seen.size(), 2);
    QVERIFY(answers.at(1).text.startsWith(QStringLiteral("数据导出失败！")));
    QVERIFY(answers.at(1).text.contains(QStringLiteral("a-file")));
    QCOMPARE(answers.at(1).title, QStringLiteral("错误"));
    QCOMPARE(readFile(regular), QByteArray("keep me"));
}

void TestExporter::rowLimitQuestion()
{
    const QString question = QStringLiteral("Excel最大只能容纳65536行，将会截断超过部分，是否继续导出？");
    Grid g;
    g.columns({QStringLiteral("序号")});
    {
        // 65,535 rows and the header fit: no question (the first box is the missing program's).
        EnvironmentScope env;
        QTemporaryDir emptyBin;
        qputenv("PATH", emptyBin.path().toLocal8Bit());
        g.fillNumbers(65535);
        Answers answers({Answers::box(QMessageBox::Ok)});
        QVERIFY(!ExportVSTToExcel(g.tree.get(), QStringLiteral("x")));
        QCOMPARE(answers.at(0).text, QStringLiteral("无法调用Excel！"));
    }
    g.fillNumbers(65536);
    {
        Answers answers({Answers::box(QMessageBox::No)});
        QVERIFY(!ExportVSTToExcel(g.tree.get(), QStringLiteral("x")));
        QTest::qWait(100);
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.at(0).text, question);
        QCOMPARE(answers.at(0).title, QStringLiteral("确认"));
        QCOMPARE(clipboardText(), QStringLiteral("before"));
    }
    {
        // Yes: every row reaches the clipboard, the workbook holds what a sheet can.
        const QString target = m_dir.filePath(QStringLiteral("limit.xls"));
        Answers answers({Answers::box(QMessageBox::Yes), Answers::file(target), Answers::box(QMessageBox::Ok)});
        QVERIFY(ExportVSTToExcel(g.tree.get(), QStringLiteral("x")));
        QCOMPARE(answers.seen.size(), 3);
        QCOMPARE(answers.at(0).text, question);
        QCOMPARE(answers.at(2).text, QStringLiteral("数据导出完毕！"));
        QCOMPARE(clipboardText().count(QStringLiteral("\r\n")), 65537);
        const QList<QStringList> rows = SpreadsheetRunner::readSheet(target);
        QCOMPARE(rows.size(), 65536);
        QCOMPARE(rows.first().first(), QStringLiteral("序号"));
        QCOMPARE(rows.last().first(), QStringLiteral("65535"));
    }
}

void TestExporter::headerClickDuringExportDoesNotMixRows()
{
    Grid g;
    g.columns({QStringLiteral("数"), QStringLiteral("名")});
    g.fill({{QStringLiteral("3"), QStringLiteral("c")}, {QStringLiteral("1"), QStringLiteral("a")}, {QStringLiteral("2"), QStringLiteral("b")}});
    g.tree->show();
    QVERIFY(QTest::qWaitForWindowExposed(g.tree.get()));
    const QString target = m_dir.filePath(QStringLiteral("click.xls"));
    bool clicked = false;
    Answers answers({Answers::file(target,
                                   [&] {
                                       // The user sorts the grid and a run rewrites it while the export yields.
                                       QHeaderView *h = g.tree->header();
                                       QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier,
                                                         QPoint(h->sectionViewportPosition(0) + 5, h->height() / 2));
                                       g.adapter->SetCell(1, 0, QStringLiteral("changed"));
                                       clicked = true;
                                   }),
                     Answers::box(QMessageBox::Ok)});
    const bool ok = ExportVSTToExcel(g.tree.get(), QStringLiteral("x"));
    QVERIFY(ok);
    QVERIFY(clicked);
    QCOMPARE(g.adapter->GetCell(0, 1), QStringLiteral("2")); // the click did sort the grid
    QCOMPARE(clipboardText(), QStringLiteral("数\t名\t\r\n3\tc\t\r\n1\ta\t\r\n2\tb\t\r\n"));
    const Sheet sheet = readBack(target);
    QCOMPARE(sheet.size(), 4);
    QCOMPARE(sheet[1][1].text, QStringLiteral("c"));
    QCOMPARE(sheet[2][1].text, QStringLiteral("a"));
}

// While the export yields, putting its rows on the clipboard, a second export is refused at once:
// one save dialog, one workbook, and the first export's own dialogs still answered.
void TestExporter::secondExportDuringTheFirstStartsNothing()
{
    Grid g;
    g.columns({QStringLiteral("序号")});
    g.fillNumbers(3);
    Grid other;
    other.columns({QStringLiteral("名")});
    other.fill({{QStringLiteral("乙")}});
    const QString target = m_dir.filePath(QStringLiteral("first.xls"));
    const QString second = m_dir.filePath(QStringLiteral("second.xls"));
    bool inClipboardStep = false;
    bool secondResult = true;
    qsizetype widgetsOfSecond = -1;
    Answers *answering = nullptr;
    // The answers a nested export would take to run to its end come before the first one's closing
    // message.
    Answers answers({Answers::file(target,
                                   [&] {
                                       // The file dialog is gone and the clipboard not yet written.
                                       inClipboardStep = !QApplication::activeModalWidget() &&
                                                         clipboardText() == QStringLiteral("before");
                                       const qsizetype before = answering->seen.size();
                                       secondResult = ExportVSTToExcel(other.tree.get(), QStringLiteral("y"));
                                       widgetsOfSecond = answering->seen.size() - before;
                                   }),
                     Answers::file(second), Answers::box(QMessageBox::Ok), Answers::box(QMessageBox::Ok)});
    answering = &answers;
    QVERIFY(ExportVSTToExcel(g.tree.get(), QStringLiteral("x")));
    QVERIFY(inClipboardStep);
    QVERIFY(!secondResult);
    QCOMPARE(widgetsOfSecond, 0);
    QCOMPARE(answers.seen.size(), 2);
    QVERIFY(answers.at(0).isFileDialog);
    QCOMPARE(answers.at(1).text, QStringLiteral("数据导出完毕！"));
    QCOMPARE(clipboardText(), QStringLiteral("序号\t\r\n1\t\r\n2\t\r\n3\t\r\n"));
    QCOMPARE(
        SpreadsheetRunner::readFirstColumn(target),
        (QStringList{QStringLiteral("序号"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    QVERIFY(!QFileInfo::exists(second));
}

// The clipboard's text waits in a temporary file; when that file cannot be written whole (the
// temporary folder's disk fills), the clipboard still holds every row. The rows beyond a sheet make
// the clipboard's file larger than the workbook's, so only the clipboard's write meets the limit.
void TestExporter::clipboardKeepsEveryRowWhenTheTempDiskFills()
{
    StandInConverter converter(book(), "cat \"$book\" > \"$target\"");
    Grid g;
    g.columns({QStringLiteral("序号")});
    const QString wide(2 * 1024 * 1024, QLatin1Char('w'));
    const int rows = ExcelMaxRows + 5;
    g.adapter->BeginUpdate();
    g.adapter->AddRows(rows);
    for (int r = 0; r < rows; ++r)
        g.adapter->SetCell(0, r, r < ExcelMaxRows ? QStringLiteral("1") : wide);
    g.adapter->EndUpdate();
    QString expected = QStringLiteral("序号\t\r\n");
    for (int r = 0; r < rows; ++r)
        expected += (r < ExcelMaxRows ? QStringLiteral("1") : wide) + QStringLiteral("\t\r\n");

    const QString target = m_dir.filePath(QStringLiteral("fulltemp.xls"));
    // No file may grow past 8 MB: the workbook's flat sheet (about 5.5 MB) fits, the clipboard's
    // text (about 10 MB) does not. SIGXFSZ ignored, so that the write fails instead of ending the test.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    limit.rlim_cur = 8 * 1024 * 1024;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &limit) == 0);
    Answers answers({Answers::box(QMessageBox::Yes), Answers::file(target), Answers::box(QMessageBox::Ok)});
    const bool saved = ExportVSTToExcel(g.tree.get(), QStringLiteral("x"));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, handler);
    QVERIFY(saved);
    QCOMPARE(answers.seen.size(), 3);
    QCOMPARE(answers.at(2).text, QStringLiteral("数据导出完毕！"));
    const QString clip = clipboardText();
    QVERIFY2(clip == expected,
             qPrintable(QStringLiteral("%1 characters on the clipboard, %2 expected; starts %3")
                            .arg(clip.size())
                            .arg(expected.size())
                            .arg(clip.left(20))));
}

int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--export-as-another-user") == 0)
        return exportAsAnotherUser(argc, argv);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestExporter test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_exporter.moc"
