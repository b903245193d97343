/*
 * Ranks titles by how often they were lent in a range. TRankingForm gets the column layout and the
 * summary caption, and it asks SqlLines for the statement with both bounds already quoted. The
 * empty field name gives the rank column no query column.
 */
#include "reports/ufrmTopBooks.h"

TfrmTopBooks::TfrmTopBooks(QWidget *parent)
    : TRankingForm(QStringLiteral("TfrmTopBooks"), QStringLiteral("热门图书排行榜"),
                   {{QStringLiteral("排名"), 100, QString()},
                    {QStringLiteral("题名"), 880, QStringLiteral("F200")},
                    {QStringLiteral("小计"), 100, QStringLiteral("Total")}},
                   QStringLiteral("统计结果 - 借阅总次数: "), parent)
{
}

QStringList TfrmTopBooks::SqlLines(const QString &quotedBegin, const QString &quotedEnd) const
{
    // Rows are grouped by title text, so different records that share a title count together as
    // one row.
    return {QStringLiteral(" select convert(nvarchar(255),F200) as F200, "),
            QStringLiteral(" Count(a.CtrlNo) as Total "),
            QStringLiteral(" from C_Loan as a,B_Brief as b"),
            QStringLiteral(" where a.CtrlNo=b.CtrlNo "),
            QStringLiteral(" and (DateLoan between ") + quotedBegin,
            QStringLiteral(" and ") + quotedEnd + QStringLiteral(")"),
            QStringLiteral(" group by F200"),
            QStringLiteral(" order by Total  desc"),
            QStringLiteral(" set rowcount 100")};
}
