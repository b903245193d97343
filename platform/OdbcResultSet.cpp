/*
 * Runs one SQL query over ODBC on a thread of its own and keeps the whole result in memory, column
 * by column, for reading through a cursor. OdbcResultSet::open checks the connection string and
 * starts an OpenJob. The job connects with the data source's driver put in front of the string,
 * and for SQLite it rewrites the SQL and maps the file. It then hands the text to QueryRunner,
 * which fetches in blocks and runs the statement again with wider buffers, or row by row, when a
 * text does not fit. The caller waits in a nested event loop (with an owner, where abandonQueries
 * can end the wait) or blocks on a condition variable; only the connecting phase is bounded in
 * time. A CancelPoint shared by waiter and worker stops the work, and a global count of workers
 * lets waitForWorkers wait for abandoned ones before exit.
 */
#include "platform/OdbcResultSet.h"

#include "platform/Errors.h"
#include "platform/OdbcDataSources.h"
#include "platform/OdbcValueText.h"
#include "platform/SybaseToSqliteRewriter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

using odbctext::formatDecimal;
using odbctext::formatDynamic;
using odbctext::formatReal;
using odbctext::formatStamp;
using odbctext::parseStampText;
using odbctext::Stamp;

namespace
{

// Rows per block fetch: measured fastest with unixODBC's C API for result sets of a million rows.
constexpr SQLULEN kBlockRows = 1000;
// Block buffers stay small however wide the rows are.
constexpr size_t kMaxBlockBytes = 32u << 20;
// A cell wider than this is read piece by piece, row by row.
constexpr SQLLEN kMaxBoundCellBytes = 1 << 20;
// Used when KOV_CONNECT_TIMEOUT_SECONDS is unset or empty; it bounds only the Connecting phase,
// never the query itself.
constexpr int kDefaultConnectBoundSeconds = 30;
// 3600 seconds is 3,600,000 ms, which the QTimer in waitHandlingEvents can take in an int.
constexpr int kMaxConnectBoundSeconds = 3600;
// Handed to the driver as the login timeout, capped by the connect bound: a bound of 10 gives the
// driver 10 seconds, a bound of 30 gives it 15.
constexpr int kLoginTimeoutSeconds = 15;
// The bound cell width of a DateTimeText column; takeBlock treats a text of 48 bytes or more as
// cut off and stores NULL.
constexpr SQLLEN kDateTimeTextBytes = 48;

// Dynamic: a computed column of SQLite, which types each value on its own and hands it over as text.
// DateTimeText: a date-time column of SQLite, which keeps date-times as text; reading that text here
// is faster than the driver's conversion.
enum class Kind { Integer, Real, Float, Decimal, DateTime, DateTimeText, Text, Dynamic };

// Only the vectors that match kind are filled: ints for Integer, reals for Real and Float, stamps
// for DateTime and DateTimeText, bytes and ends for Decimal, Text and Dynamic. nulls gets one
// entry per row for every kind, and execute takes its size as the row count.
struct Column {
    QString name;
    Kind kind = Kind::Text;
    SQLLEN width = 0; // bytes of one bound cell
    // Each filled vector has one entry per row, NULLs included: a NULL holds 0, an empty Stamp, or
    // a repeated end. For example "ab", NULL, "c" gives bytes "abc" and ends 2, 2, 3.
    std::vector<qint64> ints;
    std::vector<double> reals;
    std::vector<Stamp> stamps;
    std::string bytes;         // the UTF-8 text of Text and Decimal cells, one after the other
    std::vector<quint32> ends; // end of each cell's text in bytes
    std::vector<bool> nulls;
};

// Reads the handle's diagnostic records from 1 upward until SQLGetDiagRec stops succeeding, and
// joins the distinct, trimmed, non-empty messages with newlines, so a message repeated across
// records appears once.
QString diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    QStringList messages;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLCHAR state[8] = {};
        SQLINTEGER native = 0;
        std::vector<SQLCHAR> text(1024);
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRec(type, handle, record, state, &native, text.data(),
                                     static_cast<SQLSMALLINT>(text.size()), &length);
        // A message that was cut reports its full length; the buffer grows to that length plus the
        // terminating zero and the same record is read again.
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
            text.resize(static_cast<size_t>(length) + 1);
            rc = SQLGetDiagRec(type, handle, record, state, &native, text.data(),
                               static_cast<SQLSMALLINT>(text.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc))
            break;
        const QString message = QString::fromUtf8(reinterpret_cast<const char *>(text.data())).trimmed();
        if (!message.isEmpty() && !messages.contains(message))
            messages << message;
    }
    return messages.join(QLatin1Char('\n'));
}

// The caller's text is used only when the driver gave no message at all.
[[noreturn]] void throwDiagnostics(SQLSMALLINT type, SQLHANDLE handle, const QString &what)
{
    QString message = diagnostics(type, handle);
    if (message.isEmpty())
        message = what;
    throw DatabaseError(message);
}

// Raised inside a block fetch when a text did not fit its buffer; the statement runs again with
// wider buffers, or row by row.
struct Truncated {
    // A zero-based column index, used by widen to grow plan.widths.
    int column;
    SQLLEN needed; // bytes without the terminating zero; SQL_NO_TOTAL when the driver cannot say
};

