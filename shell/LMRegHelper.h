#pragma once

#include <QString>

// Machine-wide ODBC settings: a key path under "SOFTWARE\ODBC\ODBCINST.INI\" names a section of
// unixODBC's driver file, a value name a key in it. False when the key cannot be opened (a path
// outside ODBCINST.INI, a file that cannot be written); nothing is written then.
bool LMWriteString(const QString &keyPath, const QString &valueName, const QString &text);
bool LMWriteInteger(const QString &keyPath, const QString &valueName, qint32 value);
