#pragma once

#include <QString>

// The user's ODBC settings: a key path under "Software\ODBC\ODBC.INI\" names a section of the
// user's data-source file, a value name a key in it. False when the key cannot be opened (a path
// outside ODBC.INI, a file that cannot be written); nothing is written then.
bool CUWriteString(const QString &keyPath, const QString &valueName, const QString &text);