// The handles of one connection, freed in order when the query is done, also when it failed or
// when the caller gave up waiting.
struct Session {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    // Set only after SQLDriverConnect succeeded, so the destructor disconnects only a connection
    // that was made.
    bool connected = false;

    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session()
    {
        freeStatement();
        if (connected)
            SQLDisconnect(dbc);
        if (dbc != SQL_NULL_HDBC)
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // Resetting to null lets this be called again, and by the destructor, with no effect;
    // executeToFirstResult calls it before every new statement.
    void freeStatement()
    {
        if (stmt != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
    }
};

// The C type each kind is bound or read as. All text-like kinds, SQLite's date-time text included,
// are read as narrow char.
SQLSMALLINT cTypeOf(Kind kind)
{
    switch (kind) {
    case Kind::Integer:
        return SQL_C_SBIGINT;
    case Kind::Real:
        return SQL_C_DOUBLE;
    case Kind::Float:
        return SQL_C_FLOAT;
    case Kind::DateTime:
        return SQL_C_TYPE_TIMESTAMP;
    case Kind::DateTimeText:
    case Kind::Decimal:
    case Kind::Text:
    case Kind::Dynamic:
        return SQL_C_CHAR;
    }
    return SQL_C_CHAR;
}

// Bytes of one cell for kinds whose width does not depend on the data; 0 for Text, Decimal and
// Dynamic, whose width comes from FetchPlan.
SQLLEN fixedWidth(Kind kind)
{
    switch (kind) {
    case Kind::Integer:
        return sizeof(SQLBIGINT);
    case Kind::Real:
        return sizeof(SQLDOUBLE);
    case Kind::Float:
        return sizeof(SQLREAL);
    case Kind::DateTime:
        return sizeof(SQL_TIMESTAMP_STRUCT);
    case Kind::DateTimeText:
        return kDateTimeTextBytes;
    default:
        return 0;
    }
}

bool isCharType(SQLSMALLINT type)
{
    return type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR || type == SQL_WCHAR ||
           type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR;
}

// BIT reads as an integer and SQL_FLOAT as a double. A type not listed becomes Text, unless it is
// a char type whose declared name begins with decimal or numeric.
Kind kindOf(SQLSMALLINT type, const QString &typeName)
{
    switch (type) {
    case SQL_BIGINT:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIT:
        return Kind::Integer;
    case SQL_DOUBLE:
    case SQL_FLOAT:
        return Kind::Real;
    case SQL_REAL:
        return Kind::Float;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        return Kind::Decimal;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TIMESTAMP:
    case SQL_DATE:
        return Kind::DateTime;
    default:
        break;
    }
    // SQLite's driver reports a column declared decimal as text; its declared type still says so.
    if (isCharType(type) && (typeName.startsWith(QLatin1String("decimal"), Qt::CaseInsensitive) ||
                             typeName.startsWith(QLatin1String("numeric"), Qt::CaseInsensitive)))
        return Kind::Decimal;
    return Kind::Text;
}

// Examples: VARCHAR(20) wants 20 * 3 + 1 = 61, which is raised to 64; a size of 0 or over 1024
// counts as 1024 characters, giving 3073; DECIMAL(10) wants 18, which is raised to 64.
SQLLEN initialTextWidth(Kind kind, SQLULEN columnSize)
{
    // Room for the column's characters in UTF-8; the driver's size is a hint (SQLite does not keep to
    // it), so a text that does not fit makes the statement run again with wider buffers.
    const SQLULEN chars = columnSize == 0 ? 1024 : std::min<SQLULEN>(columnSize, 1024);
    const SQLLEN wanted =
        kind == Kind::Decimal ? static_cast<SQLLEN>(chars) + 8 : static_cast<SQLLEN>(chars) * 3 + 1;
    return std::clamp<SQLLEN>(wanted, 64, 4096);
}

// ends are 32-bit, so the total text of one column must fit in quint32; the check runs after each
// append and throws DatabaseError when it is exceeded.
void appendText(Column &c, const char *data, size_t length)
{
    c.bytes.append(data, length);
    if (c.bytes.size() > std::numeric_limits<quint32>::max())
        throw DatabaseError(QStringLiteral("查询结果太大：字段 '%1' 的文本超过 4 GB").arg(c.name));
    c.ends.push_back(static_cast<quint32>(c.bytes.size()));
}

// Keeps the vectors of the column's kind in step with nulls by pushing a placeholder. For text
// kinds the previous end is repeated, so the NULL spans zero bytes.
void appendNull(Column &c)
{
    c.nulls.push_back(true);
    switch (c.kind) {
    case Kind::Integer:
        c.ints.push_back(0);
        break;
    case Kind::Real:
    case Kind::Float:
        c.reals.push_back(0);
        break;
    case Kind::DateTime:
    case Kind::DateTimeText:
        c.stamps.push_back(Stamp{});
        break;
    case Kind::Decimal:
    case Kind::Text:
    case Kind::Dynamic:
        c.ends.push_back(static_cast<quint32>(c.bytes.size()));
        break;
    }
}

// The fields of the ODBC struct are copied one by one into Stamp, narrowed to its sizes; fraction
// is taken as the driver gives it.
void appendStamp(Column &c, const SQL_TIMESTAMP_STRUCT &t)
{
    c.stamps.push_back(Stamp{static_cast<qint16>(t.year), static_cast<quint8>(t.month),
                             static_cast<quint8>(t.day), static_cast<quint8>(t.hour),
                             static_cast<quint8>(t.minute), static_cast<quint8>(t.second), 0,
                             static_cast<quint32>(t.fraction)});
}

// Where the window's thread stops a worker it no longer waits for. SQLCancel interrupts a statement
// while it executes and fetches its first row; the SQLite driver also closes the cursor inside
// SQLCancel, without a lock, which would race a fetch of rows, so after the first row the worker
// reads a flag between blocks instead.
struct Stopped {
};

// Shared by the worker and the waiting thread. abandon sets the flag once and, under the mutex,
// cancels only a statement that is inside an Executing guard. The Executing constructor checks the
// flag under the same lock, so a statement that would start after abandon throws Stopped instead
// of running.
class CancelPoint
{
public:
    void abandon()
    {
        // exchange makes a second abandon (for example a timeout followed by abandonQueries)
        // return without cancelling again.
        if (m_abandoned.exchange(true))
            return;
        std::lock_guard lock(m_mutex);
        if (m_executing != SQL_NULL_HSTMT)
            SQLCancel(m_executing);
    }
    bool abandoned() const { return m_abandoned; }
    // Stopped is caught in OpenJob::run like any other failure and stored as the job's error.
    void check() const
    {
        if (m_abandoned)
            throw Stopped{};
    }
    // Marks a statement as executing for as long as the guard lives.
    class Executing
    {
    public:
        // The check runs under the lock, so either abandon sees this statement and cancels it, or
        // this constructor sees the flag and throws before the statement is recorded.
        Executing(CancelPoint &point, SQLHSTMT stmt) : m_point(point)
        {
            std::lock_guard lock(m_point.m_mutex);
            m_point.check();
            m_point.m_executing = stmt;
        }
        // The handle is cleared under the lock, so abandon cannot call SQLCancel on a statement
        // whose call has already returned.
        ~Executing()
        {
            std::lock_guard lock(m_point.m_mutex);
            m_point.m_executing = SQL_NULL_HSTMT;
        }
        Executing(const Executing &) = delete;
        Executing &operator=(const Executing &) = delete;

    private:
        CancelPoint &m_point;
    };

private:
    std::mutex m_mutex;
    SQLHSTMT m_executing = SQL_NULL_HSTMT;
    std::atomic<bool> m_abandoned{false};
};

// Lives across the retries in QueryRunner::run: widths keep the values widen grew, and rowByRow
// stays set once it is set.
struct FetchPlan {
    bool rowByRow = false;
    std::vector<SQLLEN> widths; // per column, for Text and Decimal
};

} // namespace

// rows equals the size of every column's nulls. cursor runs from 0 to rows, where rows means past
// the last record. decimalPoint is replaced by open with the system locale's point.
struct OdbcResultSet::Impl {
    std::vector<Column> columns;
    int rows = 0;
    int cursor = 0;
    QString decimalPoint = QStringLiteral(".");

