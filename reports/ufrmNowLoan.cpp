/*
 * Counts, per department display name, the readers who hold at least one unreturned loan, largest
 * first, and hands the statement to TReaderCountForm with its captions. Departments that share a
 * display name merge into one row. Readers whose Org has no C_PatronOrg row are left out.
 */
#include "reports/ufrmNowLoan.h"

TfrmNowLoan::TfrmNowLoan(QWidget *parent)
    : TReaderCountForm(QStringLiteral("TfrmNowLoan"), QStringLiteral("当前有借阅的读者"),
                       QStringLiteral("当前有借阅的读者人数"), 200,
                       {QStringLiteral(" select po.DispName, count(p.Id) as Total "),
                        QStringLiteral(" from C_PatronOrg po, C_Patron p "),
                        QStringLiteral(" where po.Org = p.Org and p.Id in ( "),
                        QStringLiteral(" select distinct  l.Id "),
                        QStringLiteral(" from C_Loan l "),
                        QStringLiteral(" where DateRetu is null "),
                        QStringLiteral(" )"),
                        QStringLiteral(" group by po.DispName "),
                        QStringLiteral(" order by Total desc ")},
                       parent)
{
}
