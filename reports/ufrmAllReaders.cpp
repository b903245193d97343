/*
 * Counts readers per department, or lists them one by one, filtered by three check-lists: reader
 * type, department and card status. The constructor lays the lists side by side next to a narrow
 * button column, and the show handler gives each list its adapter and then fills it. A click on
 * either button rebuilds the result columns, reads the ticked codes and builds the statement with
 * one condition per list. It then binds the result under a Run, which disables the clicked button
 * until the run ends.
 */
#include "reports/ufrmAllReaders.h"

#include "foundation/StatHelper.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

TfrmAllReaders::TfrmAllReaders(QWidget *parent)
    : TBalanceListForm(QStringLiteral("TfrmAllReaders"), QStringLiteral("全部读者人数统计"), parent)
{
    gpnlCondition = new QWidget(gbCondition);
    gpnlCondition->setObjectName(QStringLiteral("gpnlCondition"));
    auto *columns = new QGridLayout(gpnlCondition);
    columns->setContentsMargins(0, 0, 0, 0);
    // Holds references, so assigning place.box in the loop sets gb1, gb2 or gb3 even though the
    // array is const.
    struct Place {
        CheckList &list;
        const char *vstName;
        const char *suffix;
        const char *panelName;
        const char *boxName;
        QString caption;
        QGroupBox *&box;
    };
    // The lists take columns 0, 1 and 2 in this order, and each suffix names that list's buttons,
    // e.g. btnSelectAllRank.
    const Place places[] = {
        {m_rank, "vstRank", "Rank", "spnl1", "gb1", QStringLiteral("读者类型（一个都不选表示忽略此条件）"),
         gb1},
        {m_org, "vstOrg", "Org", "spnl2", "gb2", QStringLiteral("部门院系（一个都不选表示忽略此条件）"), gb2},
        {m_status, "vstStatus", "Status", "spnl3", "gb3",
         QStringLiteral("证号状态（一个都不选表示忽略此条件）"), gb3},
    };
    int column = 0;
    for (const Place &place : places) {
        auto *panel = new QWidget(gpnlCondition);
        panel->setObjectName(QString::fromLatin1(place.panelName));
        auto *panelLayout = new QVBoxLayout(panel);
        panelLayout->setContentsMargins(0, 0, 0, 0);
        place.box = new QGroupBox(place.caption, panel);
        place.box->setObjectName(QString::fromLatin1(place.boxName));
        panelLayout->addWidget(place.box);
        auto *boxLayout = new QVBoxLayout(place.box);
        boxLayout->setContentsMargins(5, 5, 5, 5);
        CreateCheckList(place.list, QString::fromLatin1(place.vstName), QString::fromLatin1(place.suffix));
        boxLayout->addWidget(place.list.panel);
        columns->addWidget(panel, 0, column);
        // Every list column stretches by 1, so the three lists share the width equally.
        columns->setColumnStretch(column, 1);
        ++column;
    }
    vstRank = m_rank.vst;
    vstOrg = m_org.vst;
    vstStatus = m_status.vst;
    // A filler makes FillCheckLists fill the list, and lets a later show try again if that filling
    // failed.
    m_rank.filler = FillRankList;
    m_org.filler = FillOrgList;
    m_status.filler = FillStatusList;

    spnl4 = new QWidget(gbCondition);
    spnl4->setObjectName(QStringLiteral("spnl4"));
    spnl4->setFixedWidth(92);
    auto *buttons = new QVBoxLayout(spnl4);
    buttons->setContentsMargins(0, 0, 0, 0);
    btnStat = MakeButton(QStringLiteral("btnStat"), QStringLiteral("分组统计"));
    btnDetail = MakeButton(QStringLiteral("btnDetail"), QStringLiteral("读者详细"));
    buttons->addWidget(btnStat);
    buttons->addWidget(btnDetail);
    // btnExport, made by the frame, moves into this button column under the two run buttons.
    buttons->addWidget(btnExport);
    buttons->addStretch(1);

    ConditionLayout()->addWidget(gpnlCondition, 0, 0);
    ConditionLayout()->addWidget(spnl4, 0, 1);
    // Only the list area stretches, so the button column keeps its fixed 92 pixels.
    ConditionLayout()->setColumnStretch(0, 1);
    SetConditionHeight(225);
    SetDefaultButton(btnStat);
    // Both buttons are run buttons, so the newest Run enables both again when it ends.
    SetRunButtons({btnStat, btnDetail});
    OnClick(btnStat, [this] { btnStatClick(); });
    OnClick(btnDetail, [this] { btnDetailClick(); });
}

