#pragma once

#include "platform/FileReplace.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/types.h>

// The spreadsheet application's process: soffice starts oosplash, which starts soffice.bin, the
// process that does the work, so ending the direct child leaves the worker running. The program
// starts in a process group of its own; endGroup() ends every process of that group and waits until
// they are gone, and the destructor does so on every path.
class SpreadsheetProcess : public QProcess
{
public:
    explicit SpreadsheetProcess(QObject *parent = nullptr);
    ~SpreadsheetProcess() override;
    void endGroup();

private:
    pid_t m_group = 0;
};

// Runs the spreadsheet application (LibreOffice's soffice, headless) for one conversion at a time.
// Every call gets a profile folder of its own, so two conversions, or a LibreOffice the user has
// open, never share one (a shared profile makes conversions fail at random).
class SpreadsheetRunner
{
public:
    // The soffice program found on PATH; empty when there is none.
    static QString executable();
    static bool isAvailable();

    // A local path as soffice reads a URL: every character but the unreserved ones percent-encoded.
    // soffice decodes escapes in a plain path ("%41" becomes "A") and stops at a blank in a
    // profile URL, so folders holding "%", "#", a blank or Chinese are given to it this way.
    static QString fileUrl(const QString &path);

    // The environment of one run of soffice: its own temporary folder (lu*.tmp), which it removes
    // only when it ends normally, goes into the run's work folder and with it when the run is ended;
    // so does its profile folder ("profile-<random>"), named in the environment (UserInstallation),
    // never on the command line, so that no other user can know it.
    static QProcessEnvironment environment(const QString &workFolder);

    // Converts source into outputFile. format is soffice's --convert-to argument, e.g.
    // "xls:MS Excel 97"; inputFilter, when given, is its --infilter argument. The result is
    // written in a private folder first and copied to outputFile only once complete (an .xls only
    // when it is a complete workbook). Throws SpreadsheetError when soffice cannot be started,
    // crashes, exits with an error, is stopped, or writes nothing usable; FileError when the output
    // file cannot be written (the old file then stays). outputAgreed, when given, is the file that
    // the user agreed to replace, or the folder to make it in (CheckReplaceable): another put there
    // since is refused.
    static void convert(const QString &source, const QString &format, const QString &outputFile,
                        const QString &inputFilter = QString(),
                        const std::optional<FileIdentity> &outputAgreed = std::nullopt);

    // The first column of a workbook's first sheet (.xls, .xlsx, .ods, ...), from the top down
    // to the first empty cell, as the texts the sheet shows. Throws SpreadsheetError.
    static QStringList readFirstColumn(const QString &workbook);
    // Every row of a workbook's first sheet as cell texts (for tests and imports).
    static QList<QStringList> readSheet(const QString &workbook);

    // Splits CSV text (the separator, double quotes, quoted line breaks) into rows of fields; when
    // given, unquoted rewrites every field that stood without quotes.
    static QList<QStringList> parseCsv(const QString &text, QChar separator = QLatin1Char(','),
                                       const std::function<QString(const QString &)> &unquoted = {});
};
