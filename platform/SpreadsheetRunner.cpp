#include "platform/SpreadsheetRunner.h"

#include "platform/Errors.h"
#include "platform/FileReplace.h"
#include "platform/ReplaceLock.h"
#include "platform/UserInputBlock.h"
#include "platform/WorkbookCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <unistd.h>

namespace {

// Converting 65,536 rows takes about ten seconds; a conversion that runs for minutes has hung.
constexpr int kTimeoutMs = 10 * 60 * 1000;

QString startFailure()
{
    return QStringLiteral("无法调用Excel！");
}

// True while a process of the group is alive; a member that has ended but waits to be reaped by
// its new parent counts as gone.
bool groupAlive(pid_t group)
{
    if (::kill(-group, 0) != 0 && errno == ESRCH)
        return false;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (name) state ppid pgrp ...; the name may hold blanks and parentheses.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z" && fields[0] != "X")
            return true;
    }
    return false;
}

} // namespace

SpreadsheetProcess::SpreadsheetProcess(QObject *parent) : QProcess(parent)
{
    setChildProcessModifier([] { ::setpgid(0, 0); });
    connect(this, &QProcess::started, this, [this] { m_group = pid_t(processId()); });
}

SpreadsheetProcess::~SpreadsheetProcess()
{
    endGroup();
}

void SpreadsheetProcess::endGroup()
{
    if (m_group <= 0)
        return;
    // The work is abandoned or done: nothing of it is worth a graceful end.
    ::kill(-m_group, SIGKILL);
    if (state() != QProcess::NotRunning)
        waitForFinished(5000);
    for (int i = 0; i < 1000 && groupAlive(m_group); ++i)
        ::usleep(10000);
    m_group = 0;
}

QString SpreadsheetRunner::executable()
{
    // KOVSTAT_SOFFICE names another program (a path or a name on PATH), as for the workbook reader.
    const QString configured = qEnvironmentVariable("KOVSTAT_SOFFICE");
    if (!configured.isEmpty()) {
        const QFileInfo info(configured);
        if (info.isAbsolute())
            return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
        return QStandardPaths::findExecutable(configured);
    }
    return QStandardPaths::findExecutable(QStringLiteral("soffice"));
}

bool SpreadsheetRunner::isAvailable()
{
    return !executable().isEmpty();
}

QString SpreadsheetRunner::fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
}

namespace
{

// With a fresh profile soffice starts, sets the profile up and starts again, and between the two
// starts it drops its single-instance pipe, whose name everyone has then seen in /tmp: another user
// who takes the name holds the conversion. With a profile it has started with once it starts once,
// so every run gets a copy of one kept in this user's private folder.
QString profileTemplate()
{
    const QString folder = UserPrivateFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/soffice-profile");
}

// Folders and regular files only, readable by this user only.
bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkdir(to) || !QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                            QFileDevice::ExeOwner))
        return false;
    const QFileInfoList entries =
        QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString target = QDir(to).filePath(entry.fileName());
        if (entry.isSymLink())
            continue;
        if (entry.isDir() ? !copyTree(entry.filePath(), target)
                          : entry.isFile() && (!QFile::copy(entry.filePath(), target) ||
                                               !QFile::setPermissions(target, QFileDevice::ReadOwner |
                                                                                  QFileDevice::WriteOwner)))
            return false;
    }
    return true;
}

// The profile of a run that went well becomes the template, where there is none yet.
void keepAsTemplate(const QString &profile)
{
    const QString kept = profileTemplate();
    if (kept.isEmpty() || QFileInfo::exists(kept) || !QFileInfo(profile).isDir())
        return;
    const QString fresh = kept + QStringLiteral(".new-") +
                          QString::number(QRandomGenerator::system()->generate64(), 36);
    if (!copyTree(profile, fresh) || ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(kept).constData()) != 0)
        QDir(fresh).removeRecursively();
}

} // namespace

QProcessEnvironment SpreadsheetRunner::environment(const QString &workFolder)
{
    const QString tmp = QDir(workFolder).filePath(QStringLiteral("tmp"));
    QDir().mkpath(tmp);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // soffice takes TMPDIR before TEMP and TMP.
    env.insert(QStringLiteral("TMPDIR"), tmp);
    // soffice names its single-instance pipe in /tmp after the profile's URL: a name that another
    // user could foresee lets them take the pipe first and hold the conversion. The profile gets a
    // random name inside the work folder, which others cannot list, and reaches soffice through
    // its environment (as -env: does), which others cannot read as they can a command line.
    const QByteArray random = QByteArray::number(QRandomGenerator::system()->generate64(), 36) +
                              QByteArray::number(QRandomGenerator::system()->generate64(), 36);
    const QString profile = QDir(workFolder).filePath(QStringLiteral("profile-") + QString::fromLatin1(random));
    if (const QString kept = profileTemplate(); !kept.isEmpty() && QFileInfo(kept).isDir() && !copyTree(kept, profile))
        QDir(profile).removeRecursively();
    env.insert(QStringLiteral("UserInstallation"), fileUrl(profile));
    return env;
}

