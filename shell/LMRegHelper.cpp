/*
 * Maps a machine-wide ODBC driver key path to a section of the driver file and writes one value
 * there; integers go in as decimal text.
 */
#include "shell/LMRegHelper.h"

#include "shell/OdbcIniFiles.h"

namespace
{

QString driverSection(const QString &keyPath)
{
    const QString prefix = QStringLiteral("SOFTWARE\\ODBC\\ODBCINST.INI\\");
    if (!keyPath.startsWith(prefix, Qt::CaseInsensitive))
        return QString();
    const QString section = keyPath.mid(prefix.size());
    // An empty result means refused: a path outside the prefix, a bare prefix, or a nested subkey.
    return section.contains(QLatin1Char('\\')) ? QString() : section;
}

} // namespace

bool LMWriteString(const QString &keyPath, const QString &valueName, const QString &text)
{
    const QString section = driverSection(keyPath);
    return !section.isEmpty() && WriteOdbcIniValue(OdbcIniFile::Drivers, section, valueName, text);
}

bool LMWriteInteger(const QString &keyPath, const QString &valueName, qint32 value)
{
    return LMWriteString(keyPath, valueName, QString::number(value));
}
