/*
 * Tests the password scrambler: EncryptStr writes a two-digit hex starting byte, then two hex
 * digits per character, and each scrambled byte becomes the running offset for the next character.
 * DecryptStr reverses this and raises ConversionError on malformed text, and ScrambleKey picks the
 * key from KOVSTAT_SCRAMBLE_KEY or a built-in one. The helpers rebuild single steps by hand, so
 * the tests can check exact bytes without relying on EncryptStr.
 */
#include "foundation/ADOHelper.h"
#include "platform/Errors.h"

#include <QSet>
#include <QTest>

namespace
{

// Its 49 characters matter: character index 49 of a text wraps around to key index 0, which
// fiftiethCharacterUsesTheKeysFirstCharacterAgain checks.
const QString kKey = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvw"); // 49 characters

QString hex2(int value)
{
    // Gives two upper-case hex digits padded with zero, so 10 becomes "0A"; every value used here
    // stays within 0..255, so it never produces three digits.
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// One character scrambled the way stored passwords always were: (offset + code) mod 255, xor key.
int scrambleOne(int offset, int code, QChar keyChar)
{
    // The result stays within 0..255, because the remainder is at most 254 and the key characters
    // are below 0x80; for example, offset 0 with code 0x41 and key character 0x41 gives 0.
    return ((offset + code) % 255) ^ keyChar.unicode();
}

} // namespace

class TestScrambler : public QObject
{
    Q_OBJECT

private slots:
    void everyCodeRoundTripsAtEveryOffset()
    {
        // Each possible starting byte is tried with each code from 1 to 255; code 0 is left out.
        for (int offset = 0; offset <= 255; ++offset) {
            for (int code = 1; code <= 255; ++code) {
                // Four digits: the starting byte as the offset, then one character scrambled with
                // the first key character.
                const QString scrambled = hex2(offset) + hex2(scrambleOne(offset, code, kKey[0]));
                const QString plain = DecryptStr(scrambled, kKey);
                QCOMPARE(plain.size(), 1);
                if (plain[0].unicode() != code)
                    QFAIL(qPrintable(QStringLiteral("code %1 at offset %2 came back as %3")
                                         .arg(code)
                                         .arg(offset)
                                         .arg(plain[0].unicode())));
            }
        }
    }

    void character255AfterScrambledByte255RoundTrips()
    {
        // The running offset is the previous scrambled byte: make it 255 and follow with code 255.
        // Find an initial offset whose first scrambled byte is 255, then put 255 after it.
        for (int offset = 0; offset <= 255; ++offset) {
            // Searches for an initial offset that makes the first scrambled byte 255, because that
            // byte becomes the offset for the second character.
            const int v1 = scrambleOne(offset, 0x41, kKey[0]);
            if (v1 != 255)
                continue;
            // With offset 255 and code 255, (255 + 255) mod 255 is 0, so v2 is just the key
            // character; decryption must then return 255 rather than 0.
            const int v2 = scrambleOne(v1, 255, kKey[1]);
            const QString text = hex2(offset) + hex2(v1) + hex2(v2);
            QCOMPARE(DecryptStr(text, kKey), QString(QChar(0x41)) + QChar(255));
            return;
        }
        QFAIL("no offset gives a scrambled byte of 255");
    }

    void encryptThenDecryptGivesEveryTextBackFromEveryStartingByte()
    {
        QString all;
        for (int code = 1; code <= 255; ++code)
            all += QChar(code);
        QSet<QString> startingBytes;
        // EncryptStr picks a new starting byte on each call, so the loop runs until all 256 have
        // turned up, or until 20000 tries have been made.
        for (int i = 0; i < 20000 && startingBytes.size() < 256; ++i) {
            const QString scrambled = EncryptStr(all, kKey);
            startingBytes.insert(scrambled.left(2));
            QCOMPARE(DecryptStr(scrambled, kKey), all);
        }
        QCOMPARE(startingBytes.size(), 256);
    }

