/*
 * Turns raw driver values into the text the grids show, with no shared state between calls.
 * formatReal prints a double or float with the fewest digits that read back as the same value.
 * formatDecimal trims a decimal string and hands exponent forms to formatReal. formatStamp and
 * parseStampText write and read date-times. formatDynamic sorts SQLite's untyped computed text
 * into real text (sent on to formatDecimal), date-time text, or plain text.
 */
#include "platform/OdbcValueText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace odbctext
{

namespace
{

bool allDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// SQLite's own text of a real value: "3.0", "12.6", "-0.5", "1.0e+20"; never a leading zero before
// other digits, never a trailing zero after other decimals.
bool isSqliteRealText(std::string_view s)
{
    // The sign is dropped first, so "-0.5" is checked as "0.5".
    if (!s.empty() && s.front() == '-')
        s.remove_prefix(1);
    const size_t point = s.find('.');
    if (point == std::string_view::npos)
        return false;
    const std::string_view whole = s.substr(0, point);
    std::string_view rest = s.substr(point + 1);
    std::string_view exponent;
    // The exponent needs a sign and at least one digit: "1.0e+20" passes, "1.0e20" and "1.0e+"
    // fail.
    if (const size_t e = rest.find('e'); e != std::string_view::npos) {
        exponent = rest.substr(e + 1);
        rest = rest.substr(0, e);
        if (exponent.size() < 2 || (exponent.front() != '+' && exponent.front() != '-') ||
            !allDigits(exponent.substr(1)))
            return false;
    }
    // An empty whole part fails because allDigits rejects empty text, so ".5" is not SQLite real
    // text. "0" is accepted, "012" is not.
    if (!allDigits(whole) || (whole.size() > 1 && whole.front() == '0'))
        return false;
    // "3.0" passes as the one case of a trailing zero. "12.60" fails, and so does "3." with
    // nothing after the point.
    return allDigits(rest) && (rest == "0" || rest.back() != '0');
}

// "yyyy-MM-dd hh:mm:ss" with an optional fraction: the text SQLite keeps for a date-time.
bool isDateTimeText(std::string_view s)
{
    // The length is tested first so that the fixed separator positions up to index 16 can be read.
    if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
        return false;
    for (const int at : {0, 5, 8, 11, 14, 17}) {
        if (!allDigits(s.substr(static_cast<size_t>(at), at == 0 ? 4 : 2)))
            return false;
    }
    // A point must be followed by digits, since allDigits of empty text is false.
    return s.size() == 19 || (s[19] == '.' && allDigits(s.substr(20)));
}

} // namespace

QString formatReal(double value, bool single, const QString &point)
{
    // NaN and infinity get fixed words here, because the parsing below expects to_chars to have
    // written an 'e'.
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // Negative zero also compares equal to 0, so it prints as "0" and never as "-0".
    if (value == 0)
        return QStringLiteral("0");
    char buf[64];
    // Scientific form with no precision yields the shortest round-trip digits. The float cast
    // makes 0.1f give "1e-01" rather than the double's longer expansion.
    const auto res = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(value),
                                            std::chars_format::scientific)
                            : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    const size_t e = sci.find('e');
    const bool negative = sci.front() == '-';
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < e; ++i) {
        if (sci[i] != '.')
            digits += sci[i];
    }
    int exponent = 0;
    // The '+' is skipped because from_chars does not accept a leading plus sign.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);

    std::string out = negative ? "-" : "";
    const int n = static_cast<int>(digits.size());
    // Worked cases: 1e-01 gives "0.1"; 1.25e+02 (n=3, exponent 2) gives "125"; 1.2345e+01 gives
    // "12.345". At an exponent of 15 or more, 1.5e+15 gives "1.5E15".
    if (exponent >= -5 && exponent < 15) {
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        } else if (exponent + 1 >= n) {
            out += digits;
            out.append(static_cast<size_t>(exponent + 1 - n), '0');
        } else {
            out += digits.substr(0, static_cast<size_t>(exponent + 1));
            out += '.';
            out += digits.substr(static_cast<size_t>(exponent + 1));
        }
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'E';
        out += std::to_string(exponent);
    }
    // The output is ASCII only. The separator is swapped in last, so the code above can always use
    // '.'.
    QString text = QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
    if (point != QLatin1String("."))
        text.replace(QLatin1Char('.'), point);
    return text;
}

