/*
 * Runs a small TDS 5.0 server on the loopback interface for tests, answering queries from a
 * read-only SQLite file. The constructor binds a free port and starts an accept thread, which
 * gives each connection its own thread and Session. A session reads the login, opens the database,
 * then loops over client messages, splitting each language batch into statements. Selects are
 * rewritten for SQLite, typed from declared or observed columns, and streamed as row tokens
 * through Reply packets. Logins, batches, cancels and injected failures live in State behind one
 * mutex that tests read through the accessors. The destructor shuts down every socket and joins
 * every thread.
 */
#include "tests/support/TdsTestServer.h"

#include "platform/Errors.h"
#include "platform/OdbcValueText.h"
#include "platform/SybaseToSqliteRewriter.h"

#include <QFile>
#include <QRegularExpression>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <iconv.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testsupport {

namespace {

// Packet types and tokens of TDS 5.0.
enum : quint8 {
    PacketLanguage = 0x01,
    PacketLogin = 0x02,
    PacketReply = 0x04,
    PacketCancel = 0x06,
    PacketNormal = 0x0F,
};
enum : quint8 {
    TokenLanguage = 0x21,
    TokenLogout = 0x71,
    TokenLoginAck = 0xAD,
    TokenCapability = 0xE2,
    TokenEnvChange = 0xE3,
    TokenEed = 0xE5,
    TokenRowFormat = 0xEE,
    TokenRow = 0xD1,
    TokenDone = 0xFD,
};
enum : quint16 { DoneMore = 0x01, DoneError = 0x02, DoneCount = 0x10, DoneAttention = 0x20 };

enum class Type { Int, SmallInt, TinyInt, BigInt, Numeric, Money, DateTime, SmallDateTime, Char, VarChar,
                  LongChar, UniVarChar, Bit, Float };

struct ColumnType {
    Type type = Type::VarChar;
    int length = 255; // bytes of char and varchar, characters of univarchar
    int precision = 18, scale = 0;
    bool nullable = true;
};

// Bytes of a numeric of each precision on the wire, the sign byte included.
int numericBytes(int precision)
{
    static const int bytes[] = {1,  2,  2,  3,  3,  4,  4,  4,  5,  5,  6,  6,  6,  7,  7,  8,  8,  9,  9,  9,
                                10, 10, 11, 11, 11, 12, 12, 13, 13, 14, 14, 14, 15, 15, 16, 16, 16, 17, 17};
    // Precisions outside 1 to 38 are clamped, so 0 is sized as 1 and 50 as 38.
    return bytes[std::clamp(precision, 1, 38)];
}

// iconv between UTF-8 (the database's texts) and the server's character set, one descriptor kept
// per direction and session: opening one per value would cost more than the rest of a row.
class Converter
{
public:
    // iconv_open returns (iconv_t)-1 for an unknown pair. The exception then leaves the Session
    // constructor inside serve(), which logs it and ends that connection.
    Converter(const char *to, const char *from) : m_cd(iconv_open(to, from))
    {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert to ") + to);
    }
    ~Converter() { iconv_close(m_cd); }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    QByteArray operator()(const QByteArray &in)
    {
        if (in.isEmpty())
            return in;
        // Pure ASCII passes through unchanged, since UTF-8 and CP936 share it, which skips iconv
        // for most values.
        bool ascii = true;
        for (const char c : in)
            ascii = ascii && (c & 0x80) == 0;
        if (ascii)
            return in;
        // Resets any shift state left by the previous value.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        // There is room for four output bytes per input byte, plus 16. Any error other than a bad
        // or incomplete sequence stops the conversion and keeps what was written so far.
        QByteArray out(in.size() * 4 + 16, '\0');
        char *inp = const_cast<char *>(in.constData());
        size_t inLeft = size_t(in.size());
        char *outp = out.data();
        size_t outLeft = size_t(out.size());
        while (inLeft > 0) {
            if (iconv(m_cd, &inp, &inLeft, &outp, &outLeft) != size_t(-1))
                continue;
            if (errno != EILSEQ && errno != EINVAL)
                break;
            ++inp; // what the character set cannot hold reads as "?"
            --inLeft;
            if (outLeft > 0) {
                *outp++ = '?';
                --outLeft;
            }
        }
        // Keeps only the bytes that were written.
        out.truncate(out.size() - qsizetype(outLeft));
        return out;
    }

private:
    iconv_t m_cd;
};

// Days from 1900-01-01 to the given civil date.
qint64 daysSince1900(int y, int m, int d)
{
    // Counts days to a fixed origin with years starting in March, so that a leap day falls last in
    // its year; each 400-year era holds 146097 days. Taking the difference makes 1900-01-01 day 0
    // and 1900-03-01 day 59.
    auto days = [](int y, int m, int d) {
        y -= m <= 2;
        const int era = (y >= 0 ? y : y - 399) / 400;
        const int yoe = y - era * 400;
        const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return qint64(era) * 146097 + doe;
    };
    return days(y, m, d) - days(1900, 1, 1);
}

// "yyyy-MM-dd[ hh:mm[:ss[.fff]]]" as days since 1900 and milliseconds since midnight.
bool parseDateTime(const QByteArray &t, qint64 &days, qint64 &ms)
{
    odbctext::Stamp stamp{};
    if (!odbctext::parseStampText(std::string_view(t.constData(), size_t(t.size())), stamp))
        return false;
    days = daysSince1900(stamp.year, stamp.month, stamp.day);
    // The fraction is divided by a million to give milliseconds. For example, 01:02:03 with
    // fraction 500000000 gives ((60+2)*60+3)*1000+500 = 3723500.
    ms = ((stamp.hour * 60LL + stamp.minute) * 60 + stamp.second) * 1000 + stamp.fraction / 1000000;
    return true;
}

// A decimal text ("12.5", "-3", "1e3") as an integer scaled by 10^scale, rounded half away from zero.
std::optional<__int128> scaledDecimal(const QByteArray &text, int scale)
{
    // Digits past the scale are dropped, and only the first of them decides rounding. "12.345" at
    // scale 2 collects 1234, rounds up on the 5 and gives 1235. "-3" at scale 2 pads to 300 and
    // returns -300.
    const QByteArray t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        negative = t[i++] == '-';
    __int128 value = 0;
    bool digits = false;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, digits = true)
        value = value * 10 + (t[i] - '0');
    int kept = 0;
    bool roundUp = false;
    if (i < t.size() && t[i] == '.') {
        for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, digits = true) {
            if (kept < scale)
                value = value * 10 + (t[i] - '0'), ++kept;
            else if (kept++ == scale)
                roundUp = t[i] >= '5';
        }
    }
    if (i != t.size() || !digits) {
        bool ok = false;
        const double v = t.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return std::nullopt;
        return scaledDecimal(QByteArray::number(v, 'f', scale + 1), scale);
    }
    for (; kept < scale; ++kept)
        value *= 10;
    // Rounding is applied to the magnitude before the sign, so "-12.345" also moves away from
    // zero, to -1235.
    if (roundUp)
        value += 1;
    return negative ? -value : value;
}

