/*
 * Counts, for each department's display name, the readers whose Id occurs at least once in C_Loan,
 * largest count first. The statement, form name, caption and a width are passed to the
 * TReaderCountForm base, which runs and shows them.
 */
#include "reports/ufrmHadLoan.h"

// The subquery's distinct Ids keep a reader with many loans from counting more than once.
TfrmHadLoan::TfrmHadLoan(QWidget *parent)
    : TReaderCountForm(QStringLiteral("TfrmHadLoan"), QStringLiteral("已经借阅过的读者"),
                       QStringLiteral("已经借阅过的读者人数"), 220,
                       {QStringLiteral(" select po.DispName, count(p.Id) as Total "),
                        QStringLiteral(" from   C_PatronOrg po, C_Patron p "),
                        QStringLiteral(" where  po.Org = p.Org  and p.Id  in "),
                        QStringLiteral(" ( select distinct Id "),
                        QStringLiteral(" from   C_Loan )  "),
                        QStringLiteral(" group by po.DispName "),
                        QStringLiteral(" order by Total desc ")},
                       parent)
{
}
