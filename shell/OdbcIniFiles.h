#pragma once

#include <QString>

#include <memory>

// Where unixODBC keeps the driver registration and the user's data sources: the driver file
// (odbcinst.ini in ODBCSYSINI) and the user's data-source file (ODBCINI or ~/.odbc.ini).
QString DriverFilePath();
QString UserDataSourceFilePath();

enum class OdbcIniFile { Drivers, UserDataSources };

// The program writes the two files itself rather than through libodbcinst, whose writer rewrites
// the whole file in place at every value (a full disk cut it short), ignores write errors and drops
// every comment. While a transaction on a file is open, the writes to that file collect in memory;
// commit() replaces the file as a whole (every line not written stays as it was) and then has
// unixODBC forget the values it cached, so the next connection sees the new ones. A transaction
// that is not committed leaves the file as it was.
class OdbcIniTransaction
{
public:
    explicit OdbcIniTransaction(OdbcIniFile file);
    ~OdbcIniTransaction();
    OdbcIniTransaction(const OdbcIniTransaction &) = delete;
    OdbcIniTransaction &operator=(const OdbcIniTransaction &) = delete;

    // Throws FileError naming the file and the system's reason.
    void commit();

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// Writes key=value into a section of one of the two files (into the open transaction on that file,
// or at once). Returns false, and writes nothing, when the file cannot be read or written or when a
// name or value could add lines, sections or keys of its own to the file.
bool WriteOdbcIniValue(OdbcIniFile file, const QString &section, const QString &key, const QString &value);

// unixODBC keeps what it read of its ini files for 20 seconds; this empties that cache.
void ForgetCachedOdbcValues();

// True when the text could not stand as one ini section name (or key) on a line of its own.
bool BreaksIniLine(const QString &text);
bool BreaksIniSection(const QString &text);
