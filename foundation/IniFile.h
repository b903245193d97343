#pragma once

#include <QString>
#include <QStringList>

// An ini file with the rules config.ini needs: sections and keys matched without regard to case,
// a missing file, section or key reads empty, present keys are rewritten in place, others are
// appended to their section, every other section and line is kept as it was.
class IniFile
{
public:
    explicit IniFile(QString path); // reads the file now; a missing or unreadable file reads empty

    QString readString(const QString &section, const QString &key) const;
    void writeString(const QString &section, const QString &key, const QString &value);
    bool sectionExists(const QString &section) const;

    // Writes the whole file to a new file beside it and moves that into place, readable by its
    // owner only; throws FileError when it cannot, leaving the old file as it was.
    void save() const;

    const QString &path() const { return m_path; }
    QStringList lines() const { return m_lines; }

private:
    QString m_path;
    QStringList m_lines;
};