ColumnType declaredType(const QByteArray &declared, int bytesPerChar)
{
    // The type is chosen by the declaration's leading word, so "integer" counts as int. The first
    // number in parentheses is the length or precision, and the second is the scale. Any
    // declaration not matched below becomes varchar.
    const QString d = QString::fromLatin1(declared).trimmed().toLower();
    static const QRegularExpression args(QStringLiteral("\\(\\s*(\\d+)\\s*(?:,\\s*(\\d+)\\s*)?\\)"));
    const auto a = args.match(d);
    const int n = a.hasMatch() ? a.captured(1).toInt() : 0;
    ColumnType t;
    auto text = [&](Type type, int chars) {
        // Texts over 255 bytes go as the long character type, as a server with wide columns sends them.
        t.type = type == Type::VarChar && chars > 255 ? Type::LongChar : type;
        t.length = std::clamp(chars, 1, t.type == Type::LongChar ? 1 << 20 : 255);
        return t;
    };
    if (d.startsWith(QLatin1String("tinyint")))
        return t.type = Type::TinyInt, t;
    if (d.startsWith(QLatin1String("smallint")))
        return t.type = Type::SmallInt, t;
    if (d.startsWith(QLatin1String("bigint")))
        return t.type = Type::BigInt, t;
    if (d.startsWith(QLatin1String("int")))
        return t.type = Type::Int, t;
    if (d.startsWith(QLatin1String("numeric")) || d.startsWith(QLatin1String("decimal"))) {
        t.type = Type::Numeric;
        // numeric(10,2) gives precision 10 and scale 2; a bare numeric gives 18 and 0. The scale
        // is never kept above the precision.
        t.precision = n > 0 ? std::min(n, 38) : 18;
        t.scale = a.hasMatch() && !a.captured(2).isEmpty() ? std::min(a.captured(2).toInt(), t.precision) : 0;
        return t;
    }
    if (d.startsWith(QLatin1String("money")))
        return t.type = Type::Money, t;
    if (d.startsWith(QLatin1String("smalldatetime")))
        return t.type = Type::SmallDateTime, t;
    if (d.startsWith(QLatin1String("datetime")))
        return t.type = Type::DateTime, t;
    if (d.startsWith(QLatin1String("bit")))
        return t.type = Type::Bit, t;
    if (d.startsWith(QLatin1String("float")) || d.startsWith(QLatin1String("real")) ||
        d.startsWith(QLatin1String("double")))
        return t.type = Type::Float, t;
    if (d.startsWith(QLatin1String("univarchar")) || d.startsWith(QLatin1String("unichar"))) {
        t.type = Type::UniVarChar;
        // univarchar counts characters, capped at 127, and rowFormat sends twice that as its byte
        // length.
        t.length = std::clamp(n > 0 ? n : 255, 1, 127);
        return t;
    }
    if (d.startsWith(QLatin1String("char")) || d.startsWith(QLatin1String("nchar")))
        return text(Type::Char, (n > 0 ? n : 1) * (d.startsWith(QLatin1Char('n')) ? bytesPerChar : 1));
    // varchar, nvarchar (a national character takes up to bytesPerChar bytes), and anything else
    return text(Type::VarChar, (n > 0 ? n : 255) * (d.startsWith(QLatin1Char('n')) ? bytesPerChar : 1));
}

// Little-endian writer of one reply, sent in packets of the size the login asked for.
class Reply
{
public:
    // The payload is never below 504 bytes: the packet size is raised to at least 512, and 8 bytes
    // of each packet go to the header. A Reply built with fd -1 is only a buffer and is never
    // flushed.
    Reply(int fd, int packetSize) : m_fd(fd), m_payload(std::max(packetSize, 512) - 8) {}

    void u8(quint8 v) { m_buf.append(char(v)); }
    void u16(quint16 v)
    {
        u8(quint8(v));
        u8(quint8(v >> 8));
    }
    void u32(quint32 v)
    {
        u16(quint16(v));
        u16(quint16(v >> 16));
    }
    void bytes(const QByteArray &b) { m_buf.append(b); }
    // A length-prefixed (one byte) text.
    void text8(const QByteArray &b)
    {
        // Texts over 255 bytes are cut to 255, so the length byte always matches what follows.
        u8(quint8(std::min<qsizetype>(b.size(), 255)));
        m_buf.append(b.left(255));
    }
    qsizetype size() const { return m_buf.size(); }
    QByteArray &buffer() { return m_buf; }

