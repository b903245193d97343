#include "platform/WorkbookReader.h"

#include "platform/Errors.h"
#include "platform/SpreadsheetRunner.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

namespace {
// Comma, double quote, UTF-8; every cell written as the sheet shows it.
const char *const CsvFilter = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true";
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

WorkbookSheet WorkbookSheet::fromCsv(const QString &text)
{
    const QString body = text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text;
    return WorkbookSheet(SpreadsheetRunner::parseCsv(body));
}

QString WorkbookReader::program()
{
    return SpreadsheetRunner::executable();
}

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
    QTemporaryDir work;
    if (!work.isValid())
        throw SpreadsheetError(QStringLiteral("无法创建临时文件夹: %1").arg(work.errorString()));
    const QString outDir = work.filePath(QStringLiteral("out"));
    const QString profile = QUrl::fromLocalFile(work.filePath(QStringLiteral("profile"))).toString();

    SpreadsheetProcess process;
    process.setProgram(program());
    process.setArguments({QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless"),
                          QStringLiteral("--norestore"), QStringLiteral("--infilter=") + filter,
                          QStringLiteral("--convert-to"),
                          QString::fromLatin1(CsvFilter), QStringLiteral("--outdir"), outDir,
                          source.absoluteFilePath()});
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
        throw SpreadsheetError(QStringLiteral("无法启动电子表格程序 %1: %2").arg(program(), process.errorString()));
    poll.start();
    deadline.start(ConversionTimeoutMs);
    // The conversion takes seconds; the window stays usable meanwhile and can abandon it.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    poll.stop();
    deadline.stop();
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
    return WorkbookSheet::fromCsv(QString::fromUtf8(csv.readAll()));
}