void TfrmAllReaders::FormShow()
{
    TBalanceListForm::FormShow();
    // The adapters must exist before the lists are filled, because FillCheckLists skips any list
    // without one.
    InitConditionColumns();
    FillCheckLists();
}

void TfrmAllReaders::InitConditionColumns()
{
    InitCheckList(m_rank, false, QStringLiteral("名称"));
    InitCheckList(m_org, false, QStringLiteral("名称"));
    InitCheckList(m_status, false, QStringLiteral("状态"));
    // Raw pointers for the checked-code getters; the lists keep ownership of their adapters.
    FRankAdapter = m_rank.adapter.get();
    FOrgAdapter = m_org.adapter.get();
    FStatusAdapter = m_status.adapter.get();
}

void TfrmAllReaders::InitColumns()
{
    // A single blank column until the first run replaces it through InitColumns(detail).
    FResultAdapter->AddColumn(QString(), 100, true);
}

void TfrmAllReaders::InitColumns(bool detail)
{
    vst1->clearColumns();
    FResultAdapter->BeginUpdate();
    // Eleven columns: 序号 for the position, then one per field of BindDetailQuery, in that order.
    if (detail) {
        for (const char *caption : {"序号", "部门院系", "图书证号", "姓名", "电话", "手机", "邮箱", "余额",
                                    "读者类型", "证号状态", "失效日期"})
            FResultAdapter->AddColumn(QString::fromUtf8(caption), 100, true);
    } else {
        FResultAdapter->AddColumn(QStringLiteral("序号"), 100, true);
        FResultAdapter->AddColumn(QStringLiteral("部门编号"), 100, true);
        FResultAdapter->AddColumn(QStringLiteral("部门院系"), 500, true);
        FResultAdapter->AddColumn(QStringLiteral("读者人数"), 100, true);
        FResultAdapter->AddColumn(QStringLiteral("百分比"), 100, true);
    }
    FResultAdapter->EndUpdate();
}

const QString TfrmAllReaders::NoUsableCode = QStringLiteral("-");

namespace
{

QString usableCodes(const QString &codes, VirtualStringTree *tree, TVirtualTreeAdapter *adapter)
{
    // Blank codes mean no condition only when nothing is ticked. Ticked rows that yield no codes
    // give NoUsableCode, so the statement matches no reader instead of ignoring the list.
    return codes.trimmed().isEmpty() && HasCheckedRows(tree, adapter) ? TfrmAllReaders::NoUsableCode : codes;
}

// A list's condition line: none for a list without ticks, the in-list of its codes, or a condition
// that no reader meets (not "in (NULL)", which matches NULL where the server compares NULLs as equal).
void addCondition(QStringList &lines, const QString &head, const QString &codes)
{
    // With codes 1,2 and head " and p.Rank in (" the line is " and p.Rank in (1,2)".
    if (codes == TfrmAllReaders::NoUsableCode)
        lines << QStringLiteral(" and 1 = 0");
    else if (!codes.trimmed().isEmpty())
        lines << head + codes + QStringLiteral(")");
}

} // namespace

void TfrmAllReaders::CheckedCodes(QString &ranks, QString &orgs, QString &status)
{
    // A list with no adapter, as before the first show, gives empty codes and so adds no
    // condition.
    ranks =
        FRankAdapter ? usableCodes(GetCheckedRanks(vstRank, FRankAdapter), vstRank, FRankAdapter) : QString();
    orgs = FOrgAdapter ? usableCodes(GetCheckedOrgs(vstOrg, FOrgAdapter), vstOrg, FOrgAdapter) : QString();
    status = FStatusAdapter
                 ? usableCodes(GetCheckedStatus(vstStatus, FStatusAdapter), vstStatus, FStatusAdapter)
                 : QString();
}

QStringList TfrmAllReaders::GroupSqlLines(const QString &ranks, const QString &orgs, const QString &status)
{
    QStringList lines{QStringLiteral(" select po.Org, po.DispName, count(p.CardNo) as Total "),
                      QStringLiteral(" from C_Patron p, C_PatronOrg po "),
                      QStringLiteral(" where p.Org = po.Org  ")};
    // A condition line is added only for a list with ticks; with none ticked, every reader of a
    // department counts.
    addCondition(lines, QStringLiteral(" and p.Rank in ("), ranks);
    addCondition(lines, QStringLiteral(" and  po.Org in ("), orgs);
    addCondition(lines, QStringLiteral(" and  p.Status in ("), status);
    // Grouped by the department's code and name, so that each department is one row on every server
    // (grouping by the name alone lists a department once per reader on some, and merges two
    // departments that share a name).
    lines << QStringLiteral(" group by po.Org, po.DispName ") << QStringLiteral(" order by po.Org asc ");
    return lines;
}