    // Sends every full packet held; flush(true) sends the rest as the reply's last packet.
    bool flush(bool last)
    {
        qsizetype at = 0;
        // The loop sends while more than one payload is held. With last set, it also sends the
        // remainder, even an empty one, so every reply ends with a packet marked last. For
        // example, with a 504-byte payload and 1000 bytes held, flush(false) sends 504 and keeps
        // 496, while flush(true) sends both parts.
        while (m_buf.size() - at > m_payload || (last && at <= m_buf.size())) {
            const qsizetype n = std::min<qsizetype>(m_payload, m_buf.size() - at);
            const bool end = last && at + n == m_buf.size();
            // The length is big-endian and includes the header. The packet counter is a byte and
            // wraps after 255.
            char header[8] = {char(PacketReply), char(end ? 1 : 0), char((n + 8) >> 8), char((n + 8) & 0xFF),
                              0, 0, char(m_packetNo++), 0};
            if (!sendAll(header, 8) || !sendAll(m_buf.constData() + at, size_t(n)))
                return false;
            at += n;
            if (end)
                break;
        }
        // The unsent tail stays for the next flush.
        m_buf.remove(0, at);
        return true;
    }

private:
    bool sendAll(const char *data, size_t n)
    {
        while (n > 0) {
            // MSG_NOSIGNAL stops a closed client from raising SIGPIPE; the send fails instead, and
            // the caller ends the session.
            const ssize_t sent = ::send(m_fd, data, n, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            n -= size_t(sent);
        }
        return true;
    }

    int m_fd;
    qsizetype m_payload;
    QByteArray m_buf;
    quint8 m_packetNo = 1;
};

bool readExact(int fd, char *data, size_t n)
{
    while (n > 0) {
        const ssize_t got = ::recv(fd, data, n, 0);
        // recv returning 0 means the client closed, which ends the session like an error.
        if (got <= 0)
            return false;
        data += got;
        n -= size_t(got);
    }
    return true;
}

// One message of the client: its packets joined. False when the client went.
bool readMessage(int fd, quint8 &type, QByteArray &payload)
{
    payload.clear();
    for (;;) {
        unsigned char header[8];
        if (!readExact(fd, reinterpret_cast<char *>(header), 8))
            return false;
        // The length is big-endian and includes the 8-byte header; a smaller length cannot be
        // framed and ends the session. The type kept is the type of the last packet read. The low
        // bit of the status byte marks a message's last packet.
        const int length = (header[2] << 8) | header[3];
        if (length < 8)
            return false;
        type = header[0];
        QByteArray part(length - 8, '\0');
        if (!readExact(fd, part.data(), size_t(part.size())))
            return false;
        payload += part;
        if (header[1] & 1)
            return true;
    }
}

struct Statement {
    enum Kind { Select, SetRowCount, SetOther, Use, Other } kind = Other;
    QString text;
    qint64 value = 0;
};

// Splits a batch at each top-level select (not after union or all), set or use, and at ";",
// skipping quoted texts, comments and parenthesised parts.
std::vector<Statement> splitBatch(const QString &sql)
{
    // Each statement is a range of the original text. cut() records the text since the last cut
    // only when it holds more than whitespace.
    std::vector<std::pair<int, int>> ranges;
    int depth = 0, start = 0;
    QString previousWord;
    const int n = int(sql.size());
    auto cut = [&](int at) {
        if (!sql.mid(start, at - start).trimmed().isEmpty())
            ranges.emplace_back(start, at);
        start = at;
    };
    for (int i = 0; i < n;) {
        const QChar c = sql[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            int j = i + 1;
            // A doubled quote is an escape. In 'it''s' the scan steps over the pair and stops at
            // the last quote. An unclosed quote runs to the end of the text.
            while (j < n && !(sql[j] == c && !(j + 1 < n && sql[j + 1] == c)))
                j += sql[j] == c ? 2 : 1;
            i = j + 1;
        } else if (sql.mid(i, 2) == QLatin1String("--")) {
            while (i < n && sql[i] != QLatin1Char('\n'))
                ++i;
        } else if (sql.mid(i, 2) == QLatin1String("/*")) {
            const int end = int(sql.indexOf(QLatin1String("*/"), i + 2));
            // An unclosed comment runs to the end of the text.
            i = end < 0 ? n : end + 2;
        } else if (c == QLatin1Char('(')) {
            ++depth, ++i;
        } else if (c == QLatin1Char(')')) {
            --depth, ++i;
        } else if (c == QLatin1Char(';') && depth == 0) {
            cut(i);
            start = ++i;
        } else if (c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('@')) {
            int j = i;
            while (j < n && (sql[j].isLetterOrNumber() || sql[j] == QLatin1Char('_') || sql[j] == QLatin1Char('@')))
                ++j;
            const QString word = sql.mid(i, j - i).toLower();
            // A select after union or union all continues the same statement, so "select 1 union
            // all select 2" stays whole. Any character that is not a space or part of a word
            // clears previousWord.
            const bool opens = word == QLatin1String("set") || word == QLatin1String("use") ||
                               (word == QLatin1String("select") && previousWord != QLatin1String("union") &&
                                previousWord != QLatin1String("all"));
            // The check i > start stops a cut right where a statement already begins, so "set
            // rowcount 10 select * from t" splits into exactly two statements.
            if (depth == 0 && opens && i > start)
                cut(i);
            previousWord = word;
            i = j;
        } else {
            if (!c.isSpace())
                previousWord.clear();
            ++i;
        }
    }
    // The text after the last cut becomes the last statement.
    cut(n);
    std::vector<Statement> out;
    for (const auto &[b, e] : ranges) {
        Statement s;
        s.text = sql.mid(b, e - b).trimmed();
        // Only the first words decide the kind. "set rowcount 100" keeps 100 in value, and a word
        // that is not a number there reads as 0. Statements such as exec stay Other.
        const QStringList words = s.text.toLower().split(QRegularExpression(QStringLiteral("\\s+")));
        if (words.value(0) == QLatin1String("select")) {
            s.kind = Statement::Select;
        } else if (words.value(0) == QLatin1String("set") && words.value(1) == QLatin1String("rowcount")) {
            s.kind = Statement::SetRowCount;
            s.value = words.value(2).toLongLong();
        } else if (words.value(0) == QLatin1String("set")) {
            s.kind = Statement::SetOther;
        } else if (words.value(0) == QLatin1String("use")) {
            s.kind = Statement::Use;
        }
        out.push_back(s);
    }
    return out;
}

struct ServerError {
    int number;
    int severity;
    QString message;
};

} // namespace

// Shared by the acceptor, every session thread and the test's accessors. The fields after mutex
// are guarded by it; options, listenFd and port are set before any thread starts, and the atomics
// are read without the lock.
struct TdsTestServer::State {
    Options options;
    int listenFd = -1;
    int port = 0;
    std::thread acceptor;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    std::vector<std::thread> sessions;
    // Every accepted socket stays listed, so the destructor can shut each one down to wake its
    // session's recv, and close it only after joining.
    std::vector<int> sessionFds;
    Login lastLogin;
    int logins = 0;
    QStringList batches;
    int cancels = 0;
    QList<std::pair<QString, ServerError>> failures;
    std::atomic<int> slowRows{0};

    void acceptLoop();
    void serve(int fd);
};

namespace {

// The server side of one connection, run on its own thread. It owns the SQLite handle, the agreed
// packet size, the set rowcount and the converters, none of which are shared with other sessions.
class Session
{
public:
    Session(TdsTestServer::State &state, int fd) : m_state(state), m_fd(fd) {}
    ~Session()
    {
        if (m_db)
            sqlite3_close(m_db);
    }

