#pragma once

#include <QString>

#include <string_view>

// The value-to-text conversion of the result set: how each kind of value reads in the grids.
namespace odbctext
{

// A date-time as the driver gave it, kept in 12 bytes.
struct Stamp {
    qint16 year;
    quint8 month, day, hour, minute, second;
    quint8 unused;
    quint32 fraction;
};
static_assert(sizeof(Stamp) == 12);

// The shortest digits that read back as the same value, without an exponent from 1E-5 to 1E15,
// with the given decimal separator. single: the value was a 4-byte real.
QString formatReal(double value, bool single, const QString &point);
// A decimal as the server sent it ("12.50", ".5", "1.0e+20") in its shortest exact form; any other
// text as it is.
QString formatDecimal(std::string_view raw, const QString &point);
// "yyyy-MM-dd hh:mm:ss", or "yyyy-MM-dd" alone at exactly midnight.
QString formatStamp(const Stamp &s);
// Reads "yyyy-MM-dd", "yyyy-MM-dd hh:mm", "yyyy-MM-dd hh:mm:ss" with an optional fraction ("T" may
// stand for the blank, a zone suffix is ignored); false for any other text.
bool parseStampText(std::string_view text, Stamp &stamp);
// A computed SQLite value (SQLite hands every computed value over as text) shown as the server's
// typed value would be: SQLite's text of a real as a number, a date-time text as a date-time, any
// other text as it came.
QString formatDynamic(std::string_view raw, const QString &point);

} // namespace odbctext
