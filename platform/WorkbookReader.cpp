#include "platform/WorkbookReader.h"

#include "platform/Errors.h"
#include "platform/SpreadsheetRunner.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {
// Tab, double quote, UTF-8, every text cell quoted, cells written by value rather than as shown
// (as shown, an ISBN formatted "0.00" reads "9787100445184.00"). A value is written in the user's
// locale, so a decimal comma must not be the field separator.
const char *const CsvFilter = "csv:Text - txt - csv (StarCalc):9,34,76,1,,0,true,true,false";
// The same with cells as shown, for number cells whose format pads them with leading zeros.
const char *const ShownCsvFilter = "csv:Text - txt - csv (StarCalc):9,34,76,1,,0,true,true,true";
// A conversion that has not ended after this long has hung.
constexpr int ConversionTimeoutMs = 10 * 60 * 1000;
constexpr int PollMs = 50;
} // namespace

QString WorkbookSheet::cell(int row, int column) const
{
    if (row < 1 || row > m_rows.size())
        return QString();
    const QStringList &cells = m_rows.at(row - 1);
    if (column < 1 || column > cells.size())
        return QString();
    return cells.at(column - 1);
}

int WorkbookSheet::countDown(int column) const
{
    int count = 0;
    while (!cell(count + 1, column).isEmpty())
        ++count;
    return count;
}

int WorkbookSheet::countAcross(int row) const
{
    int count = 0;
    while (!cell(row, count + 1).isEmpty())
        ++count;
    return count;
}

namespace
{

bool isDigits(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
}

QString withoutBom(const QString &text)
{
    return text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text;
}

} // namespace

WorkbookSheet WorkbookSheet::fromCsv(const QString &text)
{
    bool wholeNumbers = false;
    WorkbookSheet sheet(SpreadsheetRunner::parseCsv(withoutBom(text), QLatin1Char('\t'),
                                                    [&wholeNumbers](const QString &field) {
                                                        const QString value = valueText(field);
                                                        wholeNumbers = wholeNumbers || isDigits(value);
                                                        return value;
                                                    }));
    sheet.m_wholeNumbers = wholeNumbers;
    return sheet;
}

void WorkbookSheet::keepShownDigits(const QString &shownCsv)
{
    // Only number cells stand unquoted; a text cell keeps its text.
    const QChar number(0);
    const QList<QStringList> shown = SpreadsheetRunner::parseCsv(
        withoutBom(shownCsv), QLatin1Char('\t'), [number](const QString &field) { return number + field; });
    for (qsizetype r = 0; r < m_rows.size() && r < shown.size(); ++r) {
        QStringList &cells = m_rows[r];
        for (qsizetype c = 0; c < cells.size() && c < shown[r].size(); ++c) {
            const QString &value = cells.at(c);
            if (!shown[r].at(c).startsWith(number))
                continue;
            const QString text = shown[r].at(c).mid(1);
            if (text == value || !isDigits(value) || !isDigits(text))
                continue;
            qsizetype zeros = 0;
            while (zeros + 1 < text.size() && text[zeros] == QLatin1Char('0'))
                ++zeros;
            if (QStringView(text).mid(zeros) == value)
                cells[c] = text;
        }
    }
}

QString WorkbookSheet::valueText(const QString &field)
{
    // Sign, whole digits, decimal point or comma and fraction digits, exponent, percent sign.
    static const QRegularExpression number(
        QStringLiteral("^([+-]?)([0-9]*)(?:[.,]([0-9]*))?(?:[Ee]([+-]?[0-9]{1,3}))?(\\s*%)?$"));
    const QRegularExpressionMatch m = number.match(field);
    if (field.isEmpty() || !m.hasMatch())
        return field;
    QString digits = m.captured(2) + m.captured(3);
    if (digits.isEmpty())
        return field;
    // The decimal point moves by the exponent, and two places left for a percentage.
    qsizetype point = m.captured(2).size() + m.captured(4).toInt() - (m.capturedLength(5) > 0 ? 2 : 0);
    if (point < 0) {
        digits.prepend(QString(-point, QLatin1Char('0')));
        point = 0;
    }
    if (point > digits.size())
        digits.append(QString(point - digits.size(), QLatin1Char('0')));
    QString whole = digits.left(point);
    QString fraction = digits.mid(point);
    while (whole.size() > 1 && whole.front() == QLatin1Char('0'))
        whole.remove(0, 1);
    if (whole.isEmpty())
        whole = QStringLiteral("0");
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    QString plain = fraction.isEmpty() ? whole : whole + QLatin1Char('.') + fraction;
    if (m.captured(1) == QLatin1String("-") && plain != QLatin1String("0"))
        plain.prepend(QLatin1Char('-'));
    return plain;
}