    void run()
    {
        quint8 type = 0;
        QByteArray payload;
        {
            std::lock_guard lock(m_state.mutex);
            // The process number comes from the logins counted so far, failed ones included. The
            // first connection gets 10 and the next gets 11.
            m_spid = 10 + m_state.logins;
        }
        // The first message must be a login. Anything else, or a rejected login, ends the
        // connection.
        if (!readMessage(m_fd, type, payload) || type != PacketLogin || !login(payload))
            return;
        while (readMessage(m_fd, type, payload)) {
            if (type == PacketCancel) {
                // A cancel after the reply was complete: the client still waits for its acknowledgement.
                countCancel();
                Reply r(m_fd, m_packetSize);
                done(r, DoneAttention, 0);
                if (!r.flush(true))
                    return;
                continue;
            }
            // A logout token gets one last done token, and the session ends whatever the flush
            // returns.
            if (type == PacketNormal && !payload.isEmpty() && quint8(payload[0]) == TokenLogout) {
                Reply r(m_fd, m_packetSize);
                done(r, 0, 0);
                r.flush(true);
                return;
            }
            QString sql;
            // Anything but a language command gets error 2812, and the session goes on with the
            // next message.
            if (!languageText(type, payload, sql)) {
                Reply r(m_fd, m_packetSize);
                error(r, {2812, 16, QStringLiteral("测试服务器只支持语言命令")});
                done(r, DoneError, 0);
                if (!r.flush(true))
                    return;
                continue;
            }
            {
                // Each batch is recorded before it runs, so batches() also lists batches that
                // failed.
                std::lock_guard lock(m_state.mutex);
                m_state.batches << sql;
            }
            if (!batch(sql))
                return;
        }
    }

private:
    void countCancel()
    {
        std::lock_guard lock(m_state.mutex);
        ++m_state.cancels;
    }

    QByteArray toServer(const QString &text) { return toServer(text.toUtf8()); }
    // When the option charset is utf8, texts pass unchanged; otherwise they are converted to or
    // from CP936, whatever character set the login asked for.
    QByteArray toServer(const QByteArray &utf8) { return m_utf8 ? utf8 : m_toServer(utf8); }
    QString fromServer(const QByteArray &bytes) { return QString::fromUtf8(m_utf8 ? bytes : m_fromServer(bytes)); }

    // Reads a fixed login field whose used length is stored in the byte right after it. field(p,
    // 0, 30) takes p[30] bytes from p[0], a length above 30 is capped at 30, and a packet too
    // short for the field gives empty.
    static QByteArray field(const QByteArray &p, int at, int size)
    {
        if (p.size() < at + size + 1)
            return QByteArray();
        const int length = std::min(int(quint8(p[at + size])), size);
        return p.mid(at, length);
    }

