#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace testsupport
{

// Builds a small tree of folders, files and symbolic links in the folder base, root acting, one
// entry after the other (a name's folder comes before it):
//   "data/ [MODE] [OWNER]"          a folder, 0755 unless an octal MODE is given
//   "data/book.xls [MODE] [OWNER]"  a file holding "old data/book.xls\n", 0644 unless MODE is given
//   "docs -> TARGET [by nobody]"    a link, planted by the user nobody with ln -s when so marked;
//                                   "<base>" in TARGET stands for base
// OWNER is "nobody" (its user and group) or ":nobody" (its group only), or by number "UID:GID" or
// ":GID". Returns what failed, or an empty string.
QString buildLayout(const QString &base, const QStringList &entries);

// A temporary folder that every user may enter, holding a layout built as buildLayout builds it.
class LayoutFolder
{
public:
    explicit LayoutFolder(const QStringList &entries);
    // The folder's real path, every layout path below it.
    const QString &base() const { return m_base; }
    // What failed in making it, or an empty string.
    const QString &error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QString m_base;
    QString m_error;
};

// Every entry under base, links not followed, by its path relative to base: "folder MODE UID:GID",
// "file MODE UID:GID: CONTENT" or "link UID -> TARGET".
QMap<QString, QString> layoutState(const QString &base);
// How layoutState describes a file with this status and content.
QString fileState(const struct stat &status, const QByteArray &content);
// The state as "path: description" lines, for comparisons that show what differs.
QStringList stateLines(const QMap<QString, QString> &state);

} // namespace testsupport
