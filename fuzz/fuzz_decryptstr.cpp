// The scrambler's DecryptStr on any stored text: it either gives a text back or throws
// ConversionError, and whatever EncryptStr scrambled comes back whole.
#include "foundation/ADOHelper.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Errors.h"

using fuzzsupport::check;
using fuzzsupport::shown;

namespace
{

// A key as ScrambleKey accepts one (printable ASCII), from the fuzzer's bytes.
QString keyOf(const QByteArray &bytes)
{
    QString key;
    for (const char b : bytes)
        key += QChar(char16_t(0x20 + (static_cast<unsigned char>(b) % 0x5F)));
    return key;
}

// Each plain character the scrambler keeps: codes 1 to 255 (two hexadecimal digits a character).
QString plainOf(const QByteArray &bytes)
{
    QString plain;
    for (const char b : bytes) {
        const unsigned char u = static_cast<unsigned char>(b);
        plain += QChar(char16_t(u == 0 ? 1 : u));
    }
    return plain;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Parts: the stored text, a key (empty: the program's own key), a plain text to scramble.
    const QList<QByteArray> parts = fuzzsupport::splitInput(data, size, 3);
    const QString scrambled =
        fuzzsupport::textOf(reinterpret_cast<const uint8_t *>(parts[0].constData()), size_t(parts[0].size()));
    const QString key = parts[1].isEmpty() ? ScrambleKey() : keyOf(parts[1]);

    try {
        const QString plain = DecryptStr(scrambled, key);
        check(!plain.isEmpty(), "a decrypted text has at least one character", shown(scrambled));
        check(plain.size() == qMax<qsizetype>(1, (scrambled.size() - 2) / 2),
              "one character for each whole pair of digits after the first pair", shown(scrambled));
        for (const QChar c : plain)
            check(c.unicode() >= 1 && c.unicode() <= 255, "with a printable key every character is 1..255",
                  shown(scrambled) + QStringLiteral(" -> ") + shown(plain));
    } catch (const ConversionError &e) {
        check(!e.message().isEmpty(), "a conversion error says what is wrong");
    }

    // Any key at all, even one that ScrambleKey would refuse, must not crash the reader.
    if (!parts[1].isEmpty()) {
        try {
            DecryptStr(scrambled, fuzzsupport::utf8(parts[1]));
        } catch (const ConversionError &) {
        }
    }

    const QString plain = plainOf(parts[2]);
    if (!plain.isEmpty()) {
        const QString stored = EncryptStr(plain, key);
        check(stored.size() == 2 * (plain.size() + 1), "two hexadecimal digits a character and the offset",
              shown(stored));
        const QString back = DecryptStr(stored, key);
        check(back == plain, "EncryptStr then DecryptStr gives the text back",
              shown(plain) + QStringLiteral(" -> ") + shown(stored) + QStringLiteral(" -> ") + shown(back));
    }
    return 0;
}
