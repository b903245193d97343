#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The cells of one worksheet as texts of their values: a number in plain notation (a whole number
// as its digits), a text as it is, whatever the cell's number format shows; except that a whole
// number shown as digits with leading zeros (100001 formatted "00000000") reads as shown.
class WorkbookSheet
{
public:
    WorkbookSheet() = default;
    explicit WorkbookSheet(QList<QStringList> rows) : m_rows(std::move(rows)) {}

    // Text of cell (row, column), both counted from 1; the empty text outside the used range.
    QString cell(int row, int column) const;
    // Rows of the used range (trailing empty rows may be absent).
    int rowCount() const { return int(m_rows.size()); }
    // Rows 1, 2, 3, ... whose cell in the column is not empty, up to the first empty one.
    int countDown(int column) const;
    // Columns 1, 2, 3, ... whose cell in the row is not empty, up to the first empty one.
    int countAcross(int row) const;

    // The rows of tab-separated text as the spreadsheet application writes a sheet's values, every
    // text cell quoted (a leading byte order mark skipped).
    static WorkbookSheet fromCsv(const QString &text);
    // An unquoted field of that text: a number ("1,5", "9.79E+012", "25%") in plain notation with a
    // decimal point; anything else (a date, a truth value) as it is.
    static QString valueText(const QString &field);
    // Whether a number cell holds a whole number (only those can show leading zeros).
    bool holdsWholeNumbers() const { return m_wholeNumbers; }
    // Takes, from the same sheet written as shown, the text of every whole-number cell that shows
    // as digits alone with the same value, so that its leading zeros stay.
    void keepShownDigits(const QString &shownCsv);

private:
    QList<QStringList> m_rows;
    bool m_wholeNumbers = false;
};

// Reads the active worksheet of a workbook (.xls or .xlsx) by having `soffice --headless` convert its
// values to UTF-8 CSV in a private folder, with a private profile folder per call (two runs sharing
// a profile fail at random).
class WorkbookReader
{
public:
    // While the application works the event loop keeps running, and keepGoing is asked about every
    // 50 ms; when it answers false the application is ended and the result is empty.
    // Throws SpreadsheetError when the application cannot be started or cannot read the file.
    static std::optional<WorkbookSheet> read(const QString &path,
                                             const std::function<bool()> &keepGoing = {});

    // The spreadsheet application's program (SpreadsheetRunner's); empty when there is none.
    static QString program();
};