    // Throws DatabaseError for a field outside 0 to fieldCount() - 1.
    const Column &column(int field) const
    {
        if (field < 0 || field >= static_cast<int>(columns.size()))
            throw DatabaseError(QStringLiteral("字段序号 %1 超出范围").arg(field));
        return columns[static_cast<size_t>(field)];
    }
    void checkRecord(int record) const
    {
        if (record < 0 || record >= rows)
            throw DatabaseError(QStringLiteral("没有当前记录：记录位置 %1 超出范围").arg(record));
    }
    bool isNullAt(int record, int field) const
    {
        const Column &c = column(field);
        checkRecord(record);
        return c.nulls[static_cast<size_t>(record)];
    }
    // Fixed kinds are formatted from their typed vectors. Text kinds slice bytes between the
    // previous cell's end and this one's; Decimal and Dynamic slices then go through their
    // formatters with the locale's decimal point.
    QString textAt(int record, int field) const
    {
        const Column &c = column(field);
        checkRecord(record);
        const auto r = static_cast<size_t>(record);
        if (c.nulls[r])
            return QString();
        switch (c.kind) {
        case Kind::Integer:
            return QString::number(c.ints[r]);
        case Kind::Real:
            return formatReal(c.reals[r], false, decimalPoint);
        case Kind::Float:
            return formatReal(c.reals[r], true, decimalPoint);
        case Kind::DateTime:
        case Kind::DateTimeText:
            return formatStamp(c.stamps[r]);
        case Kind::Decimal:
        case Kind::Text:
        case Kind::Dynamic: {
            // Row 0 starts at byte 0; each later row starts where the row before it ended.
            const quint32 begin = r == 0 ? 0 : c.ends[r - 1];
            const std::string_view raw(c.bytes.data() + begin, c.ends[r] - begin);
            if (c.kind == Kind::Decimal)
                return formatDecimal(raw, decimalPoint);
            if (c.kind == Kind::Dynamic)
                return formatDynamic(raw, decimalPoint);
            return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
        }
        }
        return QString();
    }
    // The first name that matches regardless of case wins, so of two columns with the same name
    // only the first can be reached by name.
    int requireField(const QString &name) const
    {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
                return static_cast<int>(i);
        }
        throw DatabaseError(QStringLiteral("字段 '%1' 不存在").arg(name));
    }
};

namespace
{

// Runs on the worker thread with the session's connection. It executes the statement, describes
// its columns and fills them, either in blocks or row by row.
class QueryRunner
{
public:
    QueryRunner(Session &session, QByteArray sql, bool sqlite, CancelPoint &cancel)
        : m_s(session), m_sql(std::move(sql)), m_sqlite(sqlite), m_cancel(cancel)
    {
    }

    // Each Truncated throws away the rows read so far and runs the whole statement again from the
    // start. widen grows the buffers on attempts 0 to 3 and switches to row by row on attempt 4,
    // so a statement runs at most six times.
    std::unique_ptr<OdbcResultSet::Impl> run()
    {
        FetchPlan plan;
        for (int attempt = 0;; ++attempt) {
            try {
                return execute(plan);
            } catch (const Truncated &t) {
                widen(plan, t, attempt);
            }
        }
    }

private:
    void check(SQLRETURN rc, const char *what)
    {
        if (!SQL_SUCCEEDED(rc))
            throwDiagnostics(SQL_HANDLE_STMT, m_s.stmt, QString::fromUtf8(what));
    }

    // Switches to row by row when the driver cannot give a size, when the cell with its zero needs
    // more than 1 MB, or after four widenings. Otherwise the width becomes twice the old one or
    // needed + 16 rounded down to a multiple of 16, whichever is larger. Examples: width 64 and
    // needed 100 give max(128, 112) = 128; width 128 and needed 300 give max(256, 304) = 304.
    void widen(FetchPlan &plan, const Truncated &t, int attempt)
    {
        auto &width = plan.widths[static_cast<size_t>(t.column)];
        if (t.needed == SQL_NO_TOTAL || t.needed + 1 > kMaxBoundCellBytes || attempt >= 4) {
            plan.rowByRow = true;
            return;
        }
        width = std::max(width * 2, (t.needed + 16) & ~SQLLEN(15));
    }

    // Runs the statement and moves to its first result that has columns: a batch may begin with
    // statements that return none ("set rowcount").
    void executeToFirstResult()
    {
        // Discards the previous attempt's statement and its bindings before a fresh execution.
        m_s.freeStatement();
        SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, m_s.dbc, &m_s.stmt);
        if (!SQL_SUCCEEDED(rc))
            throwDiagnostics(SQL_HANDLE_DBC, m_s.dbc, QStringLiteral("无法创建查询语句"));
        {
            // The guard covers only the execution, so abandon's SQLCancel can reach the statement
            // while it runs.
            CancelPoint::Executing executing(m_cancel, m_s.stmt);
            rc = SQLExecDirect(m_s.stmt, reinterpret_cast<SQLCHAR *>(m_sql.data()),
                               static_cast<SQLINTEGER>(m_sql.size()));
        }
        // After a cancelled execution this throws Stopped ahead of any error the driver returned
        // for the cancellation.
        m_cancel.check();
        // SQL_NO_DATA here means the first statement produced nothing to report; the search goes
        // on with the results after it.
        if (rc != SQL_NO_DATA)
            check(rc, "执行查询失败");
        for (;;) {
            SQLSMALLINT count = 0;
            // After SQL_NO_DATA no column count is asked for, and the loop moves straight to
            // SQLMoreResults.
            if (rc != SQL_NO_DATA)
                SQLNumResultCols(m_s.stmt, &count);
            if (count > 0)
                return;
            {
                CancelPoint::Executing executing(m_cancel, m_s.stmt);
                rc = SQLMoreResults(m_s.stmt);
            }
            m_cancel.check();
            // Running out of results before one with columns is an error: the statement returned
            // no result set.
            if (rc == SQL_NO_DATA)
                throw DatabaseError(QStringLiteral("查询没有返回结果集"));
            check(rc, "执行查询失败");
        }
    }