void SpreadsheetRunner::convert(const QString &source, const QString &format, const QString &outputFile,
                                const QString &inputFilter, const std::optional<FileIdentity> &outputAgreed)
{
    const QString program = executable();
    if (program.isEmpty())
        throw SpreadsheetError(startFailure());
    QTemporaryDir work;
    if (!work.isValid())
        throw SpreadsheetError(QStringLiteral("无法在临时文件夹 %1 中建立文件夹：%2")
                                       .arg(QDir::toNativeSeparators(QDir::tempPath()), work.errorString()));
    const QString outDir = work.filePath(QStringLiteral("out"));
    QDir().mkpath(outDir);

    QStringList args;
    args << QStringLiteral("--headless")
         << QStringLiteral("--invisible") << QStringLiteral("--nologo") << QStringLiteral("--norestore")
         << QStringLiteral("--nolockcheck");
    if (!inputFilter.isEmpty())
        args << QStringLiteral("--infilter=") + inputFilter;
    args << QStringLiteral("--convert-to") << format << QStringLiteral("--outdir") << fileUrl(outDir)
         << fileUrl(source);

    SpreadsheetProcess process;
    process.setProcessEnvironment(environment(work.path()));
    process.setProcessChannelMode(QProcess::MergedChannels);
    QEventLoop loop;
    bool failedToStart = false;
    bool timedOut = false;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            failedToStart = true;
            loop.quit();
        }
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    process.start(program, args);
    if (!failedToStart && process.state() != QProcess::NotRunning) {
        timer.start(kTimeoutMs);
        // Paint events and close requests go on while soffice works; clicks and keys are dropped.
        UserInputBlock block;
        loop.exec();
    }
    if (failedToStart || process.error() == QProcess::FailedToStart)
        throw SpreadsheetError(startFailure());
    if (timedOut) {
        process.endGroup();
        throw SpreadsheetError(QStringLiteral("Excel转换超时。"));
    }
    // The loop also ends when the application quits (its main window closed) during the conversion.
    if (process.state() != QProcess::NotRunning) {
        process.endGroup();
        throw SpreadsheetError(QStringLiteral("Excel转换已中止。"));
    }
    const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
    process.endGroup();
    if (process.exitStatus() == QProcess::CrashExit)
        throw SpreadsheetError(QStringLiteral("Excel转换程序异常终止。%1").arg(output));
    const QString profile = QUrl(process.processEnvironment().value(QStringLiteral("UserInstallation"))).toLocalFile();
    if (process.exitCode() != 0) {
        // A template that a newer soffice cannot start with is made afresh by the next run.
        if (const QString kept = profileTemplate(); !kept.isEmpty())
            QDir(kept).removeRecursively();
        throw SpreadsheetError(QStringLiteral("Excel转换失败（退出码 %1）。%2").arg(process.exitCode()).arg(output));
    }
    keepAsTemplate(profile);

    const QString ext = format.section(QLatin1Char(':'), 0, 0);
    const QString produced = QDir(outDir).filePath(QFileInfo(source).completeBaseName() + QLatin1Char('.') + ext);
    QFile result(produced);
    if (!result.exists() || result.size() == 0 || !result.open(QIODevice::ReadOnly))
        throw SpreadsheetError(QStringLiteral("Excel转换失败（退出码 %1）。%2").arg(process.exitCode()).arg(output));
    const QByteArray data = result.readAll();
    if (result.error() != QFileDevice::NoError)
        throw SpreadsheetError(QStringLiteral("无法读取转换结果：%1").arg(result.errorString()));
    if (ext.compare(QLatin1String("xls"), Qt::CaseInsensitive) == 0) {
        if (const QString defect = XlsWorkbookDefect(data); !defect.isEmpty())
            throw SpreadsheetError(QStringLiteral("Excel转换结果不是完整的工作簿：%1。").arg(defect));
    }
    // Written beside the target and moved into place once complete: a failure leaves the old file.
    ReplaceFileContents(outputFile, data, std::nullopt, outputAgreed);
}

QList<QStringList> SpreadsheetRunner::readSheet(const QString &workbook)
{
    if (!QFileInfo::exists(workbook))
        throw SpreadsheetError(QStringLiteral("文件 %1 不存在。").arg(workbook));
    QTemporaryDir work;
    if (!work.isValid())
        throw SpreadsheetError(QStringLiteral("无法在临时文件夹 %1 中建立文件夹：%2")
                                       .arg(QDir::toNativeSeparators(QDir::tempPath()), work.errorString()));
    const QString csv = work.filePath(QStringLiteral("sheet.csv"));
    // Comma, double quote, UTF-8, from line 1; cells as the sheet shows them.
    convert(workbook, QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"), csv);
    QFile f(csv);
    if (!f.open(QIODevice::ReadOnly))
        throw SpreadsheetError(QStringLiteral("无法读取转换结果：%1").arg(f.errorString()));
    return parseCsv(QString::fromUtf8(f.readAll()));
}

QStringList SpreadsheetRunner::readFirstColumn(const QString &workbook)
{
    QStringList column;
    for (const QStringList &row : readSheet(workbook)) {
        if (row.isEmpty() || row.first().isEmpty())
            break;
        column << row.first();
    }
    return column;
}

QList<QStringList> SpreadsheetRunner::parseCsv(const QString &text, QChar separator,
                                               const std::function<QString(const QString &)> &unquoted)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    bool wasQuoted = false;
    bool any = false;
    const auto endField = [&] {
        row << (wasQuoted || !unquoted ? field : unquoted(field));
        field.clear();
        wasQuoted = false;
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
            wasQuoted = true;
            any = true;
        } else if (c == separator) {
            endField();
            any = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            endField();
            rows << row;
            row.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    if (any || !field.isEmpty() || !row.isEmpty()) {
        endField();
        rows << row;
    }
    return rows;
}
