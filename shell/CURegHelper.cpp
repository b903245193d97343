/*
 * Maps a user ODBC key path to a section of the user's data-source file and writes one value
 * there.
 */
#include "shell/CURegHelper.h"

#include "shell/OdbcIniFiles.h"

bool CUWriteString(const QString &keyPath, const QString &valueName, const QString &text)
{
    const QString prefix = QStringLiteral("Software\\ODBC\\ODBC.INI\\");
    if (!keyPath.startsWith(prefix, Qt::CaseInsensitive))
        return false;
    const QString section = keyPath.mid(prefix.size());
    // Refuses the bare prefix and nested subkeys.
    if (section.isEmpty() || section.contains(QLatin1Char('\\')))
        return false;
    return WriteOdbcIniValue(OdbcIniFile::UserDataSources, section, valueName, text);
}