    // Fixed kinds always take their fixed width. A text column keeps the width earlier attempts
    // widened and gets initialTextWidth only on the first attempt, or while its width is still 0.
    void describe(std::vector<Column> &columns, FetchPlan &plan)
    {
        SQLSMALLINT count = 0;
        SQLNumResultCols(m_s.stmt, &count);
        columns.resize(static_cast<size_t>(count));
        const bool fresh = plan.widths.empty();
        plan.widths.resize(static_cast<size_t>(count));
        for (SQLUSMALLINT i = 1; i <= count; ++i) {
            Column &c = columns[i - 1];
            std::vector<SQLCHAR> name(256);
            SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            SQLRETURN rc = SQLDescribeCol(m_s.stmt, i, name.data(), static_cast<SQLSMALLINT>(name.size()),
                                          &nameLength, &type, &size, &digits, &nullable);
            check(rc, "无法读取结果的字段");
            // A name of 256 bytes or more is described again with a buffer of its full length plus
            // the terminating zero.
            if (nameLength >= static_cast<SQLSMALLINT>(name.size())) {
                name.resize(static_cast<size_t>(nameLength) + 1);
                rc = SQLDescribeCol(m_s.stmt, i, name.data(), static_cast<SQLSMALLINT>(name.size()),
                                    &nameLength, &type, &size, &digits, &nullable);
                check(rc, "无法读取结果的字段");
            }
            c.name = QString::fromUtf8(reinterpret_cast<const char *>(name.data()));
            char typeName[128] = {};
            SQLSMALLINT typeNameLength = 0;
            // The return value is not checked; on failure typeName stays empty and kindOf decides
            // from the SQL type alone.
            SQLColAttribute(m_s.stmt, i, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &typeNameLength,
                            nullptr);
            c.kind = kindOf(type, QString::fromUtf8(typeName));
            // SQLite keeps date-times as text, so such columns are bound as text and parsed by
            // takeBlock.
            if (m_sqlite && c.kind == Kind::DateTime)
                c.kind = Kind::DateTimeText;
            // A SQLite char column with no table name is taken to be computed, and becomes
            // Dynamic.
            if (m_sqlite && c.kind == Kind::Text && isCharType(type)) {
                char table[256] = {};
                SQLSMALLINT tableLength = 0;
                SQLColAttribute(m_s.stmt, i, SQL_DESC_TABLE_NAME, table, sizeof table, &tableLength, nullptr);
                if (table[0] == 0)
                    c.kind = Kind::Dynamic;
            }
            const SQLLEN fixed = fixedWidth(c.kind);
            if (fixed > 0)
                plan.widths[i - 1] = fixed;
            else if (fresh || plan.widths[i - 1] == 0)
                plan.widths[i - 1] = initialTextWidth(c.kind, size);
            c.width = plan.widths[i - 1];
        }
    }

    // The result is built fresh on every attempt, so a Truncated thrown while fetching leaves
    // nothing of that attempt behind.
    std::unique_ptr<OdbcResultSet::Impl> execute(FetchPlan &plan)
    {
        executeToFirstResult();
        auto impl = std::make_unique<OdbcResultSet::Impl>();
        describe(impl->columns, plan);
        if (plan.rowByRow)
            fetchRowByRow(impl->columns);
        else
            fetchBlocks(impl->columns);
        // executeToFirstResult ensures at least one column; every column has the same number of
        // rows, so the last column's count stands for all.
        size_t rows = 0;
        for (Column &c : impl->columns) {
            rows = c.nulls.size();
            c.ints.shrink_to_fit();
            c.reals.shrink_to_fit();
            c.stamps.shrink_to_fit();
            c.bytes.shrink_to_fit();
            c.ends.shrink_to_fit();
        }
        if (rows > static_cast<size_t>(std::numeric_limits<int>::max()))
            throw DatabaseError(QStringLiteral("查询结果的行数太多"));
        impl->rows = static_cast<int>(rows);
        // Frees the statement as soon as the rows are copied, so the connection holds no open
        // cursor while the caller reads.
        m_s.freeStatement();
        return impl;
    }

