/*
 * Builds folder trees from short text entries and reads trees back as sorted text, so tests can
 * set up a layout and compare what remains. buildLayout makes each entry in order, then
 * setModeAndOwner applies any owner and mode words; links may be planted by nobody through
 * runAsNobody. layoutState walks a tree with lstat through collect, keying each entry by its
 * relative path in a QMap, so the result comes out in path order, and stateLines turns it into
 * lines.
 */
#include "tests/support/FolderLayout.h"

#include "tests/support/AnotherUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace testsupport
{

namespace
{

QString ownerText(const struct stat &status)
{
    return QStringLiteral("%1:%2").arg(status.st_uid).arg(status.st_gid);
}

QString modeText(const struct stat &status)
{
    // Permission bits plus the set-user-ID, set-group-ID and sticky bits, in octal padded to four
    // digits: mode 0100755 gives 0755, and 04755 gives 4755.
    return QStringLiteral("%1").arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
}

// An owner written after an entry's name: "nobody" (user and group), ":nobody" (group only),
// "UID:GID" or ":GID" by number. user stays uid_t(-1) where only the group is given.
bool parseOwner(const QString &word, uid_t &user, gid_t &group)
{
    if (word == QLatin1String("nobody") || word == QLatin1String(":nobody")) {
        // ":nobody" leaves user at uid_t(-1), which lchown takes as keeping the user unchanged.
        user = word.startsWith(QLatin1Char(':')) ? uid_t(-1) : kNobody;
        group = kNobody;
        return true;
    }
    const qsizetype colon = word.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    // An empty user part counts as valid, but an empty or non-numeric group part makes the word no
    // owner, so "5:" is rejected.
    bool userOk = colon == 0, groupOk = false;
    user = colon == 0 ? uid_t(-1) : uid_t(word.left(colon).toUInt(&userOk));
    group = gid_t(word.mid(colon + 1).toUInt(&groupOk));
    return userOk && groupOk;
}

// Owner and mode written after an entry's name; the owner first, as a change of owner clears the
// set-user-ID and set-group-ID bits of a file.
QString setModeAndOwner(const QString &path, const QStringList &rest)
{
    const QByteArray name = QFile::encodeName(path);
    uid_t user = uid_t(-1);
    gid_t group = gid_t(-1);
    if (!rest.isEmpty() && parseOwner(rest.last(), user, group) &&
        ::lchown(name.constData(), user, group) != 0)
        return QStringLiteral("cannot give %1 to %2").arg(path, rest.last());
    uid_t firstUser = uid_t(-1);
    gid_t firstGroup = gid_t(-1);
    // A first word that is an owner means no mode was given; otherwise that word must be octal. So
    // "0700 nobody" gives nobody's user and group, then mode 0700.
    if (!rest.isEmpty() && !parseOwner(rest.first(), firstUser, firstGroup)) {
        bool ok = false;
        const mode_t mode = rest.first().toUInt(&ok, 8);
        if (!ok || ::chmod(name.constData(), mode) != 0)
            return QStringLiteral("cannot give %1 the mode %2").arg(path, rest.first());
    }
    return QString();
}

QString linkTarget(const QString &path)
{
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    // readlink writes no terminating zero, so its returned length decides the bytes; a failure
    // gives an empty target.
    return QFile::decodeName(QByteArray(target, n < 0 ? 0 : int(n)));
}

void collect(const QString &base, const QString &relative, QMap<QString, QString> &state)
{
    const QString folder = relative.isEmpty() ? base : base + QLatin1Char('/') + relative;
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString inner = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        const QString path = base + QLatin1Char('/') + inner;
        struct stat status {
        };
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            // An entry removed between the listing and lstat is recorded rather than skipped.
            state.insert(inner, QStringLiteral("gone"));
        } else if (S_ISLNK(status.st_mode)) {
            state.insert(inner, QStringLiteral("link %1 -> %2").arg(status.st_uid).arg(linkTarget(path)));
        } else if (S_ISDIR(status.st_mode)) {
            state.insert(inner, QStringLiteral("folder %1 %2").arg(modeText(status), ownerText(status)));
            // Only real folders are descended into; a link to a folder is recorded as a link, so
            // nothing is read through it.
            collect(base, inner, state);
        } else {
            QFile file(path);
            state.insert(inner,
                         fileState(status, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()));
        }
    }
}

} // namespace

QString buildLayout(const QString &base, const QStringList &entries)
{
    for (const QString &entry : entries) {
        // Words are split on spaces with empty ones dropped, so names and targets cannot hold
        // spaces; the first word is the name.
        QStringList words = entry.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString name = words.takeFirst();
        const QString path = base + QLatin1Char('/') + name;
        if (!words.isEmpty() && words.first() == QLatin1String("->")) {
            QString target = words.value(1);
            target.replace(QLatin1String("<base>"), base);
            // Only the word "by" is checked; such a link is made by nobody with ln -s, so it
            // belongs to nobody.
            if (words.value(2) == QLatin1String("by")) {
                int exitCode = -1;
                const QByteArray said =
                    runAsNobody({QStringLiteral("ln"), QStringLiteral("-s"), target, path}, &exitCode);
                if (exitCode != 0)
                    return QStringLiteral("nobody cannot plant %1: %2")
                        .arg(entry, QString::fromLocal8Bit(said));
            } else if (::symlink(QFile::encodeName(target).constData(),
                                 QFile::encodeName(path).constData()) != 0) {
                return QStringLiteral("cannot make the link %1").arg(entry);
            }
            continue;
        }
        if (name.endsWith(QLatin1Char('/'))) {
            // The explicit chmod gives 0755 whatever the umask is.
            if (!QDir().mkdir(path) || ::chmod(QFile::encodeName(path).constData(), 0755) != 0)
                return QStringLiteral("cannot make the folder %1").arg(name);
        } else {
            QFile file(path);
            // NewOnly makes an entry naming an existing file fail rather than overwrite it.
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
                file.write("old " + name.toUtf8() + '\n') < 0)
                return QStringLiteral("cannot make the file %1").arg(name);
            file.close();
            if (::chmod(QFile::encodeName(path).constData(), 0644) != 0)
                return QStringLiteral("cannot give %1 its mode").arg(name);
        }
        // Links never reach this step. For example, "data/book.xls 0600 :nobody" makes a 0644
        // file, gives its group to nobody, then sets 0600.
        if (const QString failed = setModeAndOwner(path, words); !failed.isEmpty())
            return failed;
    }
    return QString();
}

QMap<QString, QString> layoutState(const QString &base)
{
    QMap<QString, QString> state;
    collect(base, QString(), state);
    return state;
}

QString fileState(const struct stat &status, const QByteArray &content)
{
    return QStringLiteral("file %1 %2: %3")
        .arg(modeText(status), ownerText(status), QString::fromUtf8(content));
}

QStringList stateLines(const QMap<QString, QString> &state)
{
    QStringList lines;
    for (auto it = state.cbegin(); it != state.cend(); ++it)
        lines.append(it.key() + QStringLiteral(": ") + it.value());
    return lines;
}

LayoutFolder::LayoutFolder(const QStringList &entries)
{
    // 0755 lets other users such as nobody enter; on failure base() stays empty.
    if (!m_dir.isValid() || ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) != 0) {
        m_error = QStringLiteral("no temporary folder that others may enter");
        return;
    }
    m_base = QFileInfo(m_dir.path()).canonicalFilePath();
    m_error = buildLayout(m_base, entries);
}

} // namespace testsupport
