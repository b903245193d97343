/*
 * Builds the fetch benchmarks' SQLite database in a single sqlite3_exec. A recursive CTE counts x
 * from 1 to kRows, and each x becomes one loans row. kSelect reads all five columns back in full.
 * makeDatabase returns false when the file cannot be opened or the script fails, and then prints
 * SQLite's message.
 */
#pragma once

// The database of the fetch benchmarks: 1,000,000 loans of five columns (int, varchar, int,
// numeric, datetime).

#include <QFile>
#include <QString>

#include <sqlite3.h>

#include <cstdio>

namespace fetchbench
{

constexpr int kRows = 1000000;
inline const char *const kSelect = "select id, name, qty, price, at from loans";

inline bool makeDatabase(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    // Sync and journaling are off because the file is throwaway. For x = 1500: the name suffix is
    // 1500 % 997 = 503, qty is 0, price is 1500 / 100.0 = 15.00, and the datetime is the base plus
    // 55500 seconds.
    const QByteArray sql =
        "pragma synchronous = off; pragma journal_mode = off;"
        "create table loans(id integer, name varchar(20), qty integer, price decimal(10,2), at datetime);"
        "with recursive c(x) as (select 1 union all select x + 1 from c where x < " +
        QByteArray::number(kRows) +
        ")"
        " insert into loans select x, '读者' || (x % 997), x % 100, (x % 10000) / 100.0,"
        " datetime('2024-01-01', '+' || (x * 37) || ' seconds') from c;";
    char *error = nullptr;
    const bool ok = sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok)
        std::fprintf(stderr, "bench database: %s\n", error);
    // sqlite3_free accepts null, so this also runs when the script succeeded and no message was
    // set.
    sqlite3_free(error);
    sqlite3_close(db);
    return ok;
}

} // namespace fetchbench