    // The block size comes from the row's bound bytes plus one indicator per column. With 64-bit
    // SQLLEN, an Integer (8 + 8), a Text of 64 (64 + 8) and a DateTime (16 + 8) make 112 bytes,
    // and 32 MB / 112 is clamped to 1000 rows; a row of 40000 bytes gives 838 rows.
    void fetchBlocks(std::vector<Column> &columns)
    {
        size_t rowBytes = 0;
        for (const Column &c : columns)
            rowBytes += static_cast<size_t>(c.width) + sizeof(SQLLEN);
        SQLULEN blockRows =
            std::clamp<SQLULEN>(kMaxBlockBytes / std::max<size_t>(rowBytes, 1), 1, kBlockRows);
        // Column-wise binding puts each column's cells width bytes apart in one buffer; takeBlock
        // reads cell r at buffer + width * r.
        SQLSetStmtAttr(m_s.stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
        SQLSetStmtAttr(m_s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(blockRows), 0);
        // The driver may settle on a smaller block.
        SQLULEN granted = 0;
        // If the size cannot be read back, the block falls to one row, and the buffers below are
        // sized for it.
        if (SQL_SUCCEEDED(SQLGetStmtAttr(m_s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, &granted, 0, nullptr)) &&
            granted > 0)
            blockRows = granted;
        else
            blockRows = 1;

        SQLULEN fetched = 0;
        // The driver writes the number of rows fetched and a status per row through these pointers
        // on every SQLFetchScroll.
        std::vector<SQLUSMALLINT> status(blockRows);
        SQLSetStmtAttr(m_s.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        SQLSetStmtAttr(m_s.stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0);

        std::vector<std::vector<char>> buffers(columns.size());
        std::vector<std::vector<SQLLEN>> indicators(columns.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            Column &c = columns[i];
            // Each column's buffer holds blockRows cells of its width; its indicators give each
            // cell's length or SQL_NULL_DATA.
            buffers[i].resize(static_cast<size_t>(c.width) * blockRows);
            indicators[i].resize(blockRows);
            const SQLRETURN rc = SQLBindCol(m_s.stmt, static_cast<SQLUSMALLINT>(i + 1), cTypeOf(c.kind),
                                            buffers[i].data(), c.width, indicators[i].data());
            check(rc, "无法绑定结果的字段");
        }

        for (bool firstRow = true;; firstRow = false) {
            m_cancel.check();
            SQLRETURN rc;
            if (firstRow) {
                // The first row may carry all the statement's work (a sort, a grouping): fetched on
                // its own it can be cancelled as the execution can.
                SQLSetStmtAttr(m_s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(1)),
                               0);
                {
                    CancelPoint::Executing executing(m_cancel, m_s.stmt);
                    rc = SQLFetchScroll(m_s.stmt, SQL_FETCH_NEXT, 0);
                }
                m_cancel.check();
                SQLSetStmtAttr(m_s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(blockRows), 0);
            } else {
                rc = SQLFetchScroll(m_s.stmt, SQL_FETCH_NEXT, 0);
            }
            if (rc == SQL_NO_DATA)
                break;
            check(rc, "读取查询结果失败");
            // Only the fetched rows are checked; a single row in error fails the whole query with
            // the driver's diagnostics.
            for (SQLULEN r = 0; r < fetched; ++r) {
                if (status[r] == SQL_ROW_ERROR)
                    throwDiagnostics(SQL_HANDLE_STMT, m_s.stmt, QStringLiteral("读取查询结果失败"));
            }
            // takeBlock may throw Truncated, which ends this attempt and goes back to run.
            for (size_t i = 0; i < columns.size(); ++i)
                takeBlock(columns[i], static_cast<int>(i), buffers[i].data(), indicators[i].data(), fetched);
        }
        // Unbinds the columns before the buffers, which are locals here, go out of scope.
        SQLFreeStmt(m_s.stmt, SQL_UNBIND);
    }

    // Also used by fetchRowByRow with rows = 1 for a single fixed-width cell; index is only for
    // Truncated.
    static void takeBlock(Column &c, int index, const char *buffer, const SQLLEN *ind, SQLULEN rows)
    {
        switch (c.kind) {
        case Kind::Integer: {
            const auto *v = reinterpret_cast<const SQLBIGINT *>(buffer);
            for (SQLULEN r = 0; r < rows; ++r) {
                const bool null = ind[r] == SQL_NULL_DATA;
                c.nulls.push_back(null);
                c.ints.push_back(null ? 0 : v[r]);
            }
            break;
        }
        case Kind::Real: {
            const auto *v = reinterpret_cast<const SQLDOUBLE *>(buffer);
            for (SQLULEN r = 0; r < rows; ++r) {
                const bool null = ind[r] == SQL_NULL_DATA;
                c.nulls.push_back(null);
                c.reals.push_back(null ? 0 : v[r]);
            }
            break;
        }
        case Kind::Float: {
            const auto *v = reinterpret_cast<const SQLREAL *>(buffer);
            for (SQLULEN r = 0; r < rows; ++r) {
                const bool null = ind[r] == SQL_NULL_DATA;
                c.nulls.push_back(null);
                c.reals.push_back(null ? 0 : v[r]);
            }
            break;
        }
        case Kind::DateTime: {
            const auto *v = reinterpret_cast<const SQL_TIMESTAMP_STRUCT *>(buffer);
            for (SQLULEN r = 0; r < rows; ++r) {
                if (ind[r] == SQL_NULL_DATA) {
                    appendNull(c);
                } else {
                    c.nulls.push_back(false);
                    appendStamp(c, v[r]);
                }
            }
            break;
        }
        case Kind::DateTimeText:
            for (SQLULEN r = 0; r < rows; ++r) {
                Stamp stamp{};
                const SQLLEN n = ind[r];
                // Text that is no date-time reads as NULL, as the driver's own conversion has it.
                if (n == SQL_NULL_DATA || n == SQL_NO_TOTAL || n >= c.width ||
                    !parseStampText(
                        std::string_view(buffer + static_cast<size_t>(c.width) * r, static_cast<size_t>(n)),
                        stamp)) {
                    appendNull(c);
                } else {
                    c.nulls.push_back(false);
                    c.stamps.push_back(stamp);
                }
            }
            break;
        case Kind::Decimal:
        case Kind::Text:
        case Kind::Dynamic:
            for (SQLULEN r = 0; r < rows; ++r) {
                const SQLLEN n = ind[r];
                if (n == SQL_NULL_DATA) {
                    appendNull(c);
                    continue;
                }
                // A text that was cut cannot be kept, so the attempt is thrown away and run widens
                // the buffer or switches to row by row.
                if (n == SQL_NO_TOTAL || n >= c.width)
                    throw Truncated{index, n};
                c.nulls.push_back(false);
                appendText(c, buffer + static_cast<size_t>(c.width) * r, static_cast<size_t>(n));
            }
            break;
        }
    }

    // The slow path for texts too wide for a block buffer: one row at a time, texts read in pieces.
    void fetchRowByRow(std::vector<Column> &columns)
    {
        // SQLGetData reads each text in pieces of at most 65535 bytes, since the last byte of the
        // buffer takes the terminating zero.
        std::vector<char> piece(64 * 1024);
        for (bool firstRow = true;; firstRow = false) {
            m_cancel.check();
            SQLRETURN rc;
            // As in fetchBlocks, only the first fetch runs under the guard; later rows are stopped
            // by the flag checked around each fetch.
            if (firstRow) {
                CancelPoint::Executing executing(m_cancel, m_s.stmt);
                rc = SQLFetch(m_s.stmt);
            } else {
                rc = SQLFetch(m_s.stmt);
            }
            m_cancel.check();
            if (rc == SQL_NO_DATA)
                break;
            check(rc, "读取查询结果失败");
            for (size_t i = 0; i < columns.size(); ++i) {
                Column &c = columns[i];
                const auto col = static_cast<SQLUSMALLINT>(i + 1);
                SQLLEN ind = 0;
                if (c.kind == Kind::Text || c.kind == Kind::Decimal || c.kind == Kind::Dynamic) {
                    std::string value;
                    bool null = false;
                    for (;;) {
                        // While a text does not fit, ind is the remaining length or SQL_NO_TOTAL
                        // and the piece holds 65535 bytes. A 150000-byte text reads as 65535, then
                        // 65535 (ind was 84465), then the last 18930 bytes, after which the loop
                        // ends.
                        rc = SQLGetData(m_s.stmt, col, SQL_C_CHAR, piece.data(),
                                        static_cast<SQLLEN>(piece.size()), &ind);
                        // SQL_NO_DATA means the column has been read in full; what was read so far
                        // is kept.
                        if (rc == SQL_NO_DATA)
                            break;
                        check(rc, "读取查询结果失败");
                        if (ind == SQL_NULL_DATA) {
                            null = true;
                            break;
                        }
                        const bool more = ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(piece.size());
                        value.append(piece.data(), more ? piece.size() - 1 : static_cast<size_t>(ind));
                        if (!more)
                            break;
                    }
                    if (null) {
                        appendNull(c);
                    } else {
                        c.nulls.push_back(false);
                        appendText(c, value.data(), value.size());
                    }
                    continue;
                }
                // Large enough for the widest fixed cell (48 bytes); the 8-byte alignment lets
                // takeBlock read SQLBIGINT, double and timestamp values in place.
                alignas(8) char cell[kDateTimeTextBytes + 16] = {};
                // A DateTimeText cell is read as up to 48 bytes of text; takeBlock treats a text
                // that filled them as NULL.
                rc = SQLGetData(m_s.stmt, col, cTypeOf(c.kind), cell, fixedWidth(c.kind), &ind);
                check(rc, "读取查询结果失败");
                takeBlock(c, static_cast<int>(i), cell, &ind, 1);
            }
        }
    }

    Session &m_s;
    QByteArray m_sql;
    bool m_sqlite;
    CancelPoint &m_cancel;
};

// Workers still running, abandoned ones included; the program waits for them before it ends.
struct WorkerCount {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

WorkerCount &workers()
{
    // Never deleted, so static destruction at exit cannot destroy the mutex while an abandoned
    // worker still needs it.
    static auto *count = new WorkerCount; // outlives every worker, even one still running at exit
    return *count;
}

// One open, run on a thread of its own so that the caller can stop waiting for a server that never
// answers; the thread owns the connection and frees it whenever it ends.
struct OpenJob {
    // Connecting until the connection is made, then Running, then Done once run ends, whether it
    // succeeded or failed; only Connecting is bounded by the timeout.
    enum class Phase { Connecting, Running, Done };

    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::Connecting;
    std::unique_ptr<OdbcResultSet::Impl> result;
    std::exception_ptr error;