    bool login(const QByteArray &p)
    {
        TdsTestServer::Login l;
        l.hostName = field(p, 0, 30);
        l.user = field(p, 31, 30);
        l.password = field(p, 62, 30);
        l.appName = field(p, 140, 30);
        l.serverName = field(p, 171, 30);
        // The remote passwords: a server name (empty), then the password whole, up to 253 bytes.
        if (p.size() > 458 && p[202] == 0) {
            const int length = quint8(p[203]);
            if (length <= 253 && length > 0)
                l.password = p.mid(204, length);
        }
        l.tdsVersion = p.mid(458, 4);
        l.library = field(p, 462, 10);
        l.language = field(p, 480, 30);
        l.charset = field(p, 525, 30);
        l.packetSize = field(p, 557, 6);
        // A packet size that is missing or not a number reads as 0 and is raised to 512.
        m_packetSize = std::clamp(l.packetSize.toInt(), 512, 65535);
        // A login is accepted only when the four version bytes, the user and the password all
        // match exactly. The details are stored for lastLogin() even when the login is rejected.
        l.accepted = l.tdsVersion == QByteArray("\x05\x00\x00\x00", 4) && l.user == m_state.options.user &&
                     l.password == m_state.options.password;
        {
            std::lock_guard lock(m_state.mutex);
            m_state.lastLogin = l;
            ++m_state.logins;
        }
        Reply r(m_fd, m_packetSize);
        // A rejected login still gets an error, then a login ack with a status other than the
        // accepted one, then a done token with the error flag.
        if (!l.accepted) {
            error(r, {4002, 14, QStringLiteral("Login failed.")});
            loginAck(r, 6);
            done(r, DoneError, 0);
            r.flush(true);
            return false;
        }
        // Each session opens the file read-only on its own handle. The busy timeout waits up to
        // ten seconds for a lock held elsewhere.
        if (sqlite3_open_v2(QFile::encodeName(m_state.options.databaseFile).constData(), &m_db,
                            SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            error(r, {4001, 14, QStringLiteral("无法打开数据库: ") + QString::fromUtf8(sqlite3_errmsg(m_db))});
            loginAck(r, 6);
            done(r, DoneError, 0);
            r.flush(true);
            return false;
        }
        sqlite3_busy_timeout(m_db, 10000);
        // As the server does: each change of the environment followed by its informational message.
        envChange(r, 1, "library", "master");
        error(r, {5701, 10, QStringLiteral("Changed database context to 'library'.")});
        envChange(r, 2, "us_english", "");
        error(r, {5703, 10, QStringLiteral("Changed language setting to 'us_english'.")});
        envChange(r, 3, m_state.options.charset, "");
        error(r, {5704, 10, QStringLiteral("Changed client character set setting to '%1'.")
                                .arg(QString::fromLatin1(m_state.options.charset))});
        loginAck(r, 5);
        done(r, 0, 0);
        return r.flush(true);
    }

    bool languageText(quint8 type, const QByteArray &p, QString &sql)
    {
        if (type == PacketLanguage) { // the old form: the text is the whole message
            sql = fromServer(p);
            return true;
        }
        if (type != PacketNormal || p.size() < 6 || quint8(p[0]) != TokenLanguage)
            return false;
        // The token's length is little-endian and counts one status byte before the text. A length
        // of 9 therefore means 8 bytes of text starting at offset 6.
        const quint32 length = quint8(p[1]) | quint8(p[2]) << 8 | quint8(p[3]) << 16 | quint32(quint8(p[4])) << 24;
        if (length < 1 || qsizetype(length) > p.size() - 5)
            return false;
        sql = fromServer(p.mid(6, length - 1));
        return true;
    }

    void envChange(Reply &r, quint8 type, const QByteArray &newValue, const QByteArray &oldValue)
    {
        r.u8(TokenEnvChange);
        // The length covers the type byte and the two text-length bytes, plus both texts.
        r.u16(quint16(3 + newValue.size() + oldValue.size()));
        r.u8(type);
        r.text8(newValue);
        r.text8(oldValue);
    }

    void loginAck(Reply &r, quint8 status)
    {
        const QByteArray product = "Adaptive Server Enterprise";
        r.u8(TokenLoginAck);
        // The length covers the status, four version bytes, the name with its length byte, and
        // four more bytes.
        r.u16(quint16(1 + 4 + 1 + product.size() + 4));
        r.u8(status);
        r.bytes(QByteArray("\x05\x00\x00\x00", 4));
        r.text8(product);
        r.bytes(QByteArray("\x0f\x07\x00\x00", 4));
    }

    void done(Reply &r, quint16 status, qint64 count)
    {
        // A done token holds a status, a zero transaction state and a count, which the client
        // reads as a row count when DoneCount is set.
        r.u8(TokenDone);
        r.u16(status);
        r.u16(0);
        r.u32(quint32(count));
    }

    void error(Reply &r, const ServerError &e)
    {
        const QByteArray message = toServer(e.message);
        const QByteArray sqlState = "ZZZZZ";
        const QByteArray server = "KOVTEST";
        r.u8(TokenEed);
        // The length is the sum of every field written below it.
        r.u16(quint16(4 + 1 + 1 + 1 + sqlState.size() + 1 + 2 + 2 + message.size() + 1 + server.size() + 1 + 2));
        r.u32(quint32(e.number));
        r.u8(1);                    // state
        r.u8(quint8(e.severity));   // class
        r.text8(sqlState);
        r.u8(0);                    // no parameters follow
        r.u16(0);                   // transaction state
        r.u16(quint16(message.size()));
        r.bytes(message);
        r.text8(server);
        r.u8(0);                    // procedure
        r.u16(1);                   // line
    }

    std::optional<ServerError> injectedFailure(const QString &statement) const
    {
        // Needles are tried in the order tests added them, ignoring case, and the first one
        // contained in the statement wins.
        std::lock_guard lock(m_state.mutex);
        for (const auto &[needle, e] : m_state.failures) {
            if (statement.contains(needle, Qt::CaseInsensitive))
                return e;
        }
        return std::nullopt;
    }

    // Runs a batch; false when the client went.
    bool batch(const QString &sql)
    {
        // All statements share one reply. Each ends with a done token that carries DoneMore,
        // except the last, and full packets go out between statements. An injected failure or a
        // failed select ends the batch there, leaving the remaining statements unrun.
        Reply r(m_fd, m_packetSize);
        const std::vector<Statement> statements = splitBatch(sql);
        // An empty or whitespace-only batch still gets one done token.
        if (statements.empty()) {
            done(r, 0, 0);
            return r.flush(true);
        }
        for (size_t i = 0; i < statements.size(); ++i) {
            const Statement &s = statements[i];
            const quint16 more = i + 1 < statements.size() ? DoneMore : 0;
            if (const auto failure = injectedFailure(s.text)) {
                error(r, *failure);
                done(r, DoneError, 0);
                return r.flush(true);
            }
            switch (s.kind) {
            case Statement::SetRowCount:
                // The rowcount holds for the session's later selects; 0 or a negative value means
                // no limit.
                m_rowCount = s.value;
                done(r, more, 0);
                break;
            case Statement::SetOther:
                done(r, more, 0);
                break;
            case Statement::Use: {
                // use only reports a change of database: the session keeps reading the same file,
                // and the old name sent is the literal "library".
                const QByteArray name = toServer(s.text.mid(3).trimmed().remove(QLatin1Char('[')).remove(QLatin1Char(']')));
                envChange(r, 1, name, "library");
                error(r, {5701, 10, QStringLiteral("Changed database context to '%1'.").arg(fromServer(name))});
                done(r, more, 0);
                break;
            }
            case Statement::Select:
            case Statement::Other: {
                // Other statements such as exec also go through select(), which rewrites and
                // prepares them the same way.
                const Outcome o = select(r, s.text, more);
                if (o == Outcome::Gone)
                    return false;
                if (o == Outcome::Stopped)
                    return r.flush(true);
                break;
            }
            }
            if (!r.flush(false))
                return false;
        }
        return r.flush(true);
    }

    enum class Outcome { Done, Stopped, Gone };

    // A cancel waiting on the socket, read without blocking.
    bool cancelArrived()
    {
        // A whole message is read once poll reports input. A client that has gone counts as a
        // cancel, so the select stops. A message that is not a cancel is read here and dropped.
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return false;
        quint8 type = 0;
        QByteArray payload;
        if (!readMessage(m_fd, type, payload))
            return true;
        return type == PacketCancel;
    }

    struct Cell {
        int kind = SQLITE_NULL;
        qint64 i = 0;
        double f = 0;
        QByteArray text; // UTF-8 as SQLite keeps it
    };

    static Cell cellOf(sqlite3_stmt *st, int c)
    {
        Cell cell;
        // The text form of every non-NULL value is kept as well, since typing and the conversions
        // in value() fall back on it.
        cell.kind = sqlite3_column_type(st, c);
        if (cell.kind == SQLITE_INTEGER)
            cell.i = sqlite3_column_int64(st, c);
        else if (cell.kind == SQLITE_FLOAT)
            cell.f = sqlite3_column_double(st, c);
        if (cell.kind != SQLITE_NULL)
            cell.text = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(st, c)),
                                   sqlite3_column_bytes(st, c));
        return cell;
    }

    // How the server types a computed column, from the values it holds.
    ColumnType inferredType(const std::vector<std::vector<Cell>> &rows, int c)
    {
        // Any text decides first. If every text parses as a timestamp the column is datetime;
        // otherwise it is varchar or long char, sized to the longest value in server bytes.
        // Without text, reals make numeric(38, s), where s is the most decimals shown at 15
        // significant digits, capped at 10; 2.5 and 0.125 give scale 3. Otherwise integers make
        // int, or bigint once a value leaves the 32-bit range. A column holding only NULLs becomes
        // int.
        bool anyReal = false, anyText = false, allStamps = true, big = false;
        int scale = 0, longest = 1;
        for (const auto &row : rows) {
            const Cell &cell = row[size_t(c)];
            if (cell.kind == SQLITE_INTEGER) {
                big = big || cell.i > INT32_MAX || cell.i < INT32_MIN;
            } else if (cell.kind == SQLITE_FLOAT) {
                anyReal = true;
                const QByteArray t = QByteArray::number(cell.f, 'g', 15);
                const qsizetype point = t.indexOf('.');
                if (point >= 0 && !t.contains('e'))
                    scale = std::max(scale, int(t.size() - point - 1));
            } else if (cell.kind != SQLITE_NULL) {
                anyText = true;
                qint64 d = 0, ms = 0;
                allStamps = allStamps && parseDateTime(cell.text, d, ms);
                longest = std::max<int>(longest, int(toServer(cell.text).size()));
            }
        }
        ColumnType t;
        if (anyText)
            t.type = allStamps ? Type::DateTime : longest > 255 ? Type::LongChar : Type::VarChar, t.length = longest;
        else if (anyReal)
            t.type = Type::Numeric, t.precision = 38, t.scale = std::min(scale, 10);
        else
            t.type = big ? Type::BigInt : Type::Int;
        return t;
    }

