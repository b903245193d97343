#pragma once

#include <QByteArray>
#include <QString>

// Where unixODBC 2.3 looks for its ini files, by its own rules, read from the environment at each
// call (unixODBC itself keeps ODBCSYSINI and ODBCINSTINI from its first look for the whole process).
namespace odbcfiles
{

// ODBCINI as it stands when set and not empty, otherwise ".odbc.ini" in the home folder of the
// password file (HOME is not consulted).
QString userDataSourceFile();
// ODBCSYSINI as it stands when set (even empty), otherwise "/etc".
QString systemFolder();
// The folder, "/" and ODBCINSTINI (when set) or "odbcinst.ini", joined as text: an absolute
// ODBCINSTINI does not stand on its own but is read below the folder.
QString driverFile();
// The folder, "/" and "odbc.ini".
QString systemDataSourceFile();

// The connection string that makes the driver manager load the driver that the data source names
// in the files now. The manager reads a data source's driver through an ini cache of its own that
// nothing outside it can clear, so a data source saved again under the same name would reach the
// driver it named before for a while. When the string names a data source (and no DRIVER or FILEDSN
// ahead of it) whose driver library can be found, "DRIVER={library};" is put in front; the driver
// still reads the data source's values. Otherwise the string is returned as it is. Throws
// DatabaseError where that library fails PathTrustRefusal: another user could have put it there.
QByteArray withDataSourceDriver(const QByteArray &connectionString);

} // namespace odbcfiles
