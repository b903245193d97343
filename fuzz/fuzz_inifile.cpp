// The ini reader on any file: the fuzzer's bytes are the file. Every key that the file holds reads
// back as a plain reading of the file says; writing one key changes that key only (rewritten in
// place, or appended to its section, or to a new section at the end) and every other line stays as
// it was; saving and reading the file again gives the same lines and the same values. A file part
// that starts with the byte 0xFE is a UTF-16 file (little-endian when the next byte is odd): the
// rest, read as UTF-8, is written in UTF-16 with its byte-order mark, read as those lines, and
// saved in UTF-16 again.
#include "foundation/IniFile.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Errors.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <memory>
#include <utility>
#include <vector>

using fuzzsupport::check;
using fuzzsupport::shown;

namespace
{

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

// A plain reading of the lines, independent of IniFile: [section] lines open sections, the first
// "key=value" of a key in the first section of a name counts (names without regard to case).
struct Entry {
    QString section, key, value;
};

bool sectionLine(const QString &line, QString *name)
{
    const QString t = line.trimmed();
    if (t.size() < 2 || t[0] != u'[')
        return false;
    const qsizetype close = t.indexOf(u']');
    if (close < 0)
        return false;
    *name = t.mid(1, close - 1).trimmed();
    return true;
}

std::vector<Entry> entriesOf(const QStringList &lines)
{
    std::vector<Entry> out;
    QStringList seenSections;
    QString current;
    bool inSection = false, countsNow = false;
    for (const QString &line : lines) {
        QString name;
        if (sectionLine(line, &name)) {
            inSection = true;
            countsNow = !seenSections.contains(name.toCaseFolded());
            seenSections << name.toCaseFolded();
            current = name;
            continue;
        }
        const QString t = line.trimmed();
        if (!inSection || !countsNow || t.isEmpty() || t[0] == u';' || t[0] == u'#')
            continue;
        const qsizetype eq = t.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QString key = t.left(eq).trimmed();
        if (key.isEmpty())
            continue;
        const bool known = std::any_of(out.begin(), out.end(), [&](const Entry &e) {
            return e.section.compare(current, Qt::CaseInsensitive) == 0 &&
                   e.key.compare(key, Qt::CaseInsensitive) == 0;
        });
        if (!known)
            out.push_back({current, key, t.mid(eq + 1).trimmed()});
    }
    return out;
}

// A section or key name as the program writes them: trimmed, not empty, and none of the
// characters that would make its line something else.
bool usableName(const QString &name, bool isKey)
{
    if (name.isEmpty() || name != name.trimmed() || name.contains(u'\n') || name.contains(u'\r') ||
        name.contains(u'[') || name.contains(u']'))
        return false;
    if (isKey && (name.contains(u'=') || name[0] == u';' || name[0] == u'#'))
        return false;
    return true;
}

// Saving writes LF line ends: a carriage return that ended a line of the file as read goes.
QStringList withoutLineEndCr(QStringList lines)
{
    for (QString &line : lines) {
        while (line.endsWith(u'\r'))
            line.chop(1);
    }
    if (!lines.isEmpty() && lines[0].startsWith(QChar(0xFEFF)))
        lines[0].remove(0, 1); // a byte-order mark at the start of the saved file is read as one
    return lines;
}

void checkEntries(const IniFile &ini, const std::vector<Entry> &entries, const char *rule)
{
    for (const Entry &e : entries)
        check(ini.readString(e.section, e.key) == e.value, rule,
              shown(e.section) + u' ' + shown(e.key) + QStringLiteral(" read ") +
                  shown(ini.readString(e.section, e.key)) + QStringLiteral(" expected ") + shown(e.value));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 16384)
        return 0;
    // Parts: the file, then the section, key and value to write.
    const QList<QByteArray> parts = fuzzsupport::splitInput(data, size, 4);
    const QString path = folder().filePath(QStringLiteral("config.ini"));
    QByteArray fileBytes = parts[0];
    QByteArray utf16Mark;
    QStringList utf16Lines;
    if (fileBytes.size() >= 2 && static_cast<unsigned char>(fileBytes[0]) == 0xFE) {
        const bool littleEndian = fileBytes[1] & 1;
        const QString text = QString::fromUtf8(fileBytes.mid(2));
        QStringEncoder encoder(littleEndian ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE,
                               QStringEncoder::Flag::WriteBom);
        fileBytes = encoder(text);
        utf16Mark = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
        utf16Lines = text.split(u'\n');
        if (utf16Lines.constLast().isEmpty())
            utf16Lines.removeLast();
        for (QString &line : utf16Lines) {
            if (line.endsWith(u'\r'))
                line.chop(1);
        }
    }
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(fileBytes);
    }

    IniFile ini(path);
    const QStringList original = ini.lines();
    if (!utf16Mark.isEmpty())
        check(withoutLineEndCr(original) == withoutLineEndCr(utf16Lines), "a UTF-16 file reads as its lines");
    const std::vector<Entry> entries = entriesOf(original);
    checkEntries(ini, entries, "every key reads as the file says");
    check(ini.readString(QStringLiteral("no such section \x01"), QStringLiteral("k")).isEmpty(),
          "a missing section reads empty");

    // The key to write: one of the file's own (rewritten in place) or one from the input.
    QString section = fuzzsupport::utf8(parts[1]);
    QString key = fuzzsupport::utf8(parts[2]);
    const QString value = fuzzsupport::utf8(parts[3]);
    if (!entries.empty() && !parts[1].isEmpty() && static_cast<unsigned char>(parts[1][0]) < 0x10) {
        const Entry &e = entries[size_t(static_cast<unsigned char>(parts[1][0])) % entries.size()];
        section = e.section;
        key = e.key;
    }
    if (!usableName(section, false) || !usableName(key, true))
        return 0;

    const bool sectionWasThere = ini.sectionExists(section);
    ini.writeString(section, key, value);
    QString cleaned = value;
    cleaned.replace(u'\r', u' ').replace(u'\n', u' ');
    cleaned = cleaned.trimmed();
    check(ini.readString(section, key) == cleaned, "a written key reads back as written",
          shown(section) + u' ' + shown(key) + QStringLiteral(" read ") +
              shown(ini.readString(section, key)) + QStringLiteral(" expected ") + shown(cleaned));
    check(ini.sectionExists(section), "a written section exists", shown(section));

    // Every other line stays: one line replaced, one inserted, or the new section appended.
    const QStringList written = ini.lines();
    const qsizetype grown = written.size() - original.size();
    if (grown == 0) {
        int changed = 0;
        for (qsizetype i = 0; i < original.size(); ++i)
            changed += original[i] != written[i];
        check(changed <= 1, "a rewrite in place changes one line");
    } else if (grown == 1 && sectionWasThere) {
        qsizetype at = 0;
        while (at < original.size() && original[at] == written[at])
            ++at;
        QStringList rest = written;
        rest.removeAt(at);
        check(rest == original, "an added key inserts one line and moves nothing else");
    } else {
        check(!sectionWasThere && (grown == 2 || grown == 3), "a new section goes at the end with its key",
              QStringLiteral("grew by %1").arg(grown));
        check(written.mid(0, original.size()) == original, "a new section leaves the lines before it alone");
    }
    std::vector<Entry> others;
    for (const Entry &e : entries) {
        if (!(e.section.compare(section, Qt::CaseInsensitive) == 0 &&
              e.key.compare(key, Qt::CaseInsensitive) == 0))
            others.push_back(e);
    }
    checkEntries(ini, others, "writing one key leaves every other key as it was");

    struct stat before {
    };
    ::stat(QFile::encodeName(path).constData(), &before);
    try {
        ini.save();
    } catch (const FileError &e) {
        fuzzsupport::broken("a file in a writable folder can be saved", e.message());
    }
    struct stat info {
    };
    check(::stat(QFile::encodeName(path).constData(), &info) == 0 && info.st_mode == before.st_mode,
          "the saved file keeps its permission");
    if (!utf16Mark.isEmpty()) {
        QFile saved(path);
        saved.open(QIODevice::ReadOnly);
        check(saved.read(2) == utf16Mark, "a UTF-16 file is saved in UTF-16 with its mark");
    }
    const IniFile reread(path);
    check(withoutLineEndCr(reread.lines()) == withoutLineEndCr(written),
          "a saved file reads back line for line");
    checkEntries(reread, others, "a saved file keeps every other key");
    check(reread.readString(section, key) == cleaned, "a saved key reads back as written");
    return 0;
}