    void rowFormat(Reply &r, const QList<QByteArray> &names, const std::vector<ColumnType> &types)
    {
        // The body is built in a Reply that is never flushed, only so its size can prefix the
        // token.
        Reply body(-1, 0);
        body.u16(quint16(types.size()));
        for (size_t c = 0; c < types.size(); ++c) {
            const ColumnType &t = types[c];
            body.text8(names[qsizetype(c)]);
            // Bit is never marked nullable, so value() sends a NULL bit as 0.
            body.u8(t.type == Type::Bit || !t.nullable ? 0 : 0x20); // nullable
            body.u32(t.type == Type::UniVarChar ? 35 : 0);
            switch (t.type) {
            case Type::TinyInt:
            case Type::SmallInt:
            case Type::Int:
            case Type::BigInt:
                body.u8(0x26);
                body.u8(t.type == Type::TinyInt ? 1 : t.type == Type::SmallInt ? 2 : t.type == Type::Int ? 4 : 8);
                break;
            case Type::Numeric:
                body.u8(0x6C);
                body.u8(quint8(numericBytes(t.precision)));
                body.u8(quint8(t.precision));
                body.u8(quint8(t.scale));
                break;
            case Type::Money:
                body.u8(0x6E);
                body.u8(8);
                break;
            case Type::DateTime:
                body.u8(0x6F);
                body.u8(8);
                break;
            case Type::SmallDateTime:
                body.u8(0x6F);
                body.u8(4);
                break;
            case Type::Float:
                body.u8(0x6D);
                body.u8(8);
                break;
            case Type::Bit:
                body.u8(0x32);
                break;
            case Type::Char:
                body.u8(0x2F);
                body.u8(quint8(t.length));
                break;
            case Type::VarChar:
                body.u8(0x27);
                body.u8(quint8(t.length));
                break;
            case Type::LongChar:
                body.u8(0xAF);
                body.u32(quint32(t.length));
                break;
            case Type::UniVarChar:
                body.u8(0xE1);
                body.u32(quint32(t.length * 2));
                break;
            }
            body.u8(0); // no locale
        }
        r.u8(TokenRowFormat);
        r.u16(quint16(body.size()));
        r.bytes(body.buffer());
    }

    // One value in the row token, as the column's type sends it.
    void value(Reply &r, const ColumnType &t, const Cell &cell)
    {
        // Each value is length-prefixed, and a length of 0 sends NULL. A value that cannot be read
        // as the column's type is also sent as NULL, except for bit.
        const bool null = cell.kind == SQLITE_NULL;
        // Floats round to the nearest integer, and texts parse after trimming: " 42 " gives 42,
        // and "4.2" gives nullopt, which is sent as NULL.
        auto integer = [&cell]() -> std::optional<qint64> {
            if (cell.kind == SQLITE_INTEGER)
                return cell.i;
            if (cell.kind == SQLITE_FLOAT)
                return qint64(std::llround(cell.f));
            bool ok = false;
            const qint64 v = cell.text.trimmed().toLongLong(&ok);
            return ok ? std::optional<qint64>(v) : std::nullopt;
        };
        switch (t.type) {
        case Type::TinyInt:
        case Type::SmallInt:
        case Type::Int:
        case Type::BigInt: {
            const auto v = null ? std::nullopt : integer();
            const int width = t.type == Type::TinyInt ? 1 : t.type == Type::SmallInt ? 2 : t.type == Type::Int ? 4 : 8;
            if (!v) {
                r.u8(0);
                return;
            }
            r.u8(quint8(width));
            // Little-endian, cut to the width: 300 in a tinyint goes out as 44.
            for (int b = 0; b < width; ++b)
                r.u8(quint8(quint64(*v) >> (8 * b)));
            return;
        }
        case Type::Bit:
            r.u8(null ? 0 : integer().value_or(0) != 0);
            return;
        case Type::Numeric:
        case Type::Money: {
            const int scale = t.type == Type::Money ? 4 : t.scale;
            // Floats are first printed with two more digits than the scale, then rounded by
            // scaledDecimal. For example, 1.5 at scale 0 becomes "1.50" and is sent as 2.
            const QByteArray text = cell.kind == SQLITE_FLOAT ? QByteArray::number(cell.f, 'f', scale + 2) : cell.text;
            const auto v = null ? std::nullopt : scaledDecimal(text, scale);
            if (!v) {
                r.u8(0);
                return;
            }
            if (t.type == Type::Money) {
                // Money is the value in ten-thousandths as a 64-bit integer, so 1.5 is 15000. The
                // high 32 bits go first, each half little-endian.
                const auto m = qint64(*v);
                r.u8(8);
                r.u32(quint32(quint64(m) >> 32));
                r.u32(quint32(quint64(m)));
                return;
            }
            const int bytes = numericBytes(t.precision);
            r.u8(quint8(bytes));
            // A sign byte of 1 for negative values, then the magnitude big-endian in the remaining
            // bytes of the precision's size.
            r.u8(*v < 0 ? 1 : 0);
            unsigned __int128 magnitude = *v < 0 ? -(unsigned __int128)*v : (unsigned __int128)*v;
            for (int b = bytes - 2; b >= 0; --b)
                r.u8(quint8(magnitude >> (8 * b)));
            return;
        }
        case Type::DateTime:
        case Type::SmallDateTime: {
            qint64 days = 0, ms = 0;
            if (null || !parseDateTime(cell.text, days, ms)) {
                r.u8(0);
                return;
            }
            if (t.type == Type::SmallDateTime) {
                // Smalldatetime is sent as days and minutes. 12:00:30 rounds to minute 721, and
                // 23:59:30 reaches 1440, which carries into the next day as minute 0.
                const qint64 minutes = (ms + 30000) / 60000; // rounded to the minute, as the server stores it
                r.u8(4);
                r.u16(quint16(days + minutes / 1440));
                r.u16(quint16(minutes % 1440));
                return;
            }
            // The time is counted in ticks of 1/300 s: 500 ms gives (150000+500)/1000 = 150.
            qint64 ticks = (ms * 300 + 500) / 1000;
            if (ticks >= 300LL * 86400) // 23:59:59.999 rounds to the next day
                ++days, ticks -= 300LL * 86400;
            r.u8(8);
            r.u32(quint32(qint32(days)));
            r.u32(quint32(ticks));
            return;
        }
        case Type::Float: {
            if (null) {
                r.u8(0);
                return;
            }
            const double v = cell.kind == SQLITE_FLOAT ? cell.f : cell.text.toDouble();
            quint64 bits = 0;
            std::memcpy(&bits, &v, 8);
            r.u8(8);
            r.u32(quint32(bits));
            r.u32(quint32(bits >> 32));
            return;
        }
        case Type::Char:
        case Type::VarChar:
        case Type::LongChar: {
            const bool wide = t.type == Type::LongChar;
            if (null) {
                wide ? r.u32(0) : r.u8(0);
                return;
            }
            // The limit counts server bytes, not characters. A char column is padded with blanks
            // to its full length.
            QByteArray bytes = toServer(cell.text).left(t.length);
            if (bytes.isEmpty()) // the server keeps an empty text as one blank
                bytes = " ";
            if (t.type == Type::Char && bytes.size() < t.length)
                bytes.append(QByteArray(t.length - bytes.size(), ' '));
            if (wide) {
                r.u32(quint32(bytes.size()));
                r.bytes(bytes);
            } else {
                r.text8(bytes);
            }
            return;
        }
        case Type::UniVarChar: {
            if (null) {
                r.u32(0);
                return;
            }
            // univarchar sends UTF-16 code units, little-endian, with the length given in bytes.
            // left() counts code units, so a surrogate pair takes two of them.
            QString s = QString::fromUtf8(cell.text).left(t.length);
            if (s.isEmpty())
                s = QStringLiteral(" ");
            r.u32(quint32(s.size() * 2));
            for (const QChar ch : s)
                r.u16(ch.unicode());
            return;
        }
        }
    }

