#pragma once

#include <QString>

// Where unixODBC keeps what the registry holds on the original platform: the driver file
// (odbcinst.ini in ODBCSYSINI) and the user's data-source file (ODBCINI or ~/.odbc.ini).
QString DriverFilePath();
QString UserDataSourceFilePath();

enum class OdbcIniFile { Drivers, UserDataSources };

// Writes key=value into a section of one of the two files through libodbcinst. Returns false, and
// writes nothing, when the file cannot be written or when a name or value could add lines,
// sections or keys of its own to the file.
bool WriteOdbcIniValue(OdbcIniFile file, const QString &section, const QString &key, const QString &value);

// True when the text could not stand as one ini section name (or key) on a line of its own.
bool BreaksIniLine(const QString &text);
bool BreaksIniSection(const QString &text);