QString WorkbookReader::program()
{
    return SpreadsheetRunner::executable();
}

namespace
{

// One conversion of the workbook's active sheet to CSV text with the given filter; nothing when
// keepGoing stopped it.
std::optional<QString> convertToCsv(const QString &path, const QFileInfo &source, const QString &filter,
                                    const char *csvFilter, const std::function<bool()> &keepGoing)
{
    QTemporaryDir work;
    if (!work.isValid())
        throw SpreadsheetError(QStringLiteral("无法创建临时文件夹: %1").arg(work.errorString()));
    const QString outDir = work.filePath(QStringLiteral("out"));

    SpreadsheetProcess process;
    process.setProcessEnvironment(SpreadsheetRunner::environment(work.path()));
    process.setProgram(WorkbookReader::program());
    process.setArguments({QStringLiteral("--headless"),
                          QStringLiteral("--norestore"), QStringLiteral("--infilter=") + filter,
                          QStringLiteral("--convert-to"), QString::fromLatin1(csvFilter),
                          QStringLiteral("--outdir"), SpreadsheetRunner::fileUrl(outDir),
                          SpreadsheetRunner::fileUrl(source.absoluteFilePath())});
    process.setStandardInputFile(QProcess::nullDevice());

    QEventLoop loop;
    bool abandoned = false;
    bool timedOut = false;
    QTimer poll;
    poll.setInterval(PollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (keepGoing && !keepGoing()) {
            abandoned = true;
            loop.quit();
        }
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);

    process.start();
    if (!process.waitForStarted(30000))
        throw SpreadsheetError(QStringLiteral("无法启动电子表格程序 %1: %2")
                                   .arg(WorkbookReader::program(), process.errorString()));
    poll.start();
    deadline.start(ConversionTimeoutMs);
    // The conversion takes seconds; the window stays usable meanwhile and can abandon it.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    poll.stop();
    deadline.stop();
    // The loop also ends when the application quits (its main window closed, or a signal to end).
    if (process.state() != QProcess::NotRunning && !timedOut)
        abandoned = true;
    if (abandoned || timedOut) {
        process.endGroup();
        if (abandoned)
            return std::nullopt;
        throw SpreadsheetError(QStringLiteral("电子表格程序读取文件超时: %1").arg(path));
    }

    const QStringList produced = QDir(outDir).entryList({QStringLiteral("*.csv")}, QDir::Files);
    if (produced.isEmpty()) {
        const QString detail = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        throw SpreadsheetError(QStringLiteral("无法读取Excel文件: %1").arg(path) +
                               (detail.isEmpty() ? QString() : QStringLiteral("\n") + detail));
    }
    QFile csv(QDir(outDir).filePath(produced.first()));
    if (!csv.open(QIODevice::ReadOnly))
        throw SpreadsheetError(QStringLiteral("无法读取Excel文件: %1").arg(path));
    return QString::fromUtf8(csv.readAll());
}

} // namespace

std::optional<WorkbookSheet> WorkbookReader::read(const QString &path, const std::function<bool()> &keepGoing)
{
    const QFileInfo source(path);
    if (!source.isFile())
        throw SpreadsheetError(QStringLiteral("文件不存在: %1").arg(path));
    // soffice reads any file it does not recognise as plain text, so a file that is no workbook
    // would come back as a list; name the import filter from the file's own signature instead.
    QString filter;
    {
        QFile probe(path);
        QByteArray head;
        if (probe.open(QIODevice::ReadOnly))
            head = probe.read(8);
        if (head.startsWith(QByteArray::fromHex("d0cf11e0a1b11ae1")))
            filter = QStringLiteral("MS Excel 97");
        else if (head.startsWith(QByteArrayLiteral("PK\x03\x04")))
            filter = QStringLiteral("Calc MS Excel 2007 XML");
        else
            throw SpreadsheetError(QStringLiteral("不是Excel文件: %1").arg(path));
    }
    if (program().isEmpty())
        throw SpreadsheetError(QStringLiteral("无法启动电子表格程序 soffice"));
    const std::optional<QString> values = convertToCsv(path, source, filter, CsvFilter, keepGoing);
    if (!values)
        return std::nullopt;
    WorkbookSheet sheet = WorkbookSheet::fromCsv(*values);
    // Only a whole number can show as digits with leading zeros; a sheet without one needs no
    // second conversion.
    if (sheet.holdsWholeNumbers()) {
        const std::optional<QString> shown = convertToCsv(path, source, filter, ShownCsvFilter, keepGoing);
        if (!shown)
            return std::nullopt;
        sheet.keepShownDigits(*shown);
    }
    return sheet;
}
