#include "foundation/ADOHelper.h"

#include "foundation/IniFile.h"
#include "platform/Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

namespace
{

QString &programFolderOverride()
{
    static QString folder;
    return folder;
}

// The key of installations that never set KOVSTAT_SCRAMBLE_KEY; every stored password of such an
// installation was scrambled with it, so it must never change.
constexpr char kDefaultKey[] = "Kv7#pQ2m!Zx9&Lr4@Tn8*Ws3^Hd6%Fy1~Jb5+Mc0?Gk2=Ne7$";
static_assert(sizeof(kDefaultKey) - 1 == 49, "the scrambler's key has 49 characters");

bool isPrintableAscii(const QString &key)
{
    return std::all_of(key.begin(), key.end(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() <= 0x7E; });
}

// A value that would end early (";"), open braces (a leading "{") or lose its outer blanks goes in
// braces. FreeTDS does not undo a doubled "}" inside braces, so a "}" can stand only unbraced.
bool needsBraces(const QString &value)
{
    return value.contains(QLatin1Char(';')) || value.startsWith(QLatin1Char('{')) ||
           (!value.isEmpty() && (value.front().isSpace() || value.back().isSpace()));
}

QString odbcValue(const QString &value)
{
    return needsBraces(value) ? QLatin1Char('{') + value + QLatin1Char('}') : value;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

// The value of the (at most) two digits from pos on, read as the platform read "$" + digits.
int hexPair(const QString &text, qsizetype pos)
{
    const QString pair = text.mid(pos, 2);
    int value = 0;
    bool ok = !pair.isEmpty();
    for (const QChar c : pair) {
        const int d = hexDigit(c);
        if (d < 0) {
            ok = false;
            break;
        }
        value = value * 16 + d;
    }
    if (!ok)
        throw ConversionError(QStringLiteral("'$%1' 不是有效的整数值").arg(pair));
    return value;
}

int keyCode(const QString &key, qsizetype position)
{
    return key.at(position - 1).unicode();
}

qsizetype nextKeyPosition(qsizetype p, const QString &key)
{
    return p < key.size() ? p + 1 : 1;
}

} // namespace

void SetProgramFolder(const QString &folder)
{
    QString f = folder;
    if (!f.isEmpty() && !f.endsWith(QLatin1Char('/')))
        f += QLatin1Char('/');
    programFolderOverride() = f;
}

QString ProgramFolder()
{
    if (!programFolderOverride().isEmpty())
        return programFolderOverride();
    QString dir;
    if (QCoreApplication::instance())
        dir = QCoreApplication::applicationDirPath();
    else
        dir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
    return dir + QLatin1Char('/');
}

QString ConfigFilePath()
{
    return ProgramFolder() + QStringLiteral("config.ini");
}

QString GetConnectionString()
{
    const IniFile ini(ConfigFilePath());
    // A file that is there but cannot be read (another user's, mode 0600) holds settings all the
    // same: the query says which file and why, rather than that none were saved.
    if (!ini.readError().isEmpty())
        throw DatabaseError(ini.readError());
    const QString kind = ini.readString(QStringLiteral("Main"), QStringLiteral("DBType")).toLower();
    const QString dataSource = ini.readString(QStringLiteral("Main"), QStringLiteral("DataSource"));
    const QString database = ini.readString(kind, QStringLiteral("Database"));
    const QString user = ini.readString(kind, QStringLiteral("UserID"));
    const QString stored = ini.readString(kind, QStringLiteral("Password"));

    const QString password = stored.trimmed().isEmpty() ? QString() : DecryptStoredPassword(stored);

    if (kind == QLatin1String("mssql"))
        return QStringLiteral("Provider= SQLOLEDB.1; PassWord = ") + password +
               QStringLiteral(";Persist Security Info = True; User ID = ") + user +
               QStringLiteral("; Initial Catalog = ") + database + QStringLiteral("; Data Source = ") +
               dataSource + QLatin1Char(';');
    if (kind == QLatin1String("access"))
        return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + database +
               QStringLiteral(";Persist Security Info=False;Jet OLEDB:Database Password=\"") + password +
               QStringLiteral("\";");
    if (kind == QLatin1String("sybase_oledb"))
        return QStringLiteral("Provider=Sybase.ASEOLEDBProvider;Data Source=") + dataSource +
               QStringLiteral(";Password=") + password + QStringLiteral(";User ID=") + user +
               QStringLiteral(";Connect Timeout=60;");
    if (kind == QLatin1String("sybase_odbc")) {
        const std::pair<const QString *, const char *> values[] = {
            {&dataSource, "数据源名称"}, {&user, "数据库用户名"}, {&password, "数据库密码"}};
        for (const auto &[value, name] : values) {
            const QString problem = ConnectionValueProblem(*value, QString::fromUtf8(name));
            if (!problem.isEmpty())
                throw DatabaseError(QStringLiteral("config.ini 中保存的") + problem +
                                    QStringLiteral("，无法传给数据库驱动。请在“数据库设置”中修改后保存。"));
        }
        const QString pwd = odbcValue(password);
        // FreeTDS keeps the closing brace of a braced value that ends the string; a ";" after it
        // ends the value as ODBC means it. Ordinary passwords end the string as they always did.
        const QString end = pwd != password ? QStringLiteral(";") : QString();
        return QStringLiteral("prodiver={Sybase ASE ODBC Driver};dsn=") + odbcValue(dataSource) +
               QStringLiteral(";uid=") + odbcValue(user) + QStringLiteral(";pwd=") + pwd + end;
    }
    return QString();
}

QString ConnectionValueProblem(const QString &value, const QString &settingName)
{
    if (!needsBraces(value) || !value.contains(QLatin1Char('}')))
        return QString();
    return settingName + QStringLiteral("含有“}”时不能含有“;”，不能以“{”开头，首尾也不能有空格");
}

std::unique_ptr<TADOQuery> OpenQuery(const QString &sql, const QObject *owner)
{
    return OdbcResultSet::open(GetConnectionString(), sql, owner);
}

void AbandonQueries(const QObject *within)
{
    OdbcResultSet::abandonQueries(within);
}

std::unique_ptr<TADOQuery> OpenQueryEx(const QString &connectionString, const QString &sql)
{
    return OdbcResultSet::open(connectionString, sql);
}

bool RecordExists(const QString &connectionString, const QString &sql)
{
    return OdbcResultSet::open(connectionString, sql)->recordCount() > 0;
}

QString ScrambleKey()
{
    const QString fromEnvironment = qEnvironmentVariable("KOVSTAT_SCRAMBLE_KEY");
    if (fromEnvironment.isEmpty())
        return QString::fromLatin1(kDefaultKey);
    // Only an ASCII key keeps every scrambled value within two hexadecimal digits. Falling back to the
    // built-in key instead would save passwords that stop reading once the setting is corrected.
    if (!isPrintableAscii(fromEnvironment))
        throw ConversionError(
            QStringLiteral("环境变量 KOVSTAT_SCRAMBLE_KEY（数据库密码的加密密钥）含有可打印 ASCII "
                           "字符以外的字符，不能使用。请改正或删除这一设置。"));
    return fromEnvironment;
}

QString DecryptStoredPassword(const QString &stored)
{
    const QString key = ScrambleKey();
    try {
        return DecryptStr(stored, key);
    } catch (const ConversionError &e) {
        // The bare conversion text would not tell the user which setting is broken.
        throw ConversionError(
            QStringLiteral(
                "config.ini 中保存的数据库密码无法解读，请在“数据库设置”中重新输入数据库密码并保存。\n") +
            e.message());
    }
}

QString EncryptStr(const QString &plain, const QString &key)
{
    if (key.isEmpty())
        throw ConversionError(QStringLiteral("加密密钥不能为空"));
    int offset = static_cast<int>(QRandomGenerator::global()->bounded(256u));
    QString out;
    out.reserve(2 * (plain.size() + 1));
    auto appendHex = [&out](int value) {
        out += QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
    };
    appendHex(offset);
    qsizetype p = 0;
    for (const QChar c : plain) {
        int t = (offset + c.unicode()) % 255;
        p = nextKeyPosition(p, key);
        t ^= keyCode(key, p);
        appendHex(t);
        offset = t;
    }
    return out;
}

QString DecryptStr(const QString &scrambled, const QString &key)
{
    if (key.isEmpty())
        throw ConversionError(QStringLiteral("加密密钥不能为空"));
    int offset = hexPair(scrambled, 0);
    QString out;
    qsizetype q = 3; // digit position counted from 1
    qsizetype p = 0;
    do {
        const int v = hexPair(scrambled, q - 1);
        p = nextKeyPosition(p, key);
        int c = v ^ keyCode(key, p);
        if (c > offset)
            c -= offset;
        else
            c += 255 - offset;
        // A character 255 scrambled at offset 255 leaves a sum of 0 and would come back as code 0;
        // no character 0 is ever scrambled by intent, so 0 can only mean 255.
        if (c == 0)
            c = 255;
        out += QChar(static_cast<char16_t>(c));
        offset = v;
        q += 2;
    } while (scrambled.size() > q);
    return out;
}
