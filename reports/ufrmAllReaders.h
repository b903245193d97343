#pragma once

#include "reports/BalanceListForm.h"

// All readers, filtered by reader type, department and card status (a list with no tick does not
// filter): counted per department, or listed one by one.
class TfrmAllReaders : public TBalanceListForm
{
    Q_OBJECT
public:
    explicit TfrmAllReaders(QWidget *parent = nullptr);

    // The codes text of a list whose ticked rows hold no code that can stand in the statement: such
    // a list selects no reader (leaving its condition out would select them all).
    static const QString NoUsableCode;
    // The two statements for the ticked-code texts of the three lists.
    static QStringList GroupSqlLines(const QString &ranks, const QString &orgs, const QString &status);
    static QStringList DetailSqlLines(const QString &ranks, const QString &orgs, const QString &status);

    QWidget *gpnlCondition = nullptr;
    QGroupBox *gb1 = nullptr;
    QGroupBox *gb2 = nullptr;
    QGroupBox *gb3 = nullptr;
    QWidget *spnl4 = nullptr;
    QPushButton *btnStat = nullptr;
    QPushButton *btnDetail = nullptr;
    VirtualStringTree *vstRank = nullptr;
    VirtualStringTree *vstOrg = nullptr;
    VirtualStringTree *vstStatus = nullptr;
    TVirtualTreeAdapter *FRankAdapter = nullptr;
    TVirtualTreeAdapter *FOrgAdapter = nullptr;
    TVirtualTreeAdapter *FStatusAdapter = nullptr;

protected:
    void FormShow() override;
    // The grid's one uncaptioned column until the first run sets a column set.
    void InitColumns() override;

private:
    void InitColumns(bool detail);
    void InitConditionColumns();
    void btnStatClick();
    void btnDetailClick();
    void RunList(bool detail);
    void BindGroupQuery(Run &run, TADOQuery &query);
    void BindDetailQuery(Run &run, TADOQuery &query);
    void CheckedCodes(QString &ranks, QString &orgs, QString &status);

    CheckList m_rank;
    CheckList m_org;
    CheckList m_status;
};
