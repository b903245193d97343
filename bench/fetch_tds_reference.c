/* The reference of the fetch-tds benchmark: a plain C program reading every row of one statement
 * through the ODBC C API with bound columns in blocks of 1000 rows, as a client written by hand
 * would. Usage: fetch_tds_reference CONNECTION-STRING SQL. Prints "rows=N seconds=S". */
#include <sql.h>
#include <sqlext.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* BLOCK is the number of rows filled by each fetch. TEXT is the buffer width of each character
   column, terminator included. */
#define BLOCK 1000
#define TEXT 64

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

/* Prints the first diagnostic record of the handle, or only the failed step when there is none. It
   returns 1 so that main can return it as the exit status. */
static int fail(SQLSMALLINT type, SQLHANDLE handle, const char *what)
{
    SQLCHAR state[8], text[1024];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length)))
        fprintf(stderr, "%s: %s\n", what, text);
    else
        fprintf(stderr, "%s failed\n", what);
    return 1;
}

int main(int argc, char **argv)
{
    /* These arrays are static to keep them off the stack. The data arrays plus five indicator
       arrays come to roughly 190 KB. */
    static SQLINTEGER id[BLOCK], qty[BLOCK];
    static SQLCHAR name[BLOCK][TEXT], price[BLOCK][TEXT];
    static SQL_TIMESTAMP_STRUCT at[BLOCK];
    /* There is one indicator array per bound column, holding each row's length or NULL mark. */
    static SQLLEN ind[5][BLOCK];
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT st;
    SQLULEN fetched = 0;
    long rows = 0;
    double start;
    SQLRETURN rc;

    /* Exit status 2 marks wrong usage, while 1 marks an ODBC failure. */
    if (argc != 3) {
        fprintf(stderr, "usage: %s CONNECTION-STRING SQL\n", argv[0]);
        return 2;
    }
    /* The clock starts before connecting, so the figure covers the connection, the execution and
       the fetch. */
    start = now();
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER) SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    rc = SQLDriverConnect(dbc, NULL, (SQLCHAR *) argv[1], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc))
        return fail(SQL_HANDLE_DBC, dbc, "connect");
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR *) argv[2], SQL_NTS)))
        return fail(SQL_HANDLE_STMT, st, "execute");
    /* These attributes are set before binding: column-wise arrays of BLOCK rows, with the count of
       rows in each block written to fetched. */
    SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER) SQL_BIND_BY_COLUMN, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER) BLOCK, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(st, 1, SQL_C_SLONG, id, 0, ind[0]);
    SQLBindCol(st, 2, SQL_C_CHAR, name, TEXT, ind[1]);
    SQLBindCol(st, 3, SQL_C_SLONG, qty, 0, ind[2]);
    SQLBindCol(st, 4, SQL_C_CHAR, price, TEXT, ind[3]);
    SQLBindCol(st, 5, SQL_C_TYPE_TIMESTAMP, at, sizeof at[0], ind[4]);
    /* The last block may be partial. For example, 2500 rows arrive as 1000, 1000 and 500, so
       fetched, not BLOCK, is what gets added. */
    while ((rc = SQLFetchScroll(st, SQL_FETCH_NEXT, 0)) != SQL_NO_DATA) {
        if (!SQL_SUCCEEDED(rc))
            return fail(SQL_HANDLE_STMT, st, "fetch");
        rows += (long) fetched;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    /* The time also includes freeing the handles and disconnecting. */
    printf("rows=%ld seconds=%.3f\n", rows, now() - start);
    return 0;
}