    void sameTextScramblesDifferentlyAndBothReadBack()
    {
        const QString password = QStringLiteral("s3cret!");
        QString a = EncryptStr(password, kKey);
        QString b = EncryptStr(password, kKey);
        for (int i = 0; i < 10 && a == b; ++i)
            b = EncryptStr(password, kKey);
        // Up to eleven tries guard against the two random starting bytes matching by chance.
        QVERIFY(a != b);
        QCOMPARE(DecryptStr(a, kKey), password);
        QCOMPARE(DecryptStr(b, kKey), password);
    }

    void scrambledTextIsUpperCaseHexOfTwoDigitsPerCharacterPlusTwo()
    {
        const QString scrambled = EncryptStr(QStringLiteral("12345678"), kKey);
        // Eight characters give 2 + 8 * 2 = 18 digits.
        QCOMPARE(scrambled.size(), 18);
        for (const QChar c : scrambled)
            QVERIFY2(QStringLiteral("0123456789ABCDEF").contains(c), qPrintable(scrambled));
        // An empty text still gets its two-digit starting byte.
        QCOMPARE(EncryptStr(QString(), kKey).size(), 2);
    }

    void fiftiethCharacterUsesTheKeysFirstCharacterAgain()
    {
        QString plain;
        for (int i = 0; i < 50; ++i)
            plain += QChar(u'a' + i % 26);
        const QString scrambled = EncryptStr(plain, kKey);
        QCOMPARE(scrambled.size(), 102);
        // The pair for character i starts at digit 2 + 2 * i, and the pair of character 48 is the
        // offset for character 49.
        const int offsetBefore50 = scrambled.mid(2 + 48 * 2, 2).toInt(nullptr, 16);
        const int fiftieth = scrambled.mid(2 + 49 * 2, 2).toInt(nullptr, 16);
        QCOMPARE(fiftieth, scrambleOne(offsetBefore50, plain[49].unicode(), kKey[0]));
        const int offsetBefore49 = scrambled.mid(2 + 47 * 2, 2).toInt(nullptr, 16);
        // Character 48 still uses the last key character, index 48, which shows that the wrap
        // comes at the key length.
        QCOMPARE(offsetBefore50, scrambleOne(offsetBefore49, plain[48].unicode(), kKey[48]));
        QCOMPARE(DecryptStr(scrambled, kKey), plain);
    }

    void lowerCaseDigitsReadLikeUpperCase()
    {
        const QString scrambled = EncryptStr(QStringLiteral("Pa55word"), kKey);
        // Hex digits are read without regard to case.
        QCOMPARE(DecryptStr(scrambled.toLower(), kKey), QStringLiteral("Pa55word"));
    }

    void oddLengths()
    {
        // Three digits: the third digit alone is the one scrambled value.
        const QString three = QStringLiteral("10") + QStringLiteral("5");
        // Undoes one step by hand: xor with the key character, then subtract the offset 0x10. A
        // difference of zero or less gets 255 added, so a difference of zero comes back as 255,
        // never as 0.
        int c = 5 ^ kKey[0].unicode();
        c = c > 0x10 ? c - 0x10 : c + 255 - 0x10;
        QCOMPARE(DecryptStr(three, kKey), QString(QChar(c)));
        // Five digits and more: the last, unpaired digit is ignored.
        const QString scrambled = EncryptStr(QStringLiteral("ab"), kKey);
        QCOMPARE(DecryptStr(scrambled + QLatin1Char('7'), kKey), QStringLiteral("ab"));
        // The unpaired fifth digit is not checked, so even a non-hex "Z" is dropped and only "a"
        // is read.
        QCOMPARE(DecryptStr(scrambled.left(4) + QLatin1Char('Z'), kKey), QStringLiteral("a"));
    }

    // Each of these inputs raises ConversionError: empty text, a starting byte alone, non-hex or
    // signed digits, and a three-digit text whose third digit is not hex.
    void malformedInputRaisesConversionError_data()
    {
        QTest::addColumn<QString>("scrambled");
        QTest::newRow("empty") << QString();
        QTest::newRow("one digit") << QStringLiteral("A");
        QTest::newRow("random byte alone") << QStringLiteral("3F");
        QTest::newRow("bad first pair") << QStringLiteral("G1A2");
        QTest::newRow("bad later pair") << QStringLiteral("1A2X");
        QTest::newRow("blank in pair") << QStringLiteral("1A 2");
        QTest::newRow("sign in pair") << QStringLiteral("1A-2");
        QTest::newRow("bad third digit alone") << QStringLiteral("1AZ");
        QTest::newRow("prefix") << QStringLiteral("$1A2");
    }

