#include "shell/OdbcIniFiles.h"

#include "foundation/IniFile.h"
#include "platform/Errors.h"
#include "platform/FileReplace.h"
#include "platform/OdbcDataSources.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <odbcinst.h>

QString DriverFilePath()
{
    return odbcfiles::driverFile();
}

QString UserDataSourceFilePath()
{
    return odbcfiles::userDataSourceFile();
}

bool BreaksIniLine(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || u == 0x85 || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

bool BreaksIniSection(const QString &text)
{
    return BreaksIniLine(text) || text.contains(QLatin1Char('[')) || text.contains(QLatin1Char(']'));
}

void ForgetCachedOdbcValues()
{
    // Only SQLWritePrivateProfileString empties the cache, and only after it has written a file:
    // it is given a scratch file of its own to write.
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/kovstat-XXXXXX"));
    if (!scratch.isValid())
        return;
    const QByteArray file = QFile::encodeName(scratch.filePath(QStringLiteral("scratch.ini")));
    SQLWritePrivateProfileString("scratch", nullptr, nullptr, file.constData());
}

namespace
{

OdbcIniTransaction::State *g_open[2] = {nullptr, nullptr};

QString pathOf(OdbcIniFile file)
{
    return file == OdbcIniFile::UserDataSources ? UserDataSourceFilePath() : DriverFilePath();
}

void commitFile(const IniFile &ini)
{
    // The files keep their permission: other users' programs read the driver file.
    ini.save(true);
    ForgetCachedOdbcValues();
}

// Another program's lock that was waited for in vain is refused, with the reason, by commit().
std::unique_ptr<ReplaceLock> lockOrRefusal(const QString &path, QString &refusal)
{
    try {
        return std::make_unique<ReplaceLock>(path);
    } catch (const FileError &e) {
        refusal = e.message();
        return nullptr;
    }
}

} // namespace

struct OdbcIniTransaction::State {
    explicit State(OdbcIniFile f) : file(f), lock(lockOrRefusal(pathOf(f), refusal)), ini(pathOf(f)) {}

    OdbcIniFile file;
    QString refusal;
    // Taken before the file is read: another instance's save of the same file waits for this one.
    std::unique_ptr<ReplaceLock> lock;
    IniFile ini;
};

OdbcIniTransaction::OdbcIniTransaction(OdbcIniFile file) : m_state(new State(file))
{
    g_open[int(file)] = m_state.get();
}

OdbcIniTransaction::~OdbcIniTransaction()
{
    if (g_open[int(m_state->file)] == m_state.get())
        g_open[int(m_state->file)] = nullptr;
}

void OdbcIniTransaction::commit()
{
    if (!m_state->refusal.isEmpty())
        throw FileError(m_state->refusal);
    commitFile(m_state->ini);
}

bool WriteOdbcIniValue(OdbcIniFile file, const QString &section, const QString &key, const QString &value)
{
    if (section.trimmed().isEmpty() || key.trimmed().isEmpty() || BreaksIniSection(section) ||
        BreaksIniSection(key) || key.contains(QLatin1Char('=')) || BreaksIniLine(value))
        return false;
    if (OdbcIniTransaction::State *open = g_open[int(file)]) {
        // A file that could not be read is refused, with the reason, by commit().
        open->ini.writeString(section, key, value);
        return true;
    }
    try {
        const ReplaceLock lock(pathOf(file));
        IniFile ini(pathOf(file));
        if (!ini.readError().isEmpty())
            return false;
        ini.writeString(section, key, value);
        commitFile(ini);
    } catch (const FileError &) {
        return false;
    }
    return true;
}
