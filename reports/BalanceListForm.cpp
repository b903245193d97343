/*
 * Formats and parses reader balances as fixed two-decimal numbers in the system locale's decimal
 * separator, and binds query rows into the result grid while summing those balances. The binder
 * writes each row's 1-based position to cell 0 and the listed fields to cells 1 onward, parsing
 * and reformatting only the balance field.
 */
#include "reports/BalanceListForm.h"

#include "platform/Errors.h"

#include <QLocale>
#include <vector>

namespace
{
// The binder asks the user's decimal separator once: asking the system locale per cell costs more
// than the rest of the cell's work.
QString balanceText(double value, QChar decimalPoint)
{
    // Example with ',' as separator: 1234.5 gives "1234.50", then "1234,50" below.
    QString text = QString::number(value, 'f', 2);
    // A value that rounds to nothing keeps no sign: -0.001 reads 0.00.
    if (text == QLatin1String("-0.00"))
        text = QStringLiteral("0.00");
    if (decimalPoint != QLatin1Char('.'))
        text.replace(QLatin1Char('.'), decimalPoint);
    return text;
}

double balanceValue(const QString &text, QChar decimalPoint)
{
    bool ok = false;
    double value = 0;
    // The separator is mapped back to a point before parsing, so with ',' as separator "12,30"
    // reads 12.3.
    if (decimalPoint == QLatin1Char('.')) {
        value = text.toDouble(&ok);
    } else {
        QString plain = text;
        value = plain.replace(decimalPoint, QLatin1Char('.')).toDouble(&ok);
    }
    // Within BindBalanceRows, an unparsable non-NULL balance ends the bind with this error.
    if (!ok)
        throw ConversionError(QStringLiteral("'%1' 不是有效的浮点数").arg(text));
    return value;
}
} // namespace

QString TBalanceListForm::BalanceText(double value)
{
    return balanceText(value, QLocale::system().decimalPoint().at(0));
}

double TBalanceListForm::BalanceValue(const QString &text)
{
    return balanceValue(text, QLocale::system().decimalPoint().at(0));
}

std::optional<double> TBalanceListForm::BindBalanceRows(Run &run, TADOQuery &query, const QStringList &fields,
                                                        const QString &balanceField)
{
    TVirtualTreeAdapter &grid = *FResultAdapter;
    GridRebind rebind(grid, query.recordCount(), true);

    std::vector<int> fieldIndexes;
    int balanceIndex = -1;
    // Every name is resolved before any row is read; balanceIndex stays -1 when balanceField is
    // not among fields, and then every cell is copied as text.
    for (const QString &name : fields) {
        const int index = query.fieldIndex(name);
        if (index < 0)
            throw DatabaseError(QStringLiteral("结果中没有字段 %1").arg(name));
        fieldIndexes.push_back(index);
        if (name.compare(balanceField, Qt::CaseInsensitive) == 0)
            balanceIndex = index;
    }
    const QChar decimalPoint = QLocale::system().decimalPoint().at(0);
    double sum = 0;
    int position = 0;
    query.first();
    while (!query.eof()) {
        // A false Yield ends the bind without a sum; rows bound so far are not undone here.
        if (!run.Yield())
            return std::nullopt;
        rebind.Reach(position);
        grid.SetCell(0, position, QString::number(position + 1));
        for (int i = 0; i < int(fieldIndexes.size()); ++i) {
            const int field = fieldIndexes[i];
            if (field != balanceIndex) {
                grid.SetCell(i + 1, position, query.text(field));
            } else if (!query.isNull(field)) {
                // A reader without a balance shows an empty cell instead of stopping the run.
                const QString text = query.text(field);
                // The balance is reformatted rather than copied, so "5" shows as "5.00" and the
                // sum uses the parsed number.
                const double balance = balanceValue(text, decimalPoint);
                grid.SetCell(i + 1, position, balanceText(balance, decimalPoint));
                sum += balance;
            }
        }
        ++position;
        query.next();
    }
    return sum;
}
