#include "foundation/IniFile.h"

#include "platform/Errors.h"
#include "platform/FileReplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <unistd.h>

namespace
{

const QByteArray kByteOrderMark("\xEF\xBB\xBF");
const QByteArray kUtf16LeMark("\xFF\xFE");
const QByteArray kUtf16BeMark("\xFE\xFF");

bool isSectionLine(const QString &line, QString *name = nullptr)
{
    const QString t = line.trimmed();
    if (t.size() < 2 || !t.startsWith(QLatin1Char('[')))
        return false;
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        return false;
    if (name)
        *name = t.mid(1, close - 1).trimmed();
    return true;
}

bool isComment(const QString &trimmed)
{
    return trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#'));
}

// Splits "key=value" with the blanks around both removed, as the platform's ini reader did.
bool splitKeyLine(const QString &line, QString *key, QString *value)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || isComment(t))
        return false;
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return false;
    *key = t.left(eq).trimmed();
    if (value)
        *value = t.mid(eq + 1).trimmed();
    return !key->isEmpty();
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Bounds of a section: the index of its header line and one past its last line; -1 when absent.
std::pair<qsizetype, qsizetype> sectionRange(const QStringList &lines, const QString &section)
{
    QString name;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (isSectionLine(lines[i], &name) && sameName(name, section)) {
            qsizetype end = i + 1;
            while (end < lines.size() && !isSectionLine(lines[end]))
                ++end;
            return {i, end};
        }
    }
    return {-1, -1};
}

// UTF-8 where the bytes are UTF-8, otherwise GBK, the code page of a file saved on Windows on a
// Chinese system.
QString decodeLine(QByteArray bytes)
{
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    // A mark at the start of a line after the first is text of that line, as the file says.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder gbk("GBK", QStringDecoder::Flag::Stateless);
    return gbk.isValid() ? QString(gbk(bytes)) : text;
}

// A value as a line can hold it: a line break would start a new line (the format has no escape),
// and a lone surrogate has no UTF-8 form to be read back from.
QString storableValue(const QString &value)
{
    QString clean = value;
    clean.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    for (qsizetype i = 0; i < clean.size(); ++i) {
        if (clean[i].isHighSurrogate() && i + 1 < clean.size() && clean[i + 1].isLowSurrogate())
            ++i;
        else if (clean[i].isSurrogate())
            clean[i] = QChar::ReplacementCharacter;
    }
    return clean.trimmed();
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path))
{
    // Read from the file the save will replace, reached by the same walk: never through another
    // user's link in a shared folder, never a FIFO (which would wait for a writer forever).
    QString refusal;
    const int fd = ReadThroughWalk(m_path, m_readFrom, refusal);
    if (fd < 0) {
        if (!refusal.isEmpty())
            m_readError = QStringLiteral("无法读取文件 %1：%2").arg(QDir::toNativeSeparators(m_path), refusal);
        return;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        m_readError =
            QStringLiteral("无法读取文件 %1：%2").arg(QDir::toNativeSeparators(m_path), file.errorString());
        return;
    }
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_readError =
            QStringLiteral("无法读取文件 %1：%2").arg(QDir::toNativeSeparators(m_path), file.errorString());
        return;
    }
    // A file saved as "Unicode" by Windows tools is UTF-16 with its mark: its lines are kept here
    // in UTF-8 and turned back into the file's own encoding when it is saved.
    if (data.startsWith(kUtf16LeMark) || data.startsWith(kUtf16BeMark)) {
        m_encoding = data.startsWith(kUtf16LeMark) ? Encoding::Utf16LE : Encoding::Utf16BE;
        // A second mark after the first is part of the text and stays.
        QStringDecoder utf16(m_encoding == Encoding::Utf16LE ? QStringDecoder::Utf16LE
                                                             : QStringDecoder::Utf16BE,
                             QStringDecoder::Flag::ConvertInitialBom);
        data = QString(utf16(QByteArrayView(data).sliced(kUtf16LeMark.size()))).toUtf8();
    }
    m_raw = data.split('\n');
    if (!m_raw.isEmpty() && m_raw.constLast().isEmpty())
        m_raw.removeLast(); // the final line break
    m_crlf = !m_raw.isEmpty() && m_raw.constFirst().endsWith('\r');
    for (qsizetype i = 0; i < m_raw.size(); ++i) {
        const QByteArray &line = m_raw[i];
        m_lines << decodeLine(i == 0 && line.startsWith(kByteOrderMark) ? line.mid(kByteOrderMark.size())
                                                                        : line);
    }
}

