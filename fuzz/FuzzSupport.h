#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What the fuzz targets share: turning the fuzzer's bytes into texts, and stopping with a message
// when a rule is broken (an abort is what libFuzzer records as a crash, with the input that did it).

namespace fuzzsupport
{

[[noreturn]] inline void broken(const char *rule, const QString &detail)
{
    std::fprintf(stderr, "RULE BROKEN: %s\n%s\n", rule, detail.toUtf8().constData());
    std::abort();
}

inline void check(bool holds, const char *rule, const QString &detail = QString())
{
    if (!holds)
        broken(rule, detail);
}

// A text as the program may meet it: mostly UTF-8 (which is how files and the database hand texts
// over), and, when the first byte is odd, raw UTF-16 code units, lone surrogates included.
inline QString textOf(const uint8_t *data, size_t size)
{
    if (size == 0)
        return QString();
    const bool utf16 = data[0] & 1;
    ++data;
    --size;
    if (!utf16)
        return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QString text;
    text.reserve(qsizetype(size / 2));
    for (size_t i = 0; i + 1 < size; i += 2)
        text += QChar(char16_t(data[i] | (data[i + 1] << 8)));
    return text;
}

// Splits the input at the byte 0xFF (never part of valid UTF-8) into at most parts pieces.
inline QList<QByteArray> splitInput(const uint8_t *data, size_t size, int parts)
{
    QList<QByteArray> out;
    QByteArray current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && out.size() + 1 < parts) {
            out << current;
            current.clear();
        } else {
            current += char(data[i]);
        }
    }
    out << current;
    while (out.size() < parts)
        out << QByteArray();
    return out;
}

inline QString utf8(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

// Visible form of a text for a report: every code unit outside printable ASCII as \uXXXX.
inline QString shown(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return QLatin1Char('"') + out + QLatin1Char('"');
}

} // namespace fuzzsupport
