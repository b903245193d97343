/*
 * Sets up the balance report: a card-number field and two run buttons, each building its statement
 * through SqlLines and passing it to BindVST, which opens it and fills the grid through
 * BindBalanceRows. The exact search needs a non-blank card number. The all-arrears run takes
 * readers whose pBalance is below zero. The summary line of reader count and total is written only
 * when BindBalanceRows hands back a sum.
 */
#include "reports/ufrmBalance.h"

#include "foundation/StatHelper.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TfrmBalance::TfrmBalance(QWidget *parent)
    : TBalanceListForm(QStringLiteral("TfrmBalance"), QStringLiteral("欠款查询"), parent)
{
    lbl5 = new QLabel(QStringLiteral("图书证号:"), gbCondition);
    lbl5->setObjectName(QStringLiteral("lbl5"));
    edtCardNo = new QLineEdit(gbCondition);
    edtCardNo->setObjectName(QStringLiteral("edtCardNo"));
    lbl1 = new QLabel(QStringLiteral("余额：负数为欠款，正数为存款。"), gbCondition);
    lbl1->setObjectName(QStringLiteral("lbl1"));
    btnSearch = MakeButton(QStringLiteral("btnSearch"), QStringLiteral("精确查询"));
    btnAll = MakeButton(QStringLiteral("btnAll"), QStringLiteral("全部欠款"));
    ConditionLayout()->addWidget(lbl5, 0, 0);
    ConditionLayout()->addWidget(edtCardNo, 0, 1);
    ConditionLayout()->addWidget(lbl1, 1, 0, 1, 2);
    ConditionLayout()->setColumnMinimumWidth(1, 200);
    PlaceRunButtons({{btnSearch, [this] { btnSearchClick(); }}, {btnAll, [this] { btnAllClick(); }}}, 2, 110);
}

void TfrmBalance::FormShow()
{
    TBalanceListForm::FormShow();
    // The card field gets the focus once the base show has run, so a number can be typed at once.
    edtCardNo->setFocus();
}

void TfrmBalance::InitColumns()
{
    FResultAdapter->AddColumn(QStringLiteral("序号"), 100, true);
    FResultAdapter->AddColumn(QStringLiteral("图书证号"), 150, true);
    FResultAdapter->AddColumn(QStringLiteral("姓名"), 150, true);
    FResultAdapter->AddColumn(QStringLiteral("院系"), 240, true);
    FResultAdapter->AddColumn(QStringLiteral("班级"), 240, true);
    FResultAdapter->AddColumn(QStringLiteral("余额"), 100, true);
    FResultAdapter->AddColumn(QStringLiteral("状态"), 100, true);
}

QStringList TfrmBalance::SqlLines(const std::optional<QString> &card)
{
    // With a card, the filter is "CardNo =" plus the quoted number. Without one, it is pBalance <
    // 0, so only readers in arrears are listed. A missing Addr shows as '-'. Ascending order puts
    // the largest debt first: balances -30 and -5 list -30 first.
    return {QStringLiteral(" select CardNo, PName, DispName, IsNull(Addr,'-') as Addr, pBalance,  Status = "),
            GetStatusCaseSQL(),
            QStringLiteral(" from C_Patron p, C_PatronOrg po "),
            QStringLiteral(" where  p.Org = po.Org "),
            card ? QStringLiteral(" and CardNo =") + QuotedStr(*card)
                 : QStringLiteral(" and p.pBalance < 0 "),
            QStringLiteral(" order by pBalance asc ")};
}

void TfrmBalance::btnSearchClick()
{
    // The text is trimmed first, so a field holding only blanks counts as empty and gives the hint
    // instead of a query.
    const QString card = edtCardNo->text().trimmed();
    if (card.isEmpty()) {
        SetStatus(QStringLiteral("请输入图书证号！"));
        edtCardNo->setFocus();
        return;
    }
    SetStatus(QStringLiteral(" 精确查询"));
    {
        Run run(this, btnSearch);
        BindVST(run, SqlText(SqlLines(card)));
    }
    edtCardNo->setFocus();
}

void TfrmBalance::btnAllClick()
{
    // This run opens no card filter, so it needs no input check before it starts.
    Run run(this, btnAll);
    SetStatus(QStringLiteral("全部欠款"));
    BindVST(run, SqlText(SqlLines(std::nullopt)));
}

void TfrmBalance::BindVST(const QString &sql)
{
    // A run with no button, for callers outside the form's own buttons.
    Run run(this, nullptr);
    BindVST(run, sql);
}

void TfrmBalance::BindVST(Run &run, const QString &sql)
{
    auto query = OpenQuery(sql, this);
    const QStringList fields{QStringLiteral("CardNo"), QStringLiteral("PName"),    QStringLiteral("DispName"),
                             QStringLiteral("Addr"),   QStringLiteral("pBalance"), QStringLiteral("Status")};
    // No sum means no summary is written. Otherwise the reader count comes from the query's record
    // count: two readers owing 30 and 5 give a count of 2 and the text of -35.
    if (const auto sum = BindBalanceRows(run, *query, fields, QStringLiteral("pBalance")))
        SetSummary(QStringLiteral("统计结果 - 读者总数: ") + QString::number(query->recordCount()) +
                   QStringLiteral("    欠款总额: ") + BalanceText(*sum));
}