QString formatDecimal(std::string_view raw, const QString &point)
{
    while (!raw.empty() && raw.front() == ' ')
        raw.remove_prefix(1);
    while (!raw.empty() && raw.back() == ' ')
        raw.remove_suffix(1);
    size_t i = 0;
    bool negative = false;
    if (i < raw.size() && (raw[i] == '-' || raw[i] == '+'))
        negative = raw[i++] == '-';
    std::string intPart, fracPart;
    while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9')
        intPart += raw[i++];
    if (i < raw.size() && raw[i] == '.') {
        ++i;
        while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9')
            fracPart += raw[i++];
    }
    // Either part may be empty, so ".5" and "5." both count as numbers.
    const bool numeric = !(intPart.empty() && fracPart.empty());
    // An exponent form is parsed whole and reformatted, so "1.0e+20" becomes "1E20". If that parse
    // fails, the text falls through and is returned unchanged.
    if (numeric && i < raw.size() && (raw[i] == 'e' || raw[i] == 'E')) {
        double value = 0;
        const std::string copy(raw);
        const auto res = std::from_chars(copy.data(), copy.data() + copy.size(), value);
        if (res.ec == std::errc() && res.ptr == copy.data() + copy.size())
            return formatReal(value, false, point);
    }
    // Any trailing non-digit text, or text with no digits at all, is returned trimmed but
    // otherwise as it came.
    if (!numeric || i != raw.size())
        return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
    // Worked cases: "12.50" gives "12.5", ".5" gives "0.5", "007" gives "7", and "-0.00" gives "0"
    // with no sign.
    while (!fracPart.empty() && fracPart.back() == '0')
        fracPart.pop_back();
    const size_t firstNonZero = intPart.find_first_not_of('0');
    intPart = firstNonZero == std::string::npos ? "0" : intPart.substr(firstNonZero);
    const bool zero = intPart == "0" && fracPart.empty();
    QString text;
    if (negative && !zero)
        text += QLatin1Char('-');
    text += QString::fromLatin1(intPart.data(), static_cast<qsizetype>(intPart.size()));
    if (!fracPart.empty())
        text += point + QString::fromLatin1(fracPart.data(), static_cast<qsizetype>(fracPart.size()));
    return text;
}

QString formatStamp(const Stamp &s)
{
    char16_t buf[19];
    auto put = [&buf](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i) {
            buf[at + i] = static_cast<char16_t>(u'0' + value % 10);
            value /= 10;
        }
    };
    // The year always takes four digits: a negative year loses its sign, and any year past 9999
    // keeps only its low four digits.
    put(0, std::abs(s.year) % 10000, 4);
    buf[4] = u'-';
    put(5, s.month, 2);
    buf[7] = u'-';
    put(8, s.day, 2);
    // A date-time at midnight with a zero fraction is shown as the date alone. A nonzero fraction
    // is never printed.
    if (s.hour == 0 && s.minute == 0 && s.second == 0 && s.fraction == 0)
        return QString(reinterpret_cast<const QChar *>(buf), 10);
    buf[10] = u' ';
    put(11, s.hour, 2);
    buf[13] = u':';
    put(14, s.minute, 2);
    buf[16] = u':';
    put(17, s.second, 2);
    return QString(reinterpret_cast<const QChar *>(buf), 19);
}

bool parseStampText(std::string_view t, Stamp &stamp)
{
    auto number = [&t](size_t at, size_t digits, int &value) {
        if (at + digits > t.size())
            return false;
        value = 0;
        for (size_t i = at; i < at + digits; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return false;
            value = value * 10 + (t[i] - '0');
        }
        return true;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Short-circuit order matters: the size test must pass before t[4] and t[7] are read.
    if (!number(0, 4, year) || t.size() < 10 || t[4] != '-' || t[7] != '-' || !number(5, 2, month) ||
        !number(8, 2, day))
        return false;
    size_t at = 10;
    quint32 fraction = 0;
    // The time part is optional, and its seconds are too. 'T' is accepted in place of the blank.
    if (at < t.size() && (t[at] == ' ' || t[at] == 'T')) {
        if (!number(11, 2, hour) || t.size() < 16 || t[13] != ':' || !number(14, 2, minute))
            return false;
        at = 16;
        if (at < t.size() && t[at] == ':') {
            if (!number(17, 2, second))
                return false;
            at = 19;
            if (at < t.size() && t[at] == '.') {
                ++at;
                // The fraction is kept in nanoseconds, so ".5" gives 500000000. Digits past the
                // ninth meet a scale of 0 and add nothing.
                quint32 scale = 100000000;
                while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
                    fraction += static_cast<quint32>(t[at] - '0') * scale;
                    scale /= 10;
                    ++at;
                }
            }
        }
    }
    // Only a zone mark may follow the parsed part; whatever comes after the mark is not checked.
    if (at < t.size() && t[at] != 'Z' && t[at] != '+' && t[at] != '-')
        return false;
    // The day is not checked against its month, so a 31st is accepted in any month. A second of 60
    // is allowed.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    stamp = Stamp{static_cast<qint16>(year),
                  static_cast<quint8>(month),
                  static_cast<quint8>(day),
                  static_cast<quint8>(hour),
                  static_cast<quint8>(minute),
                  static_cast<quint8>(second),
                  0,
                  fraction};
    return true;
}

QString formatDynamic(std::string_view raw, const QString &point)
{
    if (isSqliteRealText(raw))
        return formatDecimal(raw, point);
    if (isDateTimeText(raw)) {
        // The fraction counts as midnight only if every digit is '0', so "yyyy-MM-dd 00:00:00.000"
        // keeps just its first 10 characters.
        const bool midnight = raw.substr(11, 8) == "00:00:00" &&
                              (raw.size() == 19 || raw.find_first_not_of('0', 20) == std::string_view::npos);
        // Any other date-time is cut to 19 characters, so a fraction is dropped.
        return QString::fromLatin1(raw.data(), midnight ? 10 : 19);
    }
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

} // namespace odbctext
