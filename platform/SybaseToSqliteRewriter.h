#pragma once

#include <QString>
#include <QStringList>

// Rewrites the Transact-SQL of Sybase ASE that the reports send into SQLite's dialect, keeping the
// server's meaning, for the embedded library database reached through the SQLite ODBC driver.
// It works on tokens (string literals, comments and parentheses respected), never on raw text.
// Where SQLite would quietly return other rows than the server (a select list naming a column that
// is neither grouped nor aggregated, "set rowcount" before a select), it throws DatabaseError
// naming the construct instead.
class SybaseToSqliteRewriter
{
public:
    static QString rewrite(const QString &sql);

    // Columns of the library database that hold date-times (declared DATETIME in its schema):
    // IsNull on them yields a date-time, and quoted bounds compared with them are read as date-times.
    static QStringList dateTimeColumns();
};
