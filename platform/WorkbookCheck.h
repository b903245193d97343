#pragma once

#include <QByteArray>
#include <QString>

// What makes the bytes no complete Excel 97-2003 workbook: no compound-file signature, a sector
// table, folder or chain that points past the end, no "Workbook" stream, or a stream whose records
// do not run from a BOF to the final EOF. The empty text for a complete workbook.
QString XlsWorkbookDefect(const QByteArray &data);
