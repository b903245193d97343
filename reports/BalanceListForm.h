#pragma once

#include "reports/ReportForm.h"

#include <optional>

// Forms that list readers with their balance: the balance cell is the number written with two
// decimals, and the binder sums the balances it shows.
class TBalanceListForm : public TReportForm
{
    Q_OBJECT
public:
    // Fixed, two decimals, the user's decimal separator: how a balance is shown and exported.
    static QString BalanceText(double value);
    // The number in a balance text written with the user's decimal separator; throws
    // ConversionError when the text is not one.
    static double BalanceValue(const QString &text);

protected:
    using TReportForm::TReportForm;
    // The frame's binder with fields for cells 1, 2, ..., where the field balanceField is written as
    // a number. A NULL balance leaves its cell empty and stays out of the sum. Returns the sum of
    // the balances, or nothing when a newer run superseded this one.
    std::optional<double> BindBalanceRows(Run &run, TADOQuery &query, const QStringList &fields,
                                          const QString &balanceField);
};
