// The connection string of the sybase_odbc kind, built from config.ini as the settings form saves it:
// whatever the data source, user and password hold, the string either is refused (a value that needs
// braces and holds "}") or the parsers of unixODBC and FreeTDS find exactly its own keywords, each
// with the value that was saved, so no value can add or change a keyword.
#include "foundation/ADOHelper.h"
#include "foundation/IniFile.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Errors.h"

#include <QTemporaryDir>

#include <utility>
#include <vector>

using fuzzsupport::check;
using fuzzsupport::shown;

namespace
{

using Pairs = std::vector<std::pair<QString, QString>>;

// The grammar on which unixODBC and FreeTDS agree: attribute[;attribute]...[;]; attribute =
// keyword=value; a value that starts with "{" runs to the first "}", which a ";" must follow (FreeTDS
// keeps a closing brace that ends the string, and undoes no "}}"); any other value runs to the next
// ";" and may hold braces. Returns false when the text does not follow the grammar.
bool parseConnectionString(const QString &text, Pairs *out)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype eq = text.indexOf(u'=', i);
        if (eq < 0)
            return text.mid(i).trimmed().isEmpty();
        const QString keyword = text.mid(i, eq - i).trimmed();
        if (keyword.isEmpty() || keyword.contains(u';') || keyword.contains(u'{') || keyword.contains(u'}'))
            return false;
        i = eq + 1;
        QString value;
        if (i < n && text[i] == u'{') {
            const qsizetype close = text.indexOf(u'}', i + 1);
            if (close < 0 || close + 1 >= n || text[close + 1] != u';')
                return false;
            value = text.mid(i + 1, close - i - 1);
            i = close + 1;
        } else {
            const qsizetype semi = text.indexOf(u';', i);
            value = text.mid(i, semi < 0 ? n - i : semi - i);
            i = semi < 0 ? n : semi;
        }
        out->emplace_back(keyword, value);
        if (i < n)
            ++i; // the ";"
    }
    return true;
}

// A value that must go in braces (";", a leading "{", outer blanks) and holds "}" cannot pass.
bool cannotPass(const QString &value)
{
    const bool braced = value.contains(u';') || value.startsWith(u'{') ||
                        (!value.isEmpty() && (value.front().isSpace() || value.back().isSpace()));
    return braced && value.contains(u'}');
}

QString cleanForIni(QString value)
{
    // The settings form refuses line breaks; the ini reader drops blanks around a value.
    value.remove(u'\n').remove(u'\r');
    return value.trimmed();
}

QString scramblerText(const QByteArray &bytes)
{
    // The scrambler keeps codes 1 to 255; the rest of the input is tried by fuzz_decryptstr.
    QString text;
    for (const QChar c : QString::fromUtf8(bytes)) {
        if (c.unicode() >= 1 && c.unicode() <= 255)
            text += c;
    }
    return text;
}

QTemporaryDir &programFolder()
{
    static QTemporaryDir dir;
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    SetProgramFolder(programFolder().path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const QList<QByteArray> parts = fuzzsupport::splitInput(data, size, 3);
    QString dataSource = cleanForIni(fuzzsupport::utf8(parts[0]));
    // The settings form takes no data-source name that would break its ini section.
    for (const QChar c : {u'[', u']', u'=', u'\\'})
        dataSource.remove(c);
    dataSource = dataSource.trimmed();
    const QString user = cleanForIni(fuzzsupport::utf8(parts[1]));
    const QString password = scramblerText(parts[2]);
    if (dataSource.isEmpty())
        return 0;

    IniFile ini(ConfigFilePath());
    ini.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), QStringLiteral("sybase_odbc"));
    ini.writeString(QStringLiteral("Main"), QStringLiteral("DataSource"), dataSource);
    ini.writeString(QStringLiteral("sybase_odbc"), QStringLiteral("UserID"), user);
    ini.writeString(QStringLiteral("sybase_odbc"), QStringLiteral("Password"),
                    password.isEmpty() ? QString() : EncryptStr(password, ScrambleKey()));
    ini.save();

    const bool refused = cannotPass(dataSource) || cannotPass(user) || cannotPass(password);
    QString connection;
    try {
        connection = GetConnectionString();
    } catch (const DatabaseError &) {
        check(refused, "only a value that cannot pass is refused",
              shown(dataSource) + u' ' + shown(user) + u' ' + shown(password));
        return 0;
    }
    check(!refused, "a value that cannot pass is refused", shown(connection));
    Pairs pairs;
    check(parseConnectionString(connection, &pairs), "the connection string follows the ODBC grammar",
          shown(connection));
    const Pairs expected = {{QStringLiteral("prodiver"), QStringLiteral("{Sybase ASE ODBC Driver}")},
                            {QStringLiteral("dsn"), dataSource},
                            {QStringLiteral("uid"), user},
                            {QStringLiteral("pwd"), password}};
    check(pairs.size() == expected.size(), "exactly the four keywords of the string",
          shown(connection) + QStringLiteral(" has %1").arg(pairs.size()));
    for (size_t k = 0; k < expected.size(); ++k) {
        check(pairs[k].first == expected[k].first, "the keywords keep their order and names",
              shown(connection));
        // The driver name is written braced; the parser hands the braced value back unbraced.
        const QString want = k == 0 ? QStringLiteral("Sybase ASE ODBC Driver") : expected[k].second;
        check(pairs[k].second == want, "each value comes back as it was saved",
              shown(connection) + QStringLiteral(" keyword ") + pairs[k].first + QStringLiteral(" gave ") +
                  shown(pairs[k].second) + QStringLiteral(" expected ") + shown(want));
    }
    return 0;
}
