#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Runs the spreadsheet application (LibreOffice's soffice, headless) for one conversion at a time.
// Every call gets a profile folder of its own, so two conversions, or a LibreOffice the user has
// open, never share one (a shared profile makes conversions fail at random).
class SpreadsheetRunner
{
public:
    // The soffice program found on PATH; empty when there is none.
    static QString executable();
    static bool isAvailable();

    // Converts source into outputFile. format is soffice's --convert-to argument, e.g.
    // "xls:MS Excel 97"; inputFilter, when given, is its --infilter argument. The result is
    // written in a private folder first and copied to outputFile only once complete.
    // Throws SpreadsheetError when soffice cannot be started, fails, or writes nothing.
    static void convert(const QString &source, const QString &format, const QString &outputFile,
                        const QString &inputFilter = QString());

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