QStringList TfrmAllReaders::DetailSqlLines(const QString &ranks, const QString &orgs, const QString &status)
{
    // IsNull puts a blank for missing texts and 0 for a missing balance.
    QStringList lines{QStringLiteral(" select  "),
                      QStringLiteral(" IsNull(p.CardNo,    ' ') as CardNo, "),
                      QStringLiteral(" IsNull(p.PName,     ' ') as PName, "),
                      QStringLiteral(" IsNull(p.pBalance,  0)     as pBalance, "),
                      QStringLiteral(" IsNull(p.Phone,     ' ') as Phone, "),
                      QStringLiteral(" IsNull(p.CellPhone, ' ') as CellPhone, "),
                      QStringLiteral(" IsNull(p.Email,     ' ') as Email, "),
                      QStringLiteral(" IsNull(p.Expire,    ' ') as Expire, "),
                      QStringLiteral(" IsNull(po.DispName, ' ') as OrgDispName, "),
                      QStringLiteral(" IsNull(pr.DispName, ' ') as RankDispName, "),
                      QStringLiteral(" Status =") + GetStatusCaseSQL(),
                      QStringLiteral(" from  C_Patron p, C_PatronOrg po, C_PatronRank pr "),
                      QStringLiteral(" where p.Org = po.Org and p.Rank = pr.Rank  ")};
    addCondition(lines, QStringLiteral(" and p.Rank   in ("), ranks);
    addCondition(lines, QStringLiteral(" and po.Org   in ("), orgs);
    addCondition(lines, QStringLiteral(" and p.Status in ("), status);
    lines << QStringLiteral(" order by po.Org asc ");
    return lines;
}

void TfrmAllReaders::btnStatClick()
{
    RunList(false);
}

void TfrmAllReaders::btnDetailClick()
{
    RunList(true);
}

// The group count and the reader list differ only in their columns, statement and binder.
void TfrmAllReaders::RunList(bool detail)
{
    // The columns are rebuilt for the kind clicked before any row is bound, because the binders
    // write cells by these positions.
    InitColumns(detail);
    QString ranks, orgs, status;
    CheckedCodes(ranks, orgs, status);
    // Resets the status line, dropping any hint left by an earlier click.
    gbCondition->setTitle(QStringLiteral("统计条件"));
    // Created before the statement opens, so the clicked button stays disabled and older runs are
    // abandoned for the whole wait. The button is enabled again on every path, a failing opening
    // included.
    Run run(this, detail ? btnDetail : btnStat);
    auto query = OpenQuery(SqlText(detail ? DetailSqlLines(ranks, orgs, status) : GroupSqlLines(ranks, orgs, status)), this);
    if (detail)
        BindDetailQuery(run, *query);
    else
        BindGroupQuery(run, *query);
}

void TfrmAllReaders::BindGroupQuery(Run &run, TADOQuery &query)
{
    BindOptions options;
    options.fields = {QStringLiteral("Org"), QStringLiteral("DispName"), QStringLiteral("Total")};
    // Cell 3 holds Total, whose integers are summed, and cell 4 gets each row's share: totals 30
    // and 10 give 75.00% and 25.00%.
    options.countCell = 3;
    options.percentCell = 4;
    const qint64 sum = BindRows(run, query, options);
    // A sum of -1 means a newer run superseded this one, so the caption is left to that run.
    if (sum >= 0)
        SetSummary(QStringLiteral("统计结果 - 读者总数: ") + QString::number(sum));
}

void TfrmAllReaders::BindDetailQuery(Run &run, TADOQuery &query)
{
    const QStringList fields{QStringLiteral("OrgDispName"), QStringLiteral("CardNo"),
                             QStringLiteral("PName"),       QStringLiteral("Phone"),
                             QStringLiteral("CellPhone"),   QStringLiteral("Email"),
                             QStringLiteral("pBalance"),    QStringLiteral("RankDispName"),
                             QStringLiteral("Status"),      QStringLiteral("Expire")};
    // The total is the record count, since each detail row is one reader.
    if (BindBalanceRows(run, query, fields, QStringLiteral("pBalance")))
        SetSummary(QStringLiteral("统计结果 - 读者总数: ") + QString::number(query.recordCount()));
}