    void malformedInputRaisesConversionError()
    {
        QFETCH(QString, scrambled);
        QVERIFY_THROWS_EXCEPTION(ConversionError, DecryptStr(scrambled, kKey));
    }

    void charactersAbove255ComeBackModulo255()
    {
        const QString plain = QString(QChar(0x4E2D)) + QChar(510); // 0x4E2D mod 255 = 123; 510 mod 255 = 0
        const QString back = DecryptStr(EncryptStr(plain, kKey), kKey);
        QCOMPARE(back.size(), 2);
        // 0x4E2D is 20013, and 20013 - 78 * 255 = 123.
        QCOMPARE(int(back[0].unicode()), 0x4E2D % 255);
        // 510 leaves a remainder of 0, which decodes as 255 by the same wrap rule shown in
        // oddLengths.
        QCOMPARE(int(back[1].unicode()), 255);
    }

    void keyComesFromEnvironmentWithDefault()
    {
        // With the variable unset, the built-in key applies: 49 printable ASCII characters.
        qunsetenv("KOVSTAT_SCRAMBLE_KEY");
        const QString builtIn = ScrambleKey();
        QCOMPARE(builtIn.size(), 49);
        for (const QChar c : builtIn)
            QVERIFY(c.unicode() >= 0x21 && c.unicode() <= 0x7E);
        qputenv("KOVSTAT_SCRAMBLE_KEY", "my own key");
        QCOMPARE(ScrambleKey(), QStringLiteral("my own key"));
        // An empty value counts as unset and gives the built-in key again.
        qputenv("KOVSTAT_SCRAMBLE_KEY", "");
        QCOMPARE(ScrambleKey(), builtIn);
        // Unset so that later tests see the built-in key.
        qunsetenv("KOVSTAT_SCRAMBLE_KEY");
    }

    void keyOutsidePrintableAsciiIsRefused_data()
    {
        QTest::addColumn<QByteArray>("key"); // as the environment holds it, UTF-8
        QTest::newRow("tab") << QByteArray("my\town key");
        QTest::newRow("control character") << QByteArray("\x01key");
        QTest::newRow("delete") << QByteArray("key\x7f");
        QTest::newRow("umlaut") << QByteArray("schl\xc3\xbcssel");
        QTest::newRow("chinese") << QByteArray("\xe5\xaf\x86\xe9\x92\xa5");
    }
    void keyOutsidePrintableAsciiIsRefused()
    {
        // Falling back to the built-in key would save passwords that stop reading once the
        // setting is corrected; the setting is named instead.
        QFETCH(QByteArray, key);
        // The key must be printable ASCII, so each row must raise a KovError that names the
        // variable; the variable is unset on both paths so it does not leak into other tests.
        qputenv("KOVSTAT_SCRAMBLE_KEY", key);
        try {
            ScrambleKey();
            qunsetenv("KOVSTAT_SCRAMBLE_KEY");
            QFAIL("the key was taken");
        } catch (const KovError &e) {
            qunsetenv("KOVSTAT_SCRAMBLE_KEY");
            QVERIFY2(e.message().contains(QStringLiteral("KOVSTAT_SCRAMBLE_KEY")), qPrintable(e.message()));
        }
        // Blanks and every other printable ASCII character are taken as they are.
        qputenv("KOVSTAT_SCRAMBLE_KEY", " !~ key ");
        QCOMPARE(ScrambleKey(), QStringLiteral(" !~ key "));
        qunsetenv("KOVSTAT_SCRAMBLE_KEY");
    }

    void wrongKeyGivesAnotherText()
    {
        const QString scrambled = EncryptStr(QStringLiteral("secret"), kKey);
        // The same scrambled digits read with another key give different text, not an error.
        QVERIFY(DecryptStr(scrambled, QStringLiteral("another key entirely, 49 chars long........")) !=
                QStringLiteral("secret"));
    }
};

// The scrambler tests need no widgets, so no GUI application object is created.
QTEST_GUILESS_MAIN(TestScrambler)
#include "tst_scrambler.moc"
