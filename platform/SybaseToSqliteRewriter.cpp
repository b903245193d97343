/*
 * Turns a batch of Sybase-dialect SQL into one SQLite select for the demo database, or throws
 * DatabaseError when the batch cannot keep its meaning there. rewrite() runs three stages:
 * tokenize() makes a flat token list, buildTree() nests each parenthesised run into a Group node,
 * and Rewriter walks that tree. Rewriter::batch splits statements, select() splits unions,
 * simpleSelect() finds clauses and aliases and calls checkGrouping() before any output, and
 * expr()/call() rewrite tokens and functions. The Out helper does all blank placement. Quoted
 * texts compared with the columns in dateTimeColumns() are rewritten into one canonical date-time
 * form.
 */
#include "platform/SybaseToSqliteRewriter.h"

#include "platform/Errors.h"

#include <QDate>
#include <QRegularExpression>
#include <QSet>

#include <optional>
#include <utility>
#include <vector>

namespace
{

// Group comes only from buildTree(); tokenize() produces the other four kinds.
enum class Kind { Word, Number, String, Punct, Group };

// One token, or a parenthesised group holding the tokens between its parentheses.
struct Node {
    Kind kind = Kind::Punct;
    QString text;            // Word as written; String unescaped; Number; Punct operator
    bool bracketed = false;  // a Word written as [name]
    std::vector<Node> items; // Group contents
};
using Seq = std::vector<Node>;

// A half-open index range [b, e) into one Seq. empty() also holds for an inverted range.
struct Range {
    int b = 0;
    int e = 0;
    bool empty() const { return b >= e; }
};

// Every error in this file passes through here. [[noreturn]] lets functions such as datepart() and
// convert() end on a fail() call without a return.
[[noreturn]] void fail(const QString &message)
{
    throw DatabaseError(message);
}

// Prefix for statements that parse but whose Sybase meaning the SQLite rewrite cannot keep; the
// reason is appended.
QString notKept(const QString &what)
{
    return QStringLiteral("该语句在 SQLite 演示数据库上无法保持 Sybase 的含义: %1").arg(what);
}

// Characters that may continue a word. '$' and digits may continue one but cannot start it,
// because tokenize() checks a smaller set for the first character.
bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'@' || c == u'#' || c == u'$';
}