    QByteArray connectionString;
    QString sql;
    SQLULEN loginTimeout = kLoginTimeoutSeconds;
    CancelPoint cancel;
    // The window's wait, told when the work is done (guarded by mutex).
    QEventLoop *waiter = nullptr;

    // The lock is released before notify_all, so a woken waiter does not block straight away on
    // the mutex.
    void setPhase(Phase p)
    {
        {
            std::lock_guard lock(mutex);
            phase = p;
        }
        changed.notify_all();
    }

    // The Session lives inside the try block, so the connection is closed and freed before the
    // result is published and Done is set.
    void run()
    {
        std::unique_ptr<OdbcResultSet::Impl> impl;
        std::exception_ptr failure;
        try {
            Session s;
            connect(s);
            setPhase(Phase::Running);
            // An abandon that came while connecting (after a timeout) stops the job here, before
            // any statement runs.
            cancel.check();
            const bool sqlite = isSqlite(s);
            if (sqlite)
                mapDatabaseFile(s);
            // Only SQL sent to SQLite is rewritten; other servers get the text as it was given.
            const QString text = sqlite ? SybaseToSqliteRewriter::rewrite(sql) : sql;
            impl = QueryRunner(s, text.toUtf8(), sqlite, cancel).run();
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(mutex);
            result = std::move(impl);
            error = failure;
            phase = Phase::Done;
            // Posted with a queued call so that the waiter's loop quits on the window's thread. It
            // is done under the mutex, and waitHandlingEvents clears waiter under the same mutex
            // before its loop is destroyed.
            if (waiter)
                QMetaObject::invokeMethod(waiter, &QEventLoop::quit, Qt::QueuedConnection);
        }
        changed.notify_all();
    }

    // SQLite reads a large file through its own small page cache by default; a memory map of the
    // file halved a year of loan history (29 s to 14 s). Only the embedded database is tuned: a
    // server's settings are not the program's to change.
    static void mapDatabaseFile(Session &s)
    {
        // Any failure here is ignored: the query then runs without the memory map.
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &stmt)))
            return;
        SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(kMapPragma)), SQL_NTS);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    // SQLite's own ceiling for a map on 64-bit Linux; a smaller build ceiling wins by itself.
    static constexpr const char *kMapPragma = "PRAGMA mmap_size=2147418112";

    // The login timeout is set before the connection is made. withDataSourceDriver may throw
    // DatabaseError when the data source's driver library fails the path check.
    void connect(Session &s)
    {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &s.env)))
            throw DatabaseError(QStringLiteral("无法初始化 ODBC 驱动程序管理器"));
        SQLSetEnvAttr(s.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, s.env, &s.dbc)))
            throwDiagnostics(SQL_HANDLE_ENV, s.env, QStringLiteral("无法创建数据库连接"));
        SQLSetConnectAttr(s.dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(loginTimeout), 0);
        // The data source's driver is looked up again for every connection, so a data source saved
        // again is used with the driver it names now.
        QByteArray text = odbcfiles::withDataSourceDriver(connectionString);
        const SQLRETURN rc =
            SQLDriverConnect(s.dbc, nullptr, reinterpret_cast<SQLCHAR *>(text.data()),
                             static_cast<SQLSMALLINT>(text.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc))
            throwDiagnostics(SQL_HANDLE_DBC, s.dbc, QStringLiteral("无法连接数据库"));
        s.connected = true;
    }

    // SQLite is recognised by a DBMS name that contains "sqlite" in any case; if SQLGetInfo fails,
    // the server is treated as not SQLite.
    static bool isSqlite(Session &s)
    {
        char name[256] = {};
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetInfo(s.dbc, SQL_DBMS_NAME, name, sizeof name, &length)))
            return false;
        return QString::fromUtf8(name).contains(QLatin1String("sqlite"), Qt::CaseInsensitive);
    }
};

