#include "reports/ufrmLoanDistribute.h"

#include "foundation/StatHelper.h"
#include "platform/Errors.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <map>

TfrmLoanDistribute::TfrmLoanDistribute(QWidget *parent)
    : TReportForm(QStringLiteral("TfrmLoanDistribute"), QStringLiteral("借阅数量分布(未还图书)"), parent)
{
    // The panels' splitter carries another name here: spltr1 is the one between memo and grid.
    spltr2 = spltr1;
    spltr2->setObjectName(QStringLiteral("spltr2"));

    CreateCheckList(m_rank, QStringLiteral("vstRank"), QString(), QStringLiteral("读者类型:"));
    m_rank.filler = FillRankList;
    vstRank = m_rank.vst;
    btnSelectAll = m_rank.btnSelectAll;
    btnInvertSelect = m_rank.btnInvertSelect;
    btnCancelSelectAll = m_rank.btnCancelSelectAll;
    lbl6 = m_rank.panel->findChild<QLabel *>();
    if (lbl6)
        lbl6->setObjectName(QStringLiteral("lbl6"));

    btnStat = MakeButton(QStringLiteral("btnStat"), QStringLiteral("分布统计"));
    ConditionLayout()->addWidget(m_rank.panel, 0, 0, 3, 1);
    ConditionLayout()->setRowStretch(0, 1);
    // Tall enough for the reader-type list, anchored to the panel's bottom, to show seven types.
    PlaceRunButtons({{btnStat, [this] { btnStatClick(); }}}, 1, 272, 1);

    mmList = new QPlainTextEdit(gbResult);
    mmList->setObjectName(QStringLiteral("mmList"));
    mmList->setReadOnly(true);
    mmList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    spltrMemo = new QSplitter(Qt::Vertical, gbResult);
    spltrMemo->setObjectName(QStringLiteral("spltr1"));
    spltrMemo->setHandleWidth(10);
    spltrMemo->setChildrenCollapsible(false);
    gbResult->layout()->removeWidget(vst1);
    spltrMemo->addWidget(mmList);
    spltrMemo->addWidget(vst1);
    spltrMemo->setStretchFactor(0, 0);
    spltrMemo->setStretchFactor(1, 1);
    spltrMemo->setSizes({100, 10000});
    gbResult->layout()->addWidget(spltrMemo);
}

void TfrmLoanDistribute::FormShow()
{
    TReportForm::FormShow();
    InitCheckList(m_rank, true, QStringLiteral("名称"));
    FitCheckListToColumns(m_rank);
    FRankAdapter = m_rank.adapter.get();
    FillCheckLists();
}

void TfrmLoanDistribute::InitColumns()
{
    FResultAdapter->AddColumn(QStringLiteral("序号"), 100, true);
    FResultAdapter->AddColumn(QStringLiteral("图书证号"), 100, true);
    FResultAdapter->AddColumn(QStringLiteral("姓名"), 100, true);
    FResultAdapter->AddColumn(QStringLiteral("班级"), 500, true);
    FResultAdapter->AddColumn(QStringLiteral("已借图书"), 100, true);
}

QStringList TfrmLoanDistribute::SqlLines(const QString &codes)
{
    // Grouped by every selected column that is not counted, so that each card number is one row on
    // every server: grouping by the card number alone lists a reader once per loan on some.
    return {QStringLiteral(" select CardNo,PName, IsNull(Addr,'-') as Addr, count(*) as Total "),
            QStringLiteral(" from C_Loan as a,C_Patron as b,C_PatronOrg as c"),
            QStringLiteral(" where  b.Org=c.Org and DateRetu is null and a.ID=b.ID "),
            QStringLiteral(" and b.Rank in(") + codes + QStringLiteral(")"),
            QStringLiteral(" group by CardNo,PName,Addr"),
            QStringLiteral(" order by Total desc")};
}

void TfrmLoanDistribute::btnStatClick()
{
    const QString codes = FRankAdapter ? GetCheckedRanks(vstRank, FRankAdapter) : QString();
    if (codes.isEmpty()) {
        SetStatus(QStringLiteral("提示: 请选择读者类型！"));
        return;
    }
    SetStatus(QStringLiteral("分布统计"));
    Run run(this, btnStat);
    if (!BindVST(run, SqlText(SqlLines(codes))))
        return;
    // The button comes back before the digest; a click now starts a newer run, which stops this digest.
    btnStat->setEnabled(true);
    ShowDistribution(run);
}

bool TfrmLoanDistribute::BindVST(Run &run, const QString &sql)
{
    auto query = OpenQuery(sql, this);
    BindOptions options;
    options.fields = {QStringLiteral("CardNo"), QStringLiteral("PName"), QStringLiteral("Addr"),
                      QStringLiteral("Total")};
    const qint64 sum = BindRows(run, *query, options);
    if (sum < 0)
        return false;
    SetSummary(QStringLiteral("统计结果 - 有借阅的读者总数: ") + QString::number(query->recordCount()) +
               QStringLiteral("    未还图书总数: ") + QString::number(sum));
    return true;
}

void TfrmLoanDistribute::ShowDistribution(Run &run)
{
    mmList->clear();
    TVirtualTreeAdapter &grid = *FResultAdapter;
    const int rows = grid.RowCount();
    if (rows == 0)
        return;
    // One pass counts every row; the largest number is the first row's, the rows coming largest
    // first, but taking the maximum keeps the digest whole should the rows have been reordered.
    std::map<qint64, qint64> counts;
    qint64 largest = 0;
    for (int row = 0; row < rows; ++row) {
        if (!run.Yield())
            return;
        bool ok = false;
        const QString text = grid.GetCell(4, row);
        const qint64 books = text.toLongLong(&ok);
        if (!ok)
            throw ConversionError(QStringLiteral("'%1' 不是有效的整数").arg(text));
        ++counts[books];
        largest = std::max(largest, books);
    }
    for (qint64 n = 1; n <= largest; ++n) {
        if (!run.Yield())
            return;
        const auto found = counts.find(n);
        const qint64 count = found == counts.end() ? 0 : found->second;
        mmList->appendPlainText(QStringLiteral("借阅了 ") + QString::number(n) +
                                QStringLiteral(" 册图书的有： ") + QString::number(count) +
                                QStringLiteral(" 个读者！ "));
    }
}