// Single pass over the text. Blanks and comments are dropped, quoted strings are stored unescaped,
// and an unterminated comment, string or [name] throws.
Seq tokenize(const QString &sql)
{
    Seq flat;
    const int n = int(sql.size());
    int i = 0;
    auto push = [&flat](Kind kind, QString text, bool bracketed = false) {
        Node node;
        node.kind = kind;
        node.text = std::move(text);
        node.bracketed = bracketed;
        flat.push_back(std::move(node));
    };
    while (i < n) {
        const QChar c = sql[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            while (i < n && sql[i] != u'\n' && sql[i] != u'\r')
                ++i;
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const int end = int(sql.indexOf(QStringLiteral("*/"), i + 2));
            if (end < 0)
                fail(QStringLiteral("SQL 语句中的注释 /* 没有结束"));
            i = end + 2;
        } else if (c == u'\'' || c == u'"') {
            // With quoted_identifier off (the server's default) double quotes also enclose a string.
            QString value;
            // A doubled quote is an escaped quote: 'it''s' gives the String it's. sqlString()
            // escapes it again on output.
            bool closed = false;
            ++i;
            while (i < n) {
                if (sql[i] == c) {
                    if (i + 1 < n && sql[i + 1] == c) {
                        value += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += sql[i++];
            }
            if (!closed)
                fail(QStringLiteral("SQL 语句中的字符串没有结束引号"));
            push(Kind::String, value);
        } else if (c == u'[') {
            // No escape exists for ']' inside a bracketed name. The flag keeps the word from ever
            // matching a keyword and makes wordText() output it double-quoted.
            const int end = int(sql.indexOf(u']', i + 1));
            if (end < 0)
                fail(QStringLiteral("SQL 语句中的名称 [ 没有结束"));
            push(Kind::Word, sql.mid(i + 1, end - i - 1), true);
            i = end + 1;
        } else if (c.isDigit() || (c == u'.' && i + 1 < n && sql[i + 1].isDigit())) {
            const int start = i;
            while (i < n && (sql[i].isDigit() || sql[i] == u'.'))
                ++i;
            if (i + 1 < n && (sql[i] == u'e' || sql[i] == u'E') &&
                (sql[i + 1].isDigit() ||
                 ((sql[i + 1] == u'+' || sql[i + 1] == u'-') && i + 2 < n && sql[i + 2].isDigit()))) {
                i += 2;
                while (i < n && sql[i].isDigit())
                    ++i;
            }
            push(Kind::Number, sql.mid(start, i - start));
        } else if (c.isLetter() || c == u'_' || c == u'@' || c == u'#') {
            const int start = i++;
            while (i < n && isWordChar(sql[i]))
                ++i;
            push(Kind::Word, sql.mid(start, i - start));
        } else {
            // Two-character operators are tried first; any other character, including '(' ')' ','
            // '.' ';', becomes a one-character Punct. "!<" and "!>" are mapped to ">=" and "<="
            // later by expr().
            static const char *const pairs[] = {"<=", ">=", "<>", "!=", "!<", "!>", "||"};
            QString op(c);
            if (i + 1 < n) {
                const QString two = sql.mid(i, 2);
                for (const char *p : pairs) {
                    if (two == QLatin1String(p))
                        op = two;
                }
            }
            push(Kind::Punct, op);
            // Advances by 1 or 2, the length of the operator taken.
            i += int(op.size());
        }
    }
    return flat;
}

// pos is a cursor shared by the recursion, and nested says whether a ')' is expected. For example
// "a (b, (c))" becomes [a, Group[b, ',', Group[c]]]. A ')' at top level fails, and so does the end
// of input inside a group.
Seq buildTree(const Seq &flat, size_t &pos, bool nested)
{
    Seq out;
    while (pos < flat.size()) {
        const Node &t = flat[pos];
        if (t.kind == Kind::Punct && t.text == u'(') {
            ++pos;
            Node group;
            group.kind = Kind::Group;
            // The recursive call consumes the tokens up to and including the matching ')'.
            group.items = buildTree(flat, pos, true);
            out.push_back(std::move(group));
            continue;
        }
        if (t.kind == Kind::Punct && t.text == u')') {
            if (!nested)
                fail(QStringLiteral("SQL 语句中多了一个右括号"));
            ++pos;
            return out;
        }
        out.push_back(t);
        ++pos;
    }
    if (nested)
        fail(QStringLiteral("SQL 语句中的括号没有闭合"));
    return out;
}

// Words that isName() does not treat as names and that expr() does not treat as function calls
// when a group follows them. Lookup is by lower case.
const QSet<QString> &keywords()
{
    static const QSet<QString> set = {
        QStringLiteral("select"),     QStringLiteral("from"),    QStringLiteral("where"),
        QStringLiteral("group"),      QStringLiteral("by"),      QStringLiteral("having"),
        QStringLiteral("order"),      QStringLiteral("asc"),     QStringLiteral("desc"),
        QStringLiteral("and"),        QStringLiteral("or"),      QStringLiteral("not"),
        QStringLiteral("in"),         QStringLiteral("is"),      QStringLiteral("null"),
        QStringLiteral("between"),    QStringLiteral("like"),    QStringLiteral("as"),
        QStringLiteral("distinct"),   QStringLiteral("all"),     QStringLiteral("case"),
        QStringLiteral("when"),       QStringLiteral("then"),    QStringLiteral("else"),
        QStringLiteral("end"),        QStringLiteral("exists"),  QStringLiteral("union"),
        QStringLiteral("top"),        QStringLiteral("on"),      QStringLiteral("join"),
        QStringLiteral("inner"),      QStringLiteral("left"),    QStringLiteral("right"),
        QStringLiteral("outer"),      QStringLiteral("cross"),   QStringLiteral("into"),
        QStringLiteral("escape"),     QStringLiteral("any"),     QStringLiteral("some"),
        QStringLiteral("set"),        QStringLiteral("compute"), QStringLiteral("holdlock"),
        QStringLiteral("noholdlock"),
    };
    return set;
}

// A bracketed word never matches, so [select] stays a name.
bool isWord(const Node &n, const char *lower)
{
    return n.kind == Kind::Word && !n.bracketed &&
           n.text.compare(QLatin1String(lower), Qt::CaseInsensitive) == 0;
}

bool isKeyword(const Node &n)
{
    return n.kind == Kind::Word && !n.bracketed && keywords().contains(n.text.toLower());
}

// Every Word that is not a keyword counts as a name, including bracketed words and @variables.
bool isName(const Node &n)
{
    return n.kind == Kind::Word && !isKeyword(n);
}

bool isPunct(const Node &n, const char *op)
{
    return n.kind == Kind::Punct && n.text == QLatin1String(op);
}

// These operators are where expr() looks for date literals. "!<" and "!>" count as comparisons
// too.
bool isComparison(const Node &n)
{
    static const QSet<QString> ops = {QStringLiteral("="),  QStringLiteral("<"),  QStringLiteral(">"),
                                      QStringLiteral("<="), QStringLiteral(">="), QStringLiteral("<>"),
                                      QStringLiteral("!="), QStringLiteral("!<"), QStringLiteral("!>")};
    return n.kind == Kind::Punct && ops.contains(n.text);
}

bool startsWithSelect(const Seq &s)
{
    return !s.empty() && isWord(s.front(), "select");
}

// collectRefs() does not look inside the arguments of these functions, and containsAggregate()
// uses them to decide that a statement aggregates.
bool isAggregate(const QString &name)
{
    static const QSet<QString> names = {QStringLiteral("count"), QStringLiteral("sum"),
                                        QStringLiteral("avg"),   QStringLiteral("min"),
                                        QStringLiteral("max"),   QStringLiteral("count_big")};
    return names.contains(name.toLower());
}

// Functions whose first argument is a date part or a type, not a column.
bool firstArgumentIsNoColumn(const QString &name)
{
    // collectRefs() skips the first argument of these functions, so that "month" in
    // datepart(month, d) is not taken as a column.
    static const QSet<QString> names = {QStringLiteral("datepart"), QStringLiteral("datename"),
                                        QStringLiteral("dateadd"), QStringLiteral("datediff"),
                                        QStringLiteral("convert")};
    return names.contains(name.toLower());
}

// Separators inside parentheses are never seen, because each Group is a single node. At least one
// range is always returned: tokens "a , b" in {0,3} give {0,1} and {2,3}, and "a , , b" gives an
// empty middle range that callers must reject.
std::vector<Range> splitTopLevel(const Seq &s, Range r, const char *separator = ",")
{
    std::vector<Range> parts;
    int start = r.b;
    for (int i = r.b; i < r.e; ++i) {
        if (isPunct(s[i], separator)) {
            parts.push_back({start, i});
            start = i + 1;
        }
    }
    parts.push_back({start, r.e});
    return parts;
}

// Doubles single quotes, reversing tokenize()'s unescaping. A text first written in double quotes
// is also output in single quotes.
QString sqlString(const QString &value)
{
    QString v = value;
    v.replace(u'\'', QStringLiteral("''"));
    return u'\'' + v + u'\'';
}

// SQLite identifier quoting, used for bracketed names and for select-list aliases.
QString quotedName(const QString &name)
{
    QString v = name;
    v.replace(u'"', QStringLiteral("\"\""));
    return u'"' + v + u'"';
}

QString wordText(const Node &n)
{
    return n.bracketed ? quotedName(n.text) : n.text;
}

// Canonical form of a quoted date-time as the library database stores it: "yyyy-MM-dd hh:mm:ss",
// with ".fff" only when the milliseconds are not zero, so that text comparison orders like time.
std::optional<QString> canonicalDateTime(const QString &text)
{
    // Accepts a four-digit year, a month and a day separated by '-', '/' or '.', then optionally
    // hours and minutes, seconds and a fraction. The compact form is eight digits. One-digit
    // fields are padded, and a missing time becomes 00:00:00.
    static const QRegularExpression iso(QStringLiteral(
        R"(^(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})(?:[ T]+(\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:[.:](\d{1,9}))?)?)?$)"));
    static const QRegularExpression compact(QStringLiteral(R"(^(\d{4})(\d{2})(\d{2})$)"));
    const QString v = text.trimmed();
    QRegularExpressionMatch m = iso.match(v);
    if (!m.hasMatch())
        m = compact.match(v);
    if (!m.hasMatch())
        return std::nullopt;
    const int year = m.captured(1).toInt(), month = m.captured(2).toInt(), day = m.captured(3).toInt();
    const int hour = m.captured(4).toInt(), minute = m.captured(5).toInt(), second = m.captured(6).toInt();
    // Absent captures convert to 0, so a date without a time passes the checks as midnight.
    if (!QDate::isValid(year, month, day) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // Missing digits are padded and extra ones cut: ".5" gives 500 ms (".500"), ".05" gives 50
    // (".050"), ".1234567" gives 123, and no fraction gives "00", which is 0 and adds no suffix.
    const int millis = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
    QString out = QStringLiteral("%1-%2-%3 %4:%5:%6")
                      .arg(year, 4, 10, QLatin1Char('0'))
                      .arg(month, 2, 10, QLatin1Char('0'))
                      .arg(day, 2, 10, QLatin1Char('0'))
                      .arg(hour, 2, 10, QLatin1Char('0'))
                      .arg(minute, 2, 10, QLatin1Char('0'))
                      .arg(second, 2, 10, QLatin1Char('0'));
    if (millis != 0)
        out += QStringLiteral(".%1").arg(millis, 3, 10, QLatin1Char('0'));
    return out;
}

bool isDateTimeColumn(const QString &name)
{
    // Built once from dateTimeColumns(). The match is by bare column name in any letter case, so a
    // column of that name in any table counts.
    static const QSet<QString> names = [] {
        QSet<QString> set;
        for (const QString &c : SybaseToSqliteRewriter::dateTimeColumns())
            set.insert(c.toLower());
        return set;
    }();
    return names.contains(name.toLower());
}

// A plain column reference ("col" or "alias.col") filling the whole range.
struct ColumnRef {
    // text is the reference as it will be output, with bracketed parts quoted; name is the bare
    // last part, used for the date-time column lookup.
    QString text;
    QString name;
};

// Only one token or three tokens qualify; "a.b.c", calls and expressions give nullopt.
std::optional<ColumnRef> plainColumn(const Seq &s, Range r)
{
    if (r.e - r.b == 1 && isName(s[r.b]))
        return ColumnRef{wordText(s[r.b]), s[r.b].text};
    if (r.e - r.b == 3 && isName(s[r.b]) && isPunct(s[r.b + 1], ".") && isName(s[r.b + 2]))
        return ColumnRef{wordText(s[r.b]) + u'.' + wordText(s[r.b + 2]), s[r.b + 2].text};
    return std::nullopt;
}

// The name of the column reference that ends at index i, when there is one.
std::optional<QString> columnEndingAt(const Seq &s, int b, int i)
{
    // Only the name right at i is returned, without its qualifier: for "t.DateLoan" ending at i
    // this is "DateLoan". A name followed by a Group is a call, not a column.
    if (i < b || !isName(s[i]))
        return std::nullopt;
    if (i + 1 < int(s.size()) && s[i + 1].kind == Kind::Group)
        return std::nullopt;
    return s[i].text;
}

// Joins pieces of SQL with single blanks, none inside parentheses or around dots.
class Out
{
public:
    // No blank goes after '(' or '.', and none before ')', ',' or a lone ".". For example, adding
    // "a", "." and "b" gives "a.b". Adding "x", "," and "y" gives "x, y", because a blank still
    // follows the comma. Empty pieces are ignored.
    Out &add(const QString &piece)
    {
        if (piece.isEmpty())
            return *this;
        if (!m_text.isEmpty()) {
            const QChar last = m_text.back(), first = piece.front();
            const bool tight =
                last == u'(' || last == u'.' || first == u')' || first == u',' || piece == QLatin1String(".");
            if (!tight)
                m_text += u' ';
        }
        m_text += piece;
        return *this;
    }
    QString text() const { return m_text; }

private:
    QString m_text;
};

// Keeps no state. Its members call one another recursively on subranges and on Group contents, and
// batch() is the entry point.
class Rewriter
{
public:
    QString batch(const Seq &s);

private:
    QString select(const Seq &s, Range r);
    QString simpleSelect(const Seq &s, Range r);
    QString expr(const Seq &s, Range r);
    QString call(const QString &name, const Seq &args);
    QString datepart(const Seq &args, const std::vector<Range> &parts);
    QString convert(const Seq &args, const std::vector<Range> &parts);
    void checkGrouping(const Seq &s, const std::vector<Range> &items, const std::vector<Range> &itemExprs,
                       const QStringList &aliases, Range groupBy, Range having, Range orderBy);
};

// Declared ahead because nodeSource() and sourceText() call each other.
QString sourceText(const Seq &s, Range r);

// Number and Punct reach the default branch; wordText() returns their text unchanged because they
// are never bracketed.
QString nodeSource(const Node &n)
{
    switch (n.kind) {
    case Kind::String:
        return sqlString(n.text);
    case Kind::Group:
        return u'(' + sourceText(n.items, {0, int(n.items.size())}) + u')';
    default:
        return wordText(n);
    }
}

// The tokens of a range as the statement wrote them (blanks normalised), for messages and comparison.
QString sourceText(const Seq &s, Range r)
{
    // Spacing is always produced by Out, so two ranges written with different blanks give the same
    // text. checkGrouping() relies on this when comparing terms.
    Out out;
    for (int i = r.b; i < r.e; ++i) {
        if (s[i].kind == Kind::Group && i > r.b && s[i - 1].kind == Kind::Word)
            out.add(u'(' + sourceText(s[i].items, {0, int(s[i].items.size())}) + u')'); // call: no blank
        else
            out.add(nodeSource(s[i]));
    }
    return out.text();
}

// Lower-casing makes "T.Col" match "t.col". String literals are lower-cased too, but only for
// comparison.
QString canonical(const Seq &s, Range r)
{
    return sourceText(s, r).toLower();
}

// For example "select a from t set rowcount 0" is two statements. Statements inside parentheses
// are not seen here, because they are inside Groups.
QString Rewriter::batch(const Seq &s)
{
    // A batch is a run of statements without separators: a top-level "select" (not after "union")
    // or "set" starts the next one.
    std::vector<Range> statements;
    int start = 0;
    const int n = int(s.size());
    for (int i = 0; i < n; ++i) {
        // A select right after "union" or "union all" continues the compound statement instead of
        // starting a new one.
        const bool selectStarts =
            isWord(s[i], "select") && !(i > 0 && (isWord(s[i - 1], "union") || isWord(s[i - 1], "all")));
        // The i > start test keeps a leading select, or one right after ';', from producing an
        // empty statement.
        if ((selectStarts || isWord(s[i], "set")) && i > start) {
            statements.push_back({start, i});
            start = i;
        } else if (isPunct(s[i], ";")) {
            if (i > start)
                statements.push_back({start, i});
            start = i + 1;
        }
    }
    if (n > start)
        statements.push_back({start, n});

    QString result;
    bool haveSelect = false;
    for (const Range &st : statements) {
        const Node &first = s[st.b];
        // Only the first select is rewritten. Later selects set nothing new and are passed over
        // without being checked.
        if (isWord(first, "select")) {
            // Later selects would be later results: the result set reads the first one only.
            if (!haveSelect)
                result = select(s, st);
            haveSelect = true;
        } else if (isWord(first, "set") && st.e - st.b >= 2) {
            const QString option = s[st.b + 1].text.toLower();
            if (option == QLatin1String("rowcount")) {
                // "set rowcount" without a value gives an empty text, which is not "0", so it
                // fails when it comes before the select.
                const QString value = st.e - st.b >= 3 ? s[st.b + 2].text : QString();
                if (!haveSelect && value != QLatin1String("0"))
                    fail(notKept(QStringLiteral("select 之前的 \"set rowcount %1\" 会截断 select 的结果。")
                                     .arg(value)));
                // After the select it only limits statements that follow, and none does.
            } else if (option != QLatin1String("nocount") && option != QLatin1String("textsize")) {
                // set nocount and set textsize are accepted and produce no SQL; every other option
                // fails.
                fail(notKept(QStringLiteral("不支持的设置 \"%1\"。").arg(sourceText(s, st))));
            }
        } else {
            fail(notKept(QStringLiteral("只支持 select 语句, 不支持 \"%1\"。").arg(sourceText(s, st))));
        }
    }
    // A batch made only of set statements fails here.
    if (!haveSelect)
        fail(QStringLiteral("SQL 文本中没有 select 语句"));
    return result;
}

// Splits at top-level "union" only; unions inside a subquery are handled when expr() calls
// select() for that Group. Each arm goes through simpleSelect(), so "select a from t union all
// select b from u" becomes "SELECT a FROM t UNION ALL SELECT b FROM u".
QString Rewriter::select(const Seq &s, Range r)
{
    Out out;
    int start = r.b;
    for (int i = r.b; i < r.e; ++i) {
        if (isWord(s[i], "union")) {
            out.add(simpleSelect(s, {start, i}));
            if (i + 1 < r.e && isWord(s[i + 1], "all")) {
                out.add(QStringLiteral("UNION ALL"));
                ++i;
            } else {
                out.add(QStringLiteral("UNION"));
            }
            start = i + 1;
        }
    }
    out.add(simpleSelect(s, {start, r.e}));
    return out.text();
}

// "top" is recognised only when a Number follows it, and becomes a LIMIT appended after every
// clause. DISTINCT or ALL is kept as given, in upper case.
QString Rewriter::simpleSelect(const Seq &s, Range r)
{
    if (r.empty() || !isWord(s[r.b], "select"))
        fail(QStringLiteral("SQL 语句不完整: 缺少 select"));
    int i = r.b + 1;
    QString quantifier;
    if (i < r.e && (isWord(s[i], "distinct") || isWord(s[i], "all")))
        quantifier = s[i++].text;
    QString limit;
    if (i + 1 < r.e && isWord(s[i], "top") && s[i + 1].kind == Kind::Number) {
        limit = s[i + 1].text;
        i += 2;
    }

    // Clause boundaries at this level; an absent clause keeps an empty range.
    Range list{i, r.e}, from{r.e, r.e}, where{r.e, r.e}, groupBy{r.e, r.e}, having{r.e, r.e},
        orderBy{r.e, r.e};
    bool hasFrom = false, hasWhere = false, hasGroupBy = false, hasHaving = false, hasOrderBy = false;
    Range *open = &list;
    // Each clause keyword closes the range open so far and opens its own range up to r.e. Keywords
    // inside Groups are invisible here. The output writes the clauses in a fixed order, whatever
    // order the input used.
    for (int j = i; j < r.e; ++j) {
        const Node &n = s[j];
        Range *next = nullptr;
        int skip = 1;
        if (isWord(n, "from")) {
            next = &from;
            hasFrom = true;
        } else if (isWord(n, "where")) {
            next = &where;
            hasWhere = true;
        } else if (isWord(n, "having")) {
            next = &having;
            hasHaving = true;
        } else if ((isWord(n, "group") || isWord(n, "order")) && j + 1 < r.e && isWord(s[j + 1], "by")) {
            const bool group = isWord(n, "group");
            next = group ? &groupBy : &orderBy;
            (group ? hasGroupBy : hasOrderBy) = true;
            skip = 2;
        } else if (isWord(n, "into")) {
            fail(notKept(QStringLiteral("不支持 select into。")));
        } else if (isWord(n, "compute")) {
            fail(notKept(QStringLiteral("不支持 compute 子句。")));
        }
        if (next) {
            open->e = j;
            next->b = j + skip;
            next->e = r.e;
            open = next;
            // Together with the loop's ++j, this steps over the "by" of "group by" and "order by".
            j += skip - 1;
        }
    }

    // Three alias forms are recognised: "total = sum(x)", "sum(x) as total" and "sum(x) total".
    // canEndExpr stops "- x" or "a . b" from being read as an expression followed by an alias.
    std::vector<Range> items = splitTopLevel(s, list);
    std::vector<Range> itemExprs;
    QStringList aliases;
    Out selectList;
    for (const Range &item : items) {
        if (item.empty())
            fail(QStringLiteral("SQL 语句的选择列表中有空项"));
        Range e = item;
        QString alias;
        bool hasAlias = false;
        const int len = item.e - item.b;
        auto canEndExpr = [](const Node &n) {
            return isName(n) || isWord(n, "end") || isWord(n, "null") || n.kind == Kind::Number ||
                   n.kind == Kind::String || n.kind == Kind::Group;
        };
        // In the select list a leading "name =" is always read as an alias, never as a comparison.
        if (len >= 3 && (isName(s[item.b]) || s[item.b].kind == Kind::String) &&
            isPunct(s[item.b + 1], "=")) {
            // The server's "alias = expression" form.
            alias = s[item.b].text;
            e = {item.b + 2, item.e};
            hasAlias = true;
        } else if (len >= 3 && isWord(s[item.e - 2], "as") &&
                   (isName(s[item.e - 1]) || s[item.e - 1].kind == Kind::String)) {
            alias = s[item.e - 1].text;
            e = {item.b, item.e - 2};
            hasAlias = true;
        } else if (len >= 2 && (isName(s[item.e - 1]) || s[item.e - 1].kind == Kind::String) &&
                   canEndExpr(s[item.e - 2])) {
            alias = s[item.e - 1].text;
            e = {item.b, item.e - 1};
            hasAlias = true;
        }
        // itemExprs keep each expression without its alias, for the grouping check and for
        // matching order-by terms.
        itemExprs.push_back(e);
        aliases << alias;
        QString text = expr(s, e);
        if (hasAlias)
            text += QStringLiteral(" AS ") + quotedName(alias);
        // Every item but the first gets a ", " prefix, which Out keeps tight against the previous
        // item.
        selectList.add((selectList.text().isEmpty() ? QString() : QStringLiteral(", ")) + text);
    }

    // The check runs before any output, so a rejected statement throws without returning partial
    // SQL.
    checkGrouping(s, items, itemExprs, aliases, groupBy, having, orderBy);

    Out out;
    out.add(QStringLiteral("SELECT"));
    if (!quantifier.isEmpty())
        out.add(quantifier.toUpper());
    out.add(selectList.text());
    // A clause keyword with nothing after it fails; for example "select a from" fails on FROM.
    auto clause = [&](bool present, const char *keyword, Range range) {
        if (!present)
            return;
        if (range.empty())
            fail(QStringLiteral("SQL 语句的 %1 子句是空的").arg(QString::fromLatin1(keyword).toLower()));
        out.add(QLatin1String(keyword)).add(expr(s, range));
    };
    clause(hasFrom, "FROM", from);
    clause(hasWhere, "WHERE", where);
    clause(hasGroupBy, "GROUP BY", groupBy);
    clause(hasHaving, "HAVING", having);
    clause(hasOrderBy, "ORDER BY", orderBy);
    // SQLite requires LIMIT after ORDER BY, and it is added last.
    if (!limit.isEmpty())
        out.add(QStringLiteral("LIMIT")).add(limit);
    return out.text();
}

// text keeps the reference as written, for error messages; qualifier and name are lower-cased, for
// matching.
struct Ref {
    QString qualifier; // lower case, may be empty
    QString name;      // lower case
    QString text;      // as written
};

// Collects column-like references from a range. It skips subqueries, the arguments of aggregates,
// the first argument of date-part and convert functions, type names after "as" and function names.
// For example "isnull(t.x, 0) + y" gives t.x and y. "t.*" gives a reference named "*".
void collectRefs(const Seq &s, Range r, std::vector<Ref> &refs)
{
    for (int i = r.b; i < r.e; ++i) {
        const Node &n = s[i];
        if (n.kind == Kind::Group) {
            if (!startsWithSelect(n.items)) // a subquery answers for itself
                collectRefs(n.items, {0, int(n.items.size())}, refs);
            continue;
        }
        if (!isName(n))
            continue;
        if (i > r.b && isWord(s[i - 1], "as")) // a type in cast(x as type)
            continue;
        if (i + 1 < r.e && s[i + 1].kind == Kind::Group) {
            const Seq &args = s[i + 1].items;
            if (!isAggregate(n.text)) {
                std::vector<Range> parts = splitTopLevel(args, {0, int(args.size())});
                const size_t first = firstArgumentIsNoColumn(n.text) ? 1 : 0;
                for (size_t k = first; k < parts.size(); ++k)
                    collectRefs(args, parts[k], refs);
            }
            // Steps over the argument Group, which has already been handled or deliberately
            // skipped.
            ++i;
            continue;
        }
        if (i + 2 < r.e && isPunct(s[i + 1], ".") && (isName(s[i + 2]) || isPunct(s[i + 2], "*"))) {
            refs.push_back({n.text.toLower(), s[i + 2].text.toLower(), n.text + u'.' + s[i + 2].text});
            i += 2;
            continue;
        }
        refs.push_back({QString(), n.text.toLower(), n.text});
    }
}

// Only aggregates outside subqueries count. The word may also be bracketed, because isAggregate()
// checks only its text.
bool containsAggregate(const Seq &s, Range r)
{
    for (int i = r.b; i < r.e; ++i) {
        const Node &n = s[i];
        if (n.kind == Kind::Word && i + 1 < r.e && s[i + 1].kind == Kind::Group && isAggregate(n.text))
            return true;
        if (n.kind == Kind::Group && !startsWithSelect(n.items) &&
            containsAggregate(n.items, {0, int(n.items.size())}))
            return true;
    }
    return false;
}

// Rejects grouping that Sybase answers with one row for each qualifying row while SQLite would
// not. Every column in the select list, in having, and in order-by terms that are not select items
// must appear in group by or sit inside an aggregate.
void Rewriter::checkGrouping(const Seq &s, const std::vector<Range> &items,
                             const std::vector<Range> &itemExprs, const QStringList &aliases, Range groupBy,
                             Range having, Range orderBy)
{
    // When nothing is grouped and nothing is aggregated there are no rules to keep. "select
    // count(*), a from t" is still checked, and a is rejected because the group-by list is empty.
    const bool grouped = groupBy.b < groupBy.e;
    bool aggregated = containsAggregate(s, having);
    for (const Range &e : itemExprs)
        aggregated = aggregated || containsAggregate(s, e);
    if (!grouped && !aggregated)
        return;

    QStringList groupTexts;
    std::vector<Ref> groupColumns;
    // groupTexts holds every group-by term, so an item equal to an expression term passes whole.
    // groupColumns takes only plain column terms.
    if (grouped) {
        for (const Range &g : splitTopLevel(s, groupBy)) {
            groupTexts << canonical(s, g);
            if (std::optional<ColumnRef> c = plainColumn(s, g)) {
                std::vector<Ref> one;
                collectRefs(s, g, one);
                groupColumns.insert(groupColumns.end(), one.begin(), one.end());
            }
        }
    }
    // Names must be equal; qualifiers must be equal only when both are given. "group by t.a"
    // therefore accepts a and t.a but not u.a.
    auto isGrouped = [&groupColumns](const Ref &ref) {
        for (const Ref &g : groupColumns) {
            if (g.name == ref.name &&
                (g.qualifier.isEmpty() || ref.qualifier.isEmpty() || g.qualifier == ref.qualifier))
                return true;
        }
        return false;
    };
    auto reject = [&](const QString &where, const QString &what) {
        fail(notKept(QStringLiteral("%1中的 %2 既不在 group by 中, 也不在聚合函数中"
                                    " (Sybase 的扩展 group by 会为每个符合条件的行各返回一行)。"
                                    "请把它加入 group by 或放进聚合函数。")
                         .arg(where, what)));
    };
    // With "group by a", the item "a + b" does not match "a" as a whole, so its references are
    // checked, and b fails with "a + b" in the message. A lone "*" always fails, and so does any
    // "x.*". An item holding only literals and aggregates passes.
    auto checkRange = [&](const Seq &seq, Range r, const QString &where, const QString &what) {
        if (groupTexts.contains(canonical(seq, r)))
            return;
        if (r.e - r.b == 1 && isPunct(seq[r.b], "*"))
            reject(where, QStringLiteral("*"));
        std::vector<Ref> refs;
        collectRefs(seq, r, refs);
        for (const Ref &ref : refs) {
            if (ref.name == QLatin1String("*") || !isGrouped(ref))
                reject(where, what.isEmpty() ? ref.text : what);
        }
    };

    for (size_t k = 0; k < items.size(); ++k)
        checkRange(s, itemExprs[k], QStringLiteral("选择列表"), sourceText(s, items[k]));
    if (having.b < having.e)
        checkRange(s, having, QStringLiteral("having 子句"), QString());
    if (orderBy.b < orderBy.e) {
        // asc/desc is dropped first. A column position, a select-list alias, or a term equal to a
        // select item (already checked) is let through.
        for (Range term : splitTopLevel(s, orderBy)) {
            if (term.e - term.b >= 2 && (isWord(s[term.e - 1], "asc") || isWord(s[term.e - 1], "desc")))
                --term.e;
            if (term.e - term.b == 1 && s[term.b].kind == Kind::Number)
                continue;
            if (term.e - term.b == 1 && s[term.b].kind == Kind::Word &&
                aliases.contains(s[term.b].text, Qt::CaseInsensitive))
                continue;
            bool sameAsItem = false;
            for (const Range &e : itemExprs)
                sameAsItem = sameAsItem || canonical(s, e) == canonical(s, term);
            if (!sameAsItem)
                checkRange(s, term, QStringLiteral("order by"), sourceText(s, term));
        }
    }
}

// The first pass marks string tokens that are compared with a date-time column; the second pass
// outputs the range. dateLiteral is indexed by position in s, not in r.
QString Rewriter::expr(const Seq &s, Range r)
{
    // Quoted texts compared with a date-time column are read as date-times: written in the stored
    // form, text comparison then orders them as the server orders date-times.
    std::vector<bool> dateLiteral(s.size(), false);
    for (int i = r.b; i < r.e; ++i) {
        if (isComparison(s[i])) {
            if (i + 1 < r.e && s[i + 1].kind == Kind::String) {
                // Only a plain name right before the operator counts. "f(x) = '...'" ends in a
                // Group, so its string is left unchanged.
                if (std::optional<QString> c = columnEndingAt(s, r.b, i - 1); c && isDateTimeColumn(*c))
                    dateLiteral[i + 1] = true;
            }
            // The literal is on the left and a column, possibly qualified, is on the right.
            if (i - 1 >= r.b && s[i - 1].kind == Kind::String && i + 1 < r.e && isName(s[i + 1])) {
                int last = i + 1;
                if (last + 2 < r.e && isPunct(s[last + 1], ".") && isName(s[last + 2]))
                    last += 2;
                if (isDateTimeColumn(s[last].text))
                    dateLiteral[i - 1] = true;
            }
        } else if (isWord(s[i], "between")) {
            // "not between" is handled by looking one token further back for the column.
            const int left = (i - 1 >= r.b && isWord(s[i - 1], "not")) ? i - 2 : i - 1;
            std::optional<QString> c = columnEndingAt(s, r.b, left);
            if (c && isDateTimeColumn(*c)) {
                if (i + 1 < r.e && s[i + 1].kind == Kind::String)
                    dateLiteral[i + 1] = true;
                // The second bound is marked only when the first bound is a single string token.
                if (i + 3 < r.e && isWord(s[i + 2], "and") && s[i + 3].kind == Kind::String)
                    dateLiteral[i + 3] = true;
            }
        }
    }

    Out out;
    for (int i = r.b; i < r.e; ++i) {
        const Node &n = s[i];
        switch (n.kind) {
        case Kind::Word:
            // A non-keyword word followed by a Group is a function call. After a keyword such as
            // "in" or "exists", the Group is output as a subquery or a list on the next iteration.
            if (i + 1 < r.e && s[i + 1].kind == Kind::Group && !isKeyword(n)) {
                out.add(call(n.text, s[i + 1].items));
                ++i;
            } else {
                out.add(wordText(n));
            }
            break;
        case Kind::Group:
            if (startsWithSelect(n.items))
                out.add(u'(' + select(n.items, {0, int(n.items.size())}) + u')');
            else
                out.add(u'(' + expr(n.items, {0, int(n.items.size())}) + u')');
            break;
        case Kind::String:
            // A text that does not parse as a date-time is output unchanged.
            if (dateLiteral[i]) {
                const std::optional<QString> c = canonicalDateTime(n.text);
                out.add(sqlString(c ? *c : n.text));
            } else {
                out.add(sqlString(n.text));
            }
            break;
        case Kind::Punct:
            if (n.text == QLatin1String("!<"))
                out.add(QStringLiteral(">="));
            else if (n.text == QLatin1String("!>"))
                out.add(QStringLiteral("<="));
            else
                out.add(n.text);
            break;
        case Kind::Number:
            out.add(n.text);
            break;
        }
    }
    return out.text();
}

// "f()" gives no parts, so it passes arity(0). arg() rewrites one argument only when it is needed.
QString Rewriter::call(const QString &name, const Seq &args)
{
    const QString lower = name.toLower();
    const Range all{0, int(args.size())};
    std::vector<Range> parts = args.empty() ? std::vector<Range>{} : splitTopLevel(args, all);
    auto arity = [&](size_t count) {
        if (parts.size() != count)
            fail(QStringLiteral("函数 %1 需要 %2 个参数, 语句给了 %3 个")
                     .arg(name)
                     .arg(count)
                     .arg(parts.size()));
    };
    auto arg = [&](size_t k) { return expr(args, parts[k]); };

    // A first argument that is not a plain column becomes coalesce. A column becomes a two-arm
    // subquery: each arm has no FROM and yields at most one row, and exactly one arm's WHERE
    // holds.
    if (lower == QLatin1String("isnull")) {
        arity(2);
        const std::optional<ColumnRef> column = plainColumn(args, parts[0]);
        if (!column)
            return QStringLiteral("coalesce(%1, %2)").arg(arg(0), arg(1));
        QString replacement = arg(1);
        if (isDateTimeColumn(column->name) && parts[1].e - parts[1].b == 1 &&
            args[parts[1].b].kind == Kind::String) {
            // The result takes the column's type: an empty text becomes the server's zero date.
            const QString value = args[parts[1].b].text;
            // For a date-time column, a blank replacement text becomes the server's zero date, a
            // parsable text is canonicalised, and any other text fails.
            if (value.trimmed().isEmpty()) {
                replacement = QStringLiteral("'1900-01-01 00:00:00'");
            } else if (std::optional<QString> c = canonicalDateTime(value)) {
                replacement = sqlString(*c);
            } else {
                fail(QStringLiteral("IsNull(%1, '%2'): '%2' 不能转换为日期时间").arg(column->text, value));
            }
        }
        // A one-column subquery over the column itself keeps its declared type, so the driver still
        // reports a date-time (or a number) as the server does for IsNull; coalesce would not.
        return QStringLiteral("(SELECT %1 WHERE %2 IS NULL UNION ALL SELECT %2 WHERE %2 IS NOT NULL)")
            .arg(replacement, column->text);
    }
    // substring maps to substr with the same start and length arguments.
    if (lower == QLatin1String("substring")) {
        arity(3);
        return QStringLiteral("substr(%1, %2, %3)").arg(arg(0), arg(1), arg(2));
    }
    // For example month(x) becomes CAST(strftime('%m', x) AS INTEGER).
    if (lower == QLatin1String("month") || lower == QLatin1String("year") || lower == QLatin1String("day")) {
        arity(1);
        const QString format = lower == QLatin1String("month")  ? QStringLiteral("%m")
                               : lower == QLatin1String("year") ? QStringLiteral("%Y")
                                                                : QStringLiteral("%d");
        return QStringLiteral("CAST(strftime('%1', %2) AS INTEGER)").arg(format, arg(0));
    }
    if (lower == QLatin1String("datepart")) {
        arity(2);
        return datepart(args, parts);
    }
    // convert() checks its own argument count, with its own messages.
    if (lower == QLatin1String("convert"))
        return convert(args, parts);
    // A NULL that is an expression rather than the literal is covered by coalesce, so it also
    // removes every occurrence.
    if (lower == QLatin1String("str_replace")) {
        arity(3);
        // A NULL replacement removes every occurrence.
        if (parts[2].e - parts[2].b == 1 && isWord(args[parts[2].b], "null"))
            return QStringLiteral("replace(%1, %2, '')").arg(arg(0), arg(1));
        return QStringLiteral("replace(%1, %2, coalesce(%3, ''))").arg(arg(0), arg(1), arg(2));
    }
    if (lower == QLatin1String("len") || lower == QLatin1String("char_length")) {
        arity(1);
        return QStringLiteral("length(%1)").arg(arg(0));
    }
    // Local time to the second, in the same form that canonicalDateTime() produces when there are
    // no milliseconds.
    if (lower == QLatin1String("getdate")) {
        arity(0);
        return QStringLiteral("strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime')");
    }
    // Any other function is output under its name as written, with its arguments rewritten as one
    // expression; Out keeps the commas tight.
    return name + u'(' + expr(args, all) + u')';
}

// The part must be a single word, matched in any case and under its usual abbreviations.
QString Rewriter::datepart(const Seq &args, const std::vector<Range> &parts)
{
    const Range p = parts[0];
    if (p.e - p.b != 1 || args[p.b].kind != Kind::Word)
        fail(QStringLiteral("datepart 的第一个参数必须是日期部分的名称"));
    const QString part = args[p.b].text.toLower();
    const QString value = expr(args, parts[1]);
    auto field = [&value](const char *format) {
        return QStringLiteral("CAST(strftime('%1', %2) AS INTEGER)").arg(QLatin1String(format), value);
    };
    // %w gives 0 for Sunday, so adding 1 gives 1 to 7 starting on Sunday.
    if (part == QLatin1String("weekday") || part == QLatin1String("dw"))
        // 1 is Sunday, the first day of the week of an English-language server.
        return QStringLiteral("(%1 + 1)").arg(field("%w"));
    if (part == QLatin1String("hour") || part == QLatin1String("hh"))
        return field("%H");
    if (part == QLatin1String("minute") || part == QLatin1String("mi") || part == QLatin1String("n"))
        return field("%M");
    if (part == QLatin1String("second") || part == QLatin1String("ss") || part == QLatin1String("s"))
        return field("%S");
    if (part == QLatin1String("year") || part == QLatin1String("yy") || part == QLatin1String("yyyy"))
        return field("%Y");
    if (part == QLatin1String("month") || part == QLatin1String("mm") || part == QLatin1String("m"))
        return field("%m");
    if (part == QLatin1String("day") || part == QLatin1String("dd") || part == QLatin1String("d"))
        return field("%d");
    if (part == QLatin1String("dayofyear") || part == QLatin1String("dy") || part == QLatin1String("y"))
        return field("%j");
    // Integer division maps months to quarters: month 1 gives (1+2)/3 = 1, month 4 gives 2, month
    // 12 gives 14/3 = 4.
    if (part == QLatin1String("quarter") || part == QLatin1String("qq") || part == QLatin1String("q"))
        return QStringLiteral("((%1 + 2) / 3)").arg(field("%m"));
    fail(QStringLiteral("datepart 的日期部分 \"%1\" 在 SQLite 演示数据库上不受支持").arg(args[p.b].text));
}

// A third (style) argument is refused. The type is a word, optionally followed by a length group:
// varchar(5) gives length 5, while a plain varchar, or an empty group, keeps 30.
QString Rewriter::convert(const Seq &args, const std::vector<Range> &parts)
{
    if (parts.size() == 3)
        fail(notKept(QStringLiteral("convert 的样式参数不受支持。")));
    if (parts.size() != 2)
        fail(QStringLiteral("函数 convert 需要 2 个参数"));
    const Range t = parts[0];
    if (t.empty() || args[t.b].kind != Kind::Word)
        fail(QStringLiteral("convert 的第一个参数必须是数据类型"));
    const QString type = args[t.b].text.toLower();
    int length = 30; // the server's length when none is given
    if (t.e - t.b == 2 && args[t.b + 1].kind == Kind::Group) {
        const Seq &g = args[t.b + 1].items;
        if (!g.empty() && g.front().kind == Kind::Number)
            length = g.front().text.toInt();
    } else if (t.e - t.b != 1) {
        fail(QStringLiteral("convert 的数据类型 \"%1\" 无法识别").arg(sourceText(args, t)));
    }
    const QString value = expr(args, parts[1]);
    static const QSet<QString> texts = {QStringLiteral("char"),    QStringLiteral("varchar"),
                                        QStringLiteral("nchar"),   QStringLiteral("nvarchar"),
                                        QStringLiteral("unichar"), QStringLiteral("univarchar")};
    static const QSet<QString> integers = {QStringLiteral("int"), QStringLiteral("integer"),
                                           QStringLiteral("smallint"), QStringLiteral("tinyint"),
                                           QStringLiteral("bigint")};
    static const QSet<QString> reals = {QStringLiteral("numeric"), QStringLiteral("decimal"),
                                        QStringLiteral("float"),   QStringLiteral("real"),
                                        QStringLiteral("money"),   QStringLiteral("double")};
    // For example convert(varchar(5), x) becomes substr(CAST(x AS TEXT), 1, 5).
    if (texts.contains(type)) // the server cuts a longer text to the declared length
        return QStringLiteral("substr(CAST(%1 AS TEXT), 1, %2)").arg(value).arg(length);
    if (integers.contains(type))
        return QStringLiteral("CAST(%1 AS INTEGER)").arg(value);
    if (reals.contains(type))
        return QStringLiteral("CAST(%1 AS REAL)").arg(value);
    // Any type outside the three sets, such as a date-time type, fails here.
    fail(notKept(QStringLiteral("convert 到 %1 不受支持。").arg(sourceText(args, t))));
}

} // namespace

// isDateTimeColumn() matches these names in any letter case.
QStringList SybaseToSqliteRewriter::dateTimeColumns()
{
    return {QStringLiteral("DateLoan"), QStringLiteral("DateRetu"), QStringLiteral("Expire")};
}

// Text holding only blanks or comments also gives an empty token list and fails. The result is the
// SQLite text of the batch's first select.
QString SybaseToSqliteRewriter::rewrite(const QString &sql)
{
    const Seq flat = tokenize(sql);
    if (flat.empty())
        fail(QStringLiteral("SQL 文本是空的"));
    size_t pos = 0;
    const Seq tree = buildTree(flat, pos, false);
    Rewriter rewriter;
    return rewriter.batch(tree);
}