// The bound also drives a timer counted in milliseconds in an int; falling back to the default for a
// value out of range would hide the mistake, so such a value is refused by name.
int connectBoundSeconds()
{
    const QByteArray text = qgetenv("KOV_CONNECT_TIMEOUT_SECONDS");
    if (text.isEmpty())
        return kDefaultConnectBoundSeconds;
    // At most 9 digits and nothing else, so toInt cannot overflow. "45" gives 45, while "0",
    // "3601", " 45", "10s" and "-5" all throw ConversionError.
    const bool digitsOnly = text.size() <= 9 && std::all_of(text.begin(), text.end(),
                                                            [](char c) { return c >= '0' && c <= '9'; });
    const int seconds = digitsOnly ? text.toInt() : 0;
    if (seconds < 1 || seconds > kMaxConnectBoundSeconds)
        throw ConversionError(
            QStringLiteral("环境变量 KOV_CONNECT_TIMEOUT_SECONDS（连接数据库的最长等待秒数）"
                           "不是 1 到 %1 之间的整数，不能使用。请改正或删除这一设置。")
                .arg(kMaxConnectBoundSeconds));
    return seconds;
}

// Throws for a string that is empty or blank, or whose first keyword is Provider, for example
// "Provider=X;..." names provider X. Any other string is passed on.
void rejectUnusable(const QString &connectionString)
{
    const QString trimmed = connectionString.trimmed();
    if (trimmed.isEmpty())
        throw DatabaseError(
            QStringLiteral("没有设置数据库连接：连接串为空。请先在“数据库设置”中保存数据库连接。"));
    // The other database kinds name OLE DB providers, which exist on Windows only.
    const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
    // Only the first keyword is checked; a Provider keyword later in the string is left to the
    // driver manager.
    if (eq > 0 && trimmed.left(eq).trimmed().compare(QLatin1String("Provider"), Qt::CaseInsensitive) == 0) {
        const QString provider = trimmed.mid(eq + 1).section(QLatin1Char(';'), 0, 0).trimmed();
        throw DatabaseError(QStringLiteral("此系统不支持该数据库类型：连接需要 OLE DB 提供程序“%1”，"
                                           "而本系统只能通过 ODBC 数据源连接数据库。"
                                           "请在“数据库设置”中保存 ODBC 数据源连接（sybase_odbc）。")
                                .arg(provider));
    }
}

} // namespace

namespace
{

// An opening that the window's thread waits for while it handles events.
struct Waiting {
    // Becomes null if the owner is destroyed; isWithin then returns false, so only abandonQueries
    // with no scope still reaches this opening.
    QPointer<QObject> owner;
    std::shared_ptr<OpenJob> job;
    QEventLoop *loop;
};

std::vector<Waiting *> &waitingOpenings()
{
    static std::vector<Waiting *> list; // touched by the window's thread only
    return list;
}

// The object itself counts as within; otherwise its parent chain is followed up to the root.
bool isWithin(const QObject *object, const QObject *within)
{
    for (; object; object = object->parent()) {
        if (object == within)
            return true;
    }
    return false;
}

[[noreturn]] void throwConnectTimeout(int bound)
{
    throw DatabaseError(QStringLiteral("连接数据库超时：%1 秒内数据库服务器没有应答。"
                                       "请检查数据源的服务器地址、端口和服务器的状态。")
                            .arg(bound));
}

// Waits on the window's thread, handling its events, until the job is done; true when it is, false
// when the opening was abandoned (by abandonQueries, or by the event loop being told to exit).
bool waitHandlingEvents(const std::shared_ptr<OpenJob> &job, const QObject *owner, int bound)
{
    QEventLoop loop;
    Waiting waiting{QPointer<QObject>(const_cast<QObject *>(owner)), job, &loop};
    auto &list = waitingOpenings();
    list.push_back(&waiting);
    {
        std::lock_guard lock(job->mutex);
        // If the job finished before this point it posted nothing, which is why the job's phase is
        // checked before every exec.
        job->waiter = &loop;
    }
    bool boundPassed = false;
    QTimer connectBound;
    connectBound.setSingleShot(true);
    QObject::connect(&connectBound, &QTimer::timeout, &loop, [&] {
        boundPassed = true;
        loop.quit();
    });
    // A single shot: once it has fired, boundPassed stays true, and only a job still Connecting is
    // timed out by it.
    connectBound.start(std::chrono::seconds(bound));
    enum class Outcome { Done, Abandoned, TimedOut } outcome = Outcome::Abandoned;
    for (;;) {
        {
            std::lock_guard lock(job->mutex);
            if (job->phase == OpenJob::Phase::Done) {
                outcome = Outcome::Done;
                break;
            }
            if (boundPassed && job->phase == OpenJob::Phase::Connecting) {
                outcome = Outcome::TimedOut;
                break;
            }
        }
        if (job->cancel.abandoned())
            break;
        const bool wasPassed = boundPassed;
        // The snapshot tells, after exec returns, whether the timer is what ended it.
        loop.exec();
        // Nothing of ours ended the wait: the application is leaving its event loop.
        std::lock_guard lock(job->mutex);
        if (job->phase != OpenJob::Phase::Done && !job->cancel.abandoned() && boundPassed == wasPassed)
            break;
    }
    {
        std::lock_guard lock(job->mutex);
        // Cleared before loop goes out of scope, so run never posts to a destroyed event loop.
        job->waiter = nullptr;
    }
    list.erase(std::find(list.begin(), list.end(), &waiting));
    if (outcome == Outcome::TimedOut) {
        // No statement runs while connecting, so this only sets the flag; the worker stops at its
        // check after connecting, and the caller detaches it.
        job->cancel.abandon();
        throwConnectTimeout(bound);
    }
    // abandoned() is checked again because abandonQueries may have run during the last exec even
    // when the job also finished.
    if (outcome == Outcome::Abandoned || job->cancel.abandoned()) {
        job->cancel.abandon();
        return false;
    }
    return true;
}

} // namespace

