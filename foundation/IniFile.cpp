#include "foundation/IniFile.h"

#include "platform/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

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

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path))
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray data = file.readAll();
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    QString text = QString::fromUtf8(data);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    m_lines = text.split(QLatin1Char('\n'));
    if (!m_lines.isEmpty() && m_lines.constLast().isEmpty())
        m_lines.removeLast(); // the final line break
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

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    // A line break in a value would start a new line of the file; the ini format has no escape.
    QString clean = value;
    clean.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString newLine = key + QLatin1Char('=') + clean;

    const auto [begin, end] = sectionRange(m_lines, section);
    if (begin < 0) {
        if (!m_lines.isEmpty() && !m_lines.constLast().trimmed().isEmpty())
            m_lines.append(QString());
        m_lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
        m_lines.append(newLine);
        return;
    }
    QString k;
    qsizetype lastContent = begin;
    for (qsizetype i = begin + 1; i < end; ++i) {
        if (splitKeyLine(m_lines[i], &k, nullptr) && sameName(k, key)) {
            m_lines[i] = k + QLatin1Char('=') + clean; // keeps the key as it was spelled
            return;
        }
        if (!m_lines[i].trimmed().isEmpty())
            lastContent = i;
    }
    // After the section's last non-blank line, so that a blank line before the next section stays.
    m_lines.insert(lastContent + 1, newLine);
}

void IniFile::save() const
{
    QByteArray data;
    for (const QString &line : m_lines) {
        data += line.toUtf8();
        data += '\n';
    }

    const QFileInfo info(m_path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    QByteArray tmpl = target + ".XXXXXX";
    // mkstemp creates the file with mode 0600, so the password is never readable by others.
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        const int error = errno;
        throw FileError(QStringLiteral("无法写入文件 %1：%2").arg(m_path, systemErrorText(error)));
    }
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(tmpl.constData());
        throw FileError(QStringLiteral("无法写入文件 %1：%2").arg(m_path, systemErrorText(error)));
    };
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        p += n;
        left -= n;
    }
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ::fsync(fd) != 0)
        fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(tmpl.constData());
        throw FileError(QStringLiteral("无法写入文件 %1：%2").arg(m_path, systemErrorText(error)));
    }
    if (::rename(tmpl.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(tmpl.constData());
        throw FileError(QStringLiteral("无法写入文件 %1：%2").arg(m_path, systemErrorText(error)));
    }
}