    // "select @@spid", which FreeTDS sends on connecting to learn its process number.
    bool globalVariable(Reply &r, const QString &statement, quint16 more)
    {
        // Only a statement that is exactly "select @@name" is answered here, in one unnamed
        // column. spid gives the session's number as an int, version gives a fixed text as
        // varchar, and any other name gives a NULL varchar.
        static const QRegularExpression re(QStringLiteral("^select\\s+@@(\\w+)\\s*$"),
                                           QRegularExpression::CaseInsensitiveOption);
        const auto m = re.match(statement);
        if (!m.hasMatch())
            return false;
        ColumnType t;
        Cell cell;
        if (m.captured(1).compare(QLatin1String("spid"), Qt::CaseInsensitive) == 0) {
            t.type = Type::Int;
            cell.kind = SQLITE_INTEGER;
            cell.i = m_spid;
        } else if (m.captured(1).compare(QLatin1String("version"), Qt::CaseInsensitive) == 0) {
            cell.kind = SQLITE_TEXT;
            cell.text = "Adaptive Server Enterprise (test server of the statistics helper)";
        }
        rowFormat(r, {QByteArray()}, {t});
        r.u8(TokenRow);
        value(r, t, cell);
        done(r, quint16(more | DoneCount), 1);
        return true;
    }

    // The server keeps fixed length only for columns that cannot be NULL: a nullable char(n) is
    // stored, and sent, as a varchar(n) without padding; a not-null one comes padded and not
    // nullable. (Other not-null columns still come as their nullable types.)
    ColumnType storedType(sqlite3_stmt *st, int c, ColumnType t) const
    {
        // The NOT NULL flag comes from the column's origin in its table. A char computed from an
        // expression has no origin, so it stays nullable and goes out as varchar.
        if (t.type != Type::Char)
            return t;
        const char *table = sqlite3_column_table_name(st, c);
        const char *column = sqlite3_column_origin_name(st, c);
        int notNull = 0;
        if (table && column &&
            sqlite3_table_column_metadata(m_db, sqlite3_column_database_name(st, c), table, column, nullptr,
                                          nullptr, &notNull, nullptr, nullptr) == SQLITE_OK)
            t.nullable = notNull == 0;
        if (t.nullable)
            t.type = Type::VarChar;
        return t;
    }

