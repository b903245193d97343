#pragma once

#include "reports/ReportForm.h"

#include <QStringList>
#include <memory>

namespace testsupport {

// A report form made and shown, so its show handler has run.
template <class Form>
std::unique_ptr<Form> shownForm()
{
    auto form = std::make_unique<Form>();
    form->show();
    return form;
}

// The result grid's rows as text, cells joined by '|': columns firstColumn up to columnCount, or
// up to the grid's own column count when columnCount is negative.
inline QStringList gridRows(const TReportForm &form, int columnCount = -1, int firstColumn = 0)
{
    const int end = columnCount < 0 ? form.vst1->columnCount() : columnCount;
    QStringList out;
    for (int r = 0; r < form.FResultAdapter->RowCount(); ++r) {
        QStringList cells;
        for (int c = firstColumn; c < end; ++c)
            cells << form.FResultAdapter->GetCell(c, r);
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// Ticks the rows of a check-list whose code (cell 1) is one of codes.
inline void tickCodes(VirtualStringTree *list, const QStringList &codes)
{
    for (int r = 0; r < list->rowCount(); ++r) {
        VirtualNode *node = list->nodeAt(r);
        if (codes.contains(list->cellText(node, 1)))
            list->setCheckState(node, Qt::Checked);
    }
}

} // namespace testsupport