QString IniFile::readString(const QString &section, const QString &key) const
{
    const auto [begin, end] = sectionRange(m_lines, section);
    if (begin < 0)
        return QString();
    QString k, v;
    for (qsizetype i = begin + 1; i < end; ++i) {
        if (splitKeyLine(m_lines[i], &k, &v) && sameName(k, key))
            return v;
    }
    return QString();
}

bool IniFile::sectionExists(const QString &section) const
{
    return sectionRange(m_lines, section).first >= 0;
}

void IniFile::insertLine(qsizetype at, const QString &text)
{
    m_lines.insert(at, text);
    m_raw.insert(at, m_crlf ? text.toUtf8() + '\r' : text.toUtf8());
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    const QString clean = storableValue(value);

    const auto [begin, end] = sectionRange(m_lines, section);
    if (begin < 0) {
        if (!m_lines.isEmpty() && !m_lines.constLast().trimmed().isEmpty())
            insertLine(m_lines.size(), QString());
        insertLine(m_lines.size(), QLatin1Char('[') + section + QLatin1Char(']'));
        insertLine(m_lines.size(), key + QLatin1Char('=') + clean);
        return;
    }
    QString k;
    qsizetype lastContent = begin;
    for (qsizetype i = begin + 1; i < end; ++i) {
        if (splitKeyLine(m_lines[i], &k, nullptr) && sameName(k, key)) {
            // The key as it was spelled, with its spacing around "=", stays. It is taken from the
            // line as it was read as a whole: its bytes alone may read otherwise (GBK bytes that
            // happen to be UTF-8 too).
            const QString &line = m_lines[i];
            qsizetype valueAt = line.indexOf(QLatin1Char('=')) + 1;
            while (valueAt < line.size() && (line[valueAt] == u' ' || line[valueAt] == u'\t'))
                ++valueAt;
            QByteArray &raw = m_raw[i];
            const bool cr = raw.endsWith('\r');
            const bool mark = i == 0 && raw.startsWith(kByteOrderMark);
            // The line is written in UTF-8 as a whole, so that it reads back as written.
            m_lines[i] = line.left(valueAt) + clean;
            raw = (mark ? kByteOrderMark : QByteArray()) + m_lines[i].toUtf8() + (cr ? "\r" : "");
            return;
        }
        if (!m_lines[i].trimmed().isEmpty())
            lastContent = i;
    }
    // After the section's last non-blank line, so that a blank line before the next section stays.
    insertLine(lastContent + 1, key + QLatin1Char('=') + clean);
}

void IniFile::save(bool usualPermissionIfNew) const
{
    if (!m_readError.isEmpty())
        throw FileError(m_readError);
    QByteArray data;
    for (const QByteArray &line : m_raw) {
        data += line;
        data += '\n';
    }
    if (m_encoding != Encoding::Bytes) {
        QStringEncoder utf16(m_encoding == Encoding::Utf16LE ? QStringEncoder::Utf16LE
                                                             : QStringEncoder::Utf16BE,
                             QStringEncoder::Flag::WriteBom);
        data = utf16(QString::fromUtf8(data));
    }
    // Only into the file that was read: what it held (a password) never goes into another put in its place.
    m_readFrom = ReplaceFileContents(m_path, data, usualPermissionIfNew ? std::nullopt : std::optional<mode_t>(0600),
                                     m_readFrom);
}
