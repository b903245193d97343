#include "reports/BalanceListForm.h"

#include "platform/Errors.h"

#include <QLocale>
#include <vector>

QString TBalanceListForm::BalanceText(double value)
{
    QString text = QString::number(value, 'f', 2);
    // A value that rounds to nothing keeps no sign: -0.001 reads 0.00.
    if (text == QLatin1String("-0.00"))
        text = QStringLiteral("0.00");
    text.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
    return text;
}

double TBalanceListForm::BalanceValue(const QString &text)
{
    bool ok = false;
    const double value = QLocale::system().toDouble(text.trimmed(), &ok);
    if (!ok)
        throw ConversionError(QStringLiteral("'%1' 不是有效的浮点数").arg(text));
    return value;
}

std::optional<double> TBalanceListForm::BindBalanceRows(Run &run, TADOQuery &query, const QStringList &fields,
                                                        const QString &balanceField)
{
    TVirtualTreeAdapter &grid = *FResultAdapter;
    grid.BeginUpdate();
    struct UpdateCloser {
        TVirtualTreeAdapter &grid;
        ~UpdateCloser() { grid.EndUpdate(); }
    } closer{grid};
    grid.Clear();
    grid.AddRows(query.recordCount());

    std::vector<int> fieldIndexes;
    int balanceIndex = -1;
    for (const QString &name : fields) {
        const int index = query.fieldIndex(name);
        if (index < 0)
            throw DatabaseError(QStringLiteral("结果中没有字段 %1").arg(name));
        fieldIndexes.push_back(index);
        if (name.compare(balanceField, Qt::CaseInsensitive) == 0)
            balanceIndex = index;
    }
    double sum = 0;
    int position = 0;
    query.first();
    while (!query.eof()) {
        if (!run.Yield())
            return std::nullopt;
        grid.SetCell(0, position, QString::number(position + 1));
        for (int i = 0; i < int(fieldIndexes.size()); ++i) {
            const int field = fieldIndexes[i];
            if (field != balanceIndex) {
                grid.SetCell(i + 1, position, query.text(field));
            } else if (!query.isNull(field)) {
                // A reader without a balance shows an empty cell instead of stopping the run.
                const double balance = BalanceValue(query.text(field));
                grid.SetCell(i + 1, position, BalanceText(balance));
                sum += balance;
            }
        }
        ++position;
        query.next();
    }
    return sum;
}
