#pragma once

#include "platform/OdbcResultSet.h"

#include <QString>
#include <memory>

// Configuration (config.ini beside the program), connection strings, query opening and the
// password scrambler. Nothing here catches an error: every failure passes to the caller.

using TADOQuery = OdbcResultSet;

// Full path of config.ini: the program's folder followed by "config.ini".
QString ConfigFilePath();
// Tests point the program's folder elsewhere; empty restores the executable's folder.
void SetProgramFolder(const QString &folder);
QString ProgramFolder(); // ends with a path separator

// The connection string of the kind configured in config.ini, empty when none applies. Throws
// DatabaseError naming the file and the reason when config.ini is there but cannot be read.
QString GetConnectionString();
// Why a value (of the setting named) cannot stand in the connection string, as a hint; empty when
// it can. Such a value is refused rather than sent to the server changed.
QString ConnectionValueProblem(const QString &value, const QString &settingName);
// Opens SQL text on the configured connection; the caller owns the result. With an owner the window
// keeps handling events while the statement runs (see OdbcResultSet::open).
std::unique_ptr<TADOQuery> OpenQuery(const QString &sql, const QObject *owner = nullptr);
// Gives up the openings that objects inside within (all, when null) are waiting for.
void AbandonQueries(const QObject *within = nullptr);
std::unique_ptr<TADOQuery> OpenQueryEx(const QString &connectionString, const QString &sql);
bool RecordExists(const QString &connectionString, const QString &sql);

// The scrambler's key: KOVSTAT_SCRAMBLE_KEY when set, otherwise the program's default key. A set key
// holding anything but printable ASCII raises a ConversionError that names the setting.
QString ScrambleKey();
QString EncryptStr(const QString &plain, const QString &key);
// Throws ConversionError on malformed input.
QString DecryptStr(const QString &scrambled, const QString &key);
// The password as config.ini stores it, unscrambled with ScrambleKey(); a text that cannot be read
// raises a ConversionError that names the setting and says to enter the password again.
QString DecryptStoredPassword(const QString &stored);
