#pragma once

#include <QString>
#include <QStringList>

class QObject;
#include <memory>
#include <vector>

// The result of one statement, read through unixODBC's C API on a connection of its own.
// All rows are fetched on open, so recordCount() is exact before the first row is read.
// Stands in for the data-access layer's query object: open, record count, field by name,
// next, end test, and the value-to-text conversion that the report binders rely on.
class OdbcResultSet
{
public:
    // Connects with the connection string as the driver manager takes it, runs the SQL text and
    // fetches every row of its first result that has columns; closes the connection before returning.
    // When the connected DBMS reports itself as SQLite, the text is first rewritten from the
    // server's dialect (SybaseToSqliteRewriter). Throws DatabaseError with the driver's message.
    // With an owner, the caller (on the window's thread) keeps handling events while the statement
    // runs and its rows arrive; abandonQueries, or the event loop being told to exit, ends the wait
    // at once: open then throws QueryAbandoned, and the worker cancels the statement and frees its
    // connection on its own.
    static std::unique_ptr<OdbcResultSet> open(const QString &connectionString, const QString &sql,
                                               const QObject *owner = nullptr);
    // Abandons the openings waited for on behalf of within or of an object inside it; every one when
    // within is null.
    static void abandonQueries(const QObject *within = nullptr);
    // Waits up to the given time for the workers of abandoned openings to end; false when some still run.
    static bool waitForWorkers(int milliseconds);

    ~OdbcResultSet();
    OdbcResultSet(const OdbcResultSet &) = delete;
    OdbcResultSet &operator=(const OdbcResultSet &) = delete;

    int recordCount() const;
    int fieldCount() const;
    QString fieldName(int field) const;
    // Index of a field by name, without regard to case; -1 when there is none.
    int fieldIndex(const QString &name) const;

    // Cursor: starts on the first record; eof() once it has moved past the last (at once when empty).
    bool eof() const;
    void next();
    void first();
    int recNo() const; // 0-based position of the cursor

    // Values of the current record. A field name that the result lacks throws DatabaseError
    // ("字段 'X' 不存在" style message of the program's own).
    bool isNull(int field) const;
    bool isNull(const QString &name) const;
    // Text as the binders show it: integers in decimal; other numbers as the shortest exact text
    // with the user's decimal separator; a date-time as "yyyy-MM-dd hh:mm:ss", or "yyyy-MM-dd" at
    // exactly midnight; NULL as the empty text.
    QString text(int field) const;
    QString text(const QString &name) const;
    // The integer value of the field's text; throws ConversionError when it is not a whole number
    // (NULL included), as the binders' sums expect.
    qint64 asInteger(const QString &name) const;

    // Value at any record without moving the cursor (for the chart and for tests).
    QString textAt(int record, int field) const;
    bool isNullAt(int record, int field) const;

    struct Impl;

private:
    explicit OdbcResultSet(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};