    Outcome select(Reply &r, const QString &statement, quint16 more)
    {
        // Rewrites the statement for SQLite, prepares it and sends its rows. When every column has
        // a declared type, the format goes first and rows stream as they are stepped. Otherwise
        // rows are held until the end, so computed columns can be typed from their values.
        if (globalVariable(r, statement, more))
            return Outcome::Done;
        QString rewritten;
        try {
            rewritten = SybaseToSqliteRewriter::rewrite(statement);
        } catch (const DatabaseError &e) {
            // A statement the rewriter rejects is reported as error 156 and ends the batch.
            error(r, {156, 15, e.message()});
            done(r, DoneError, 0);
            return Outcome::Stopped;
        }
        sqlite3_stmt *st = nullptr;
        const QByteArray utf8 = rewritten.toUtf8();
        if (sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &st, nullptr) != SQLITE_OK || !st) {
            error(r, {208, 16, QString::fromUtf8(sqlite3_errmsg(m_db))});
            done(r, DoneError, 0);
            // sqlite3_finalize accepts a null statement, so this call is harmless when prepare
            // produced none.
            sqlite3_finalize(st);
            return Outcome::Stopped;
        }
        const int columns = sqlite3_column_count(st);
        QList<QByteArray> names;
        std::vector<ColumnType> types(static_cast<size_t>(columns));
        std::vector<bool> declared(static_cast<size_t>(columns));
        bool allDeclared = true;
        // A national character is taken as 3 bytes with utf8 and 2 otherwise.
        const int bytesPerChar = m_state.options.charset == "utf8" ? 3 : 2;
        for (int c = 0; c < columns; ++c) {
            names << toServer(QByteArray(sqlite3_column_name(st, c)));
            const char *typeName = sqlite3_column_decltype(st, c);
            declared[size_t(c)] = typeName != nullptr;
            if (typeName)
                types[size_t(c)] = storedType(st, c, declaredType(typeName, bytesPerChar));
            else
                allDeclared = false;
        }
        // The limit stops stepping, so the count never exceeds it. With "set rowcount 5", a 10-row
        // table sends 5 rows and a done count of 5.
        const qint64 limit = m_rowCount > 0 ? m_rowCount : -1;
        qint64 count = 0;
        std::vector<std::vector<Cell>> held;
        std::vector<Cell> row(static_cast<size_t>(columns));
        const int slow = m_state.slowRows.load();
        bool formatSent = false;
        auto sendFormat = [&] {
            rowFormat(r, names, types);
            formatSent = true;
        };
        if (allDeclared)
            sendFormat();
        int rc = SQLITE_ROW;
        // rc keeps the last step's result. A loop ended by the limit leaves it at SQLITE_ROW,
        // which the check below does not treat as an error.
        while ((limit < 0 || count < limit) && (rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c)
                row[size_t(c)] = cellOf(st, c);
            ++count;
            if (!formatSent) {
                held.push_back(row);
                continue;
            }
            r.u8(TokenRow);
            for (int c = 0; c < columns; ++c)
                value(r, types[size_t(c)], row[size_t(c)]);
            // Packets go out every 64 rows, or every slowRows rows followed by a 100 ms pause. A
            // cancel is looked for only at these points, and rows already sent stay sent before
            // the done token with DoneAttention.
            if ((count & 63) == 0 || (slow > 0 && count % slow == 0)) {
                if (!r.flush(false)) {
                    sqlite3_finalize(st);
                    return Outcome::Gone;
                }
                if (slow > 0 && count % slow == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (cancelArrived()) {
                    countCancel();
                    sqlite3_finalize(st);
                    done(r, DoneAttention, 0);
                    return Outcome::Stopped;
                }
            }
        }
        // A step error still ends in an error token and a done token, after any rows already sent.
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
            sqlite3_finalize(st);
            error(r, {7000, 16, message});
            done(r, DoneError, 0);
            return Outcome::Stopped;
        }
        sqlite3_finalize(st);
        // Undeclared columns take their types from all held rows, and declared columns keep
        // theirs. No cancel is looked for while held rows are sent.
        if (!formatSent) {
            for (int c = 0; c < columns; ++c) {
                if (!declared[size_t(c)])
                    types[size_t(c)] = inferredType(held, c);
            }
            sendFormat();
            for (const auto &h : held) {
                r.u8(TokenRow);
                for (int c = 0; c < columns; ++c)
                    value(r, types[size_t(c)], h[size_t(c)]);
                if (!r.flush(false))
                    return Outcome::Gone;
            }
        }
        // DoneCount marks the count as valid; more carries DoneMore when batch() has statements
        // left.
        done(r, quint16(more | DoneCount), count);
        return Outcome::Done;
    }

    TdsTestServer::State &m_state;
    int m_fd;
    int m_packetSize = 512;
    sqlite3 *m_db = nullptr;
    qint64 m_rowCount = 0;
    int m_spid = 0;
    // Members are initialised in declaration order, so m_state is bound before m_utf8 reads it.
    // Both converters are opened even for a utf8 session.
    const bool m_utf8 = m_state.options.charset == "utf8";
    Converter m_toServer{"CP936", "UTF-8"};
    Converter m_fromServer{"UTF-8", "CP936"};
};

} // namespace

void TdsTestServer::State::acceptLoop()
{
    for (;;) {
        const int fd = ::accept(listenFd, nullptr, nullptr);
        // accept fails once the destructor shuts the listening socket down, which ends the loop.
        // stopping also ends it if a connection arrives while the server stops.
        if (fd < 0 || stopping)
            return;
        // TCP_NODELAY sends each small reply packet at once instead of holding it back to join
        // later data.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The fd and the thread are registered under the lock, so the destructor's shutdown and
        // swap see every session started.
        std::lock_guard lock(mutex);
        sessionFds.push_back(fd);
        sessions.emplace_back([this, fd] { serve(fd); });
    }
}

void TdsTestServer::State::serve(int fd)
{
    // A silent server reads and drops everything and never answers, so a client waits until it
    // gives up or the server stops.
    if (options.silent) {
        char sink[4096];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
        return;
    }
    // An exception, such as a converter that cannot open, ends only this session, with a warning.
    try {
        Session(*this, fd).run();
    } catch (const std::exception &e) {
        qWarning("test server: %s", e.what());
    }
    ::shutdown(fd, SHUT_RDWR);
}

// Binding port 0 on loopback lets the system choose a free port, which getsockname then reads back
// for port().
TdsTestServer::TdsTestServer(const Options &options) : d(std::make_shared<State>())
{
    d->options = options;
    d->listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (d->listenFd < 0 || ::bind(d->listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(d->listenFd, 16) != 0 ||
        ::getsockname(d->listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    d->port = ntohs(address.sin_port);
    // The acceptor gets a raw pointer to the state. The destructor joins it before d can be
    // released.
    d->acceptor = std::thread([state = d.get()] { state->acceptLoop(); });
}

TdsTestServer::~TdsTestServer()
{
    // The order matters. Setting stopping and shutting down the listening socket ends accept.
    // Shutting down every session socket then makes each blocked recv return so its thread can be
    // joined. Descriptors are closed only after all threads have ended.
    d->stopping = true;
    ::shutdown(d->listenFd, SHUT_RDWR);
    d->acceptor.join();
    // Sessions are swapped out under the lock and joined outside it, since session threads take
    // the same lock.
    std::vector<std::thread> sessions;
    {
        std::lock_guard lock(d->mutex);
        for (const int fd : d->sessionFds)
            ::shutdown(fd, SHUT_RDWR);
        sessions.swap(d->sessions);
    }
    for (std::thread &t : sessions)
        t.join();
    for (const int fd : d->sessionFds)
        ::close(fd);
    ::close(d->listenFd);
}

int TdsTestServer::port() const
{
    return d->port;
}

TdsTestServer::Login TdsTestServer::lastLogin() const
{
    std::lock_guard lock(d->mutex);
    return d->lastLogin;
}

int TdsTestServer::loginCount() const
{
    std::lock_guard lock(d->mutex);
    return d->logins;
}

QStringList TdsTestServer::batches() const
{
    std::lock_guard lock(d->mutex);
    return d->batches;
}

int TdsTestServer::cancelCount() const
{
    std::lock_guard lock(d->mutex);
    return d->cancels;
}

void TdsTestServer::failStatementsContaining(const QString &needle, int number, const QString &message)
{
    std::lock_guard lock(d->mutex);
    // Injected failures always carry severity 16, and batch() checks them before running each
    // statement.
    d->failures.append({needle, ServerError{number, 16, message}});
}

void TdsTestServer::clearFailures()
{
    std::lock_guard lock(d->mutex);
    d->failures.clear();
}

void TdsTestServer::setSlowRows(int rowsBetweenPauses)
{
    // Each select reads this value once, when it starts, so a change affects only later selects.
    d->slowRows = rowsBetweenPauses;
}

} // namespace testsupport
