#include "reports/ufrmTopReaders.h"

TfrmTopReaders::TfrmTopReaders(QWidget *parent)
    : TRankingForm(QStringLiteral("TfrmTopReaders"), QStringLiteral("读者借阅排行榜"),
                   {{QStringLiteral("排名"), 100, QString()},
                    {QStringLiteral("姓名"), 100, QStringLiteral("PName")},
                    {QStringLiteral("图书证号"), 100, QStringLiteral("CardNo")},
                    {QStringLiteral("班级"), 300, QStringLiteral("Addr")},
                    {QStringLiteral("小计"), 100, QStringLiteral("Total")}},
                   QStringLiteral("统计结果 - 图书总数: "), parent)
{
}

QStringList TfrmTopReaders::SqlLines(const QString &quotedBegin, const QString &quotedEnd) const
{
    // Grouped by every selected column that is not counted, so that each card number is one row on
    // every server: grouping by the card number alone lists a reader once per loan on some.
    return {QStringLiteral(" select PName,CardNo,IsNull(Addr,'-') as Addr, "),
            QStringLiteral(" Count(a.Id) as Total "),
            QStringLiteral(" from   C_Loan as a,C_Patron as b,C_PatronOrg as c "),
            QStringLiteral(" where  a.Id=b.Id  and  b.Org=c.Org "),
            QStringLiteral(" and  (DateLoan between ") + quotedBegin,
            QStringLiteral(" and ") + quotedEnd + QStringLiteral(")"),
            QStringLiteral(" group by CardNo,PName,Addr "),
            QStringLiteral(" order by Total  desc "),
            QStringLiteral(" set rowcount 100 ")};
}
