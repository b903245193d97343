#pragma once

#include <QString>

#include <cstring>
#include <exception>

// Errors carry the message a user should read; the event wrapper shows it in a message box.
class KovError : public std::exception
{
public:
    explicit KovError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }
    // The kind of error as the program names it ("EDatabaseError", ...), shown by the settings form.
    virtual QString className() const { return QStringLiteral("Exception"); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The database or its driver refused, or could not be reached.
class DatabaseError : public KovError
{
public:
    using KovError::KovError;
    QString className() const override { return QStringLiteral("EDatabaseError"); }
};

// A text could not be read as the number or value that was asked of it.
class ConversionError : public KovError
{
public:
    using KovError::KovError;
    QString className() const override { return QStringLiteral("EConvertError"); }
};

// The spreadsheet application could not be started or did not do its work.
class SpreadsheetError : public KovError
{
public:
    using KovError::KovError;
    QString className() const override { return QStringLiteral("ESpreadsheetError"); }
};

// A file of the program's own (config.ini, the ODBC ini files) could not be read or written.
class FileError : public KovError
{
public:
    using KovError::KovError;
    QString className() const override { return QStringLiteral("EFileError"); }
};

// An opening that the window gave up while it waited (a newer run, a closed form or window); it
// ends the run quietly: nothing is shown for it.
class QueryAbandoned : public std::exception
{
public:
    const char *what() const noexcept override { return "query abandoned"; }
};

// The system's words for an error number, as the messages quote them after the program's own.
inline QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