// Throws DatabaseError, ConversionError, QueryAbandoned or the worker's own error. With an owner
// the window's thread keeps handling events while it waits; without one it blocks.
std::unique_ptr<OdbcResultSet> OdbcResultSet::open(const QString &connectionString, const QString &sql,
                                                   const QObject *owner)
{
    rejectUnusable(connectionString);

    auto job = std::make_shared<OpenJob>();
    job->connectionString = connectionString.toUtf8();
    job->sql = sql;
    const int bound = connectBoundSeconds();
    job->loginTimeout = static_cast<SQLULEN>(std::min(bound, kLoginTimeoutSeconds));

    {
        std::lock_guard lock(workers().mutex);
        // Counted before the thread starts, so waitForWorkers cannot see 0 while a worker is about
        // to begin.
        ++workers().running;
    }
    // The lambda holds its own copy of the shared_ptr, which keeps the job alive after the thread
    // is detached.
    std::thread worker([job] {
        job->run();
        WorkerCount &count = workers();
        std::lock_guard lock(count.mutex);
        --count.running;
        count.ended.notify_all();
    });
    if (owner) {
        // Only the connection is bounded: a report on a large database may rightly run for minutes.
        bool done = false;
        try {
            done = waitHandlingEvents(job, owner, bound);
        } catch (...) {
            // A joinable std::thread must not be destroyed, so the worker is detached before the
            // exception leaves; it frees its connection when it ends.
            worker.detach();
            throw;
        }
        if (!done) {
            worker.detach();
            throw QueryAbandoned();
        }
        worker.join();
    } else {
        // Waits for the job to leave Connecting within the bound, then waits for Done with no
        // bound.
        std::unique_lock lock(job->mutex);
        const bool connected = job->changed.wait_for(
            lock, std::chrono::seconds(bound), [&job] { return job->phase != OpenJob::Phase::Connecting; });
        // On a timeout the worker is detached and left to finish on its own; its result is dropped
        // with the job.
        if (!connected) {
            lock.unlock();
            worker.detach();
            throwConnectTimeout(bound);
        }
        job->changed.wait(lock, [&job] { return job->phase == OpenJob::Phase::Done; });
        lock.unlock();
        worker.join();
    }
    // A failure in the worker, Stopped included, reaches the caller here.
    if (job->error)
        std::rethrow_exception(job->error);
    std::unique_ptr<Impl> impl = std::move(job->result);
    // The locale is read on the calling thread once the result is complete.
    impl->decimalPoint = QLocale::system().decimalPoint();
    return std::unique_ptr<OdbcResultSet>(new OdbcResultSet(std::move(impl)));
}

// With within null, every waiting opening is abandoned. quit makes exec return; the wait then sees
// the flag and returns false, and open throws QueryAbandoned.
void OdbcResultSet::abandonQueries(const QObject *within)
{
    // A copy: abandoning only marks the openings; each removes itself when its wait returns.
    const std::vector<Waiting *> list = waitingOpenings();
    for (Waiting *waiting : list) {
        if (within && !isWithin(waiting->owner.data(), within))
            continue;
        waiting->job->cancel.abandon();
        waiting->loop->quit();
    }
}

// True when all workers have ended within the time given, false when some are still running.
bool OdbcResultSet::waitForWorkers(int milliseconds)
{
    WorkerCount &count = workers();
    std::unique_lock lock(count.mutex);
    return count.ended.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                [&count] { return count.running == 0; });
}

OdbcResultSet::OdbcResultSet(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

OdbcResultSet::~OdbcResultSet() = default;

int OdbcResultSet::recordCount() const
{
    return d->rows;
}

int OdbcResultSet::fieldCount() const
{
    return static_cast<int>(d->columns.size());
}

QString OdbcResultSet::fieldName(int field) const
{
    return d->column(field).name;
}

// Unlike requireField, returns -1 for an unknown name instead of throwing.
int OdbcResultSet::fieldIndex(const QString &name) const
{
    for (size_t i = 0; i < d->columns.size(); ++i) {
        if (d->columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// Also true for an empty result, where cursor 0 equals rows 0.
bool OdbcResultSet::eof() const
{
    return d->cursor >= d->rows;
}

// Stops at rows, so repeated calls past the end leave eof() true.
void OdbcResultSet::next()
{
    if (d->cursor < d->rows)
        ++d->cursor;
}

void OdbcResultSet::first()
{
    d->cursor = 0;
}

int OdbcResultSet::recNo() const
{
    return d->cursor;
}

// Reads at the cursor, so it throws DatabaseError when eof() is true.
bool OdbcResultSet::isNull(int field) const
{
    return d->isNullAt(d->cursor, field);
}

bool OdbcResultSet::isNull(const QString &name) const
{
    return d->isNullAt(d->cursor, d->requireField(name));
}

QString OdbcResultSet::text(int field) const
{
    return d->textAt(d->cursor, field);
}

QString OdbcResultSet::text(const QString &name) const
{
    return d->textAt(d->cursor, d->requireField(name));
}

// An integer column that is not NULL is returned directly. Anything else is formatted as text and
// parsed, and a text that toLongLong does not accept as a whole integer (an empty NULL text
// included) throws ConversionError.
qint64 OdbcResultSet::asInteger(const QString &name) const
{
    const int field = d->requireField(name);
    const Column &c = d->column(field);
    if (c.kind == Kind::Integer && !d->isNullAt(d->cursor, field))
        return c.ints[static_cast<size_t>(d->cursor)];
    const QString value = d->textAt(d->cursor, field);
    bool ok = false;
    const qint64 result = value.trimmed().toLongLong(&ok);
    if (!ok)
        throw ConversionError(QStringLiteral("'%1' 不是有效的整数值").arg(value));
    return result;
}

// Reads any record directly, without moving the cursor.
QString OdbcResultSet::textAt(int record, int field) const
{
    return d->textAt(record, field);
}

bool OdbcResultSet::isNullAt(int record, int field) const
{
    return d->isNullAt(record, field);
}
