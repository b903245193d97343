#pragma once

#include "platform/FileReplace.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// An ini file with the rules config.ini and unixODBC's files need: sections and keys matched without
// regard to case, a missing file, section or key reads empty, present keys are rewritten in place,
// others are appended to their section. Every line that is not written stays byte for byte (its
// encoding, spacing and line end), so a file saved on Windows in the GBK code page keeps its other
// sections; values are read as UTF-8, or as GBK where the bytes are no UTF-8.
// A file that starts with a UTF-16 byte-order mark (LE or BE) is read as UTF-16 and saved in it,
// mark included; one with the UTF-8 mark keeps it.
class IniFile
{
public:
    // Reads the file now; a missing file reads empty, an unreadable one too (see readError).
    explicit IniFile(QString path);

    QString readString(const QString &section, const QString &key) const;
    void writeString(const QString &section, const QString &key, const QString &value);
    bool sectionExists(const QString &section) const;

    // Why an existing file could not be read ("无法读取文件 ...：Permission denied"); empty when it
    // was read or does not exist. Such a file is never saved over.
    const QString &readError() const { return m_readError; }

    // Saves the whole file as ReplaceFileContents saves (through a symbolic link to its target): the
    // file keeps its owner, group, permission and ACL, and a new one is readable by its owner only
    // unless usualPermissionIfNew is set. Refused when the file there is no longer the one that was
    // read (or one appeared where none was, or the folder of a missing one is another). Throws
    // FileError when it cannot.
    void save(bool usualPermissionIfNew = false) const;

    const QString &path() const { return m_path; }
    // The lines as text, without line ends.
    QStringList lines() const { return m_lines; }

private:
    void insertLine(qsizetype at, const QString &text);

    QString m_path;
    QString m_readError;
    mutable FileIdentity m_readFrom; // the file read, and after a save the one saved
    QList<QByteArray> m_raw; // the file's lines as they are, a CR before the line feed included
    QStringList m_lines;     // the same lines decoded, without CR and byte-order mark
    bool m_crlf = false;
    enum class Encoding { Bytes, Utf16LE, Utf16BE } m_encoding = Encoding::Bytes;
};
