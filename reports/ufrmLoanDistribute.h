#pragma once

#include "reports/ReportForm.h"

class QPlainTextEdit;

// How the unreturned loans spread over the readers of the ticked reader types, with a digest of
// how many readers hold each number of books.
class TfrmLoanDistribute : public TReportForm
{
    Q_OBJECT
public:
    explicit TfrmLoanDistribute(QWidget *parent = nullptr);

    // The statement of a run for the ticked reader-type codes.
    static QStringList SqlLines(const QString &codes);

    QLabel *lbl6 = nullptr;
    QPushButton *btnStat = nullptr;
    QPushButton *btnSelectAll = nullptr;
    QPushButton *btnInvertSelect = nullptr;
    QPushButton *btnCancelSelectAll = nullptr;
    VirtualStringTree *vstRank = nullptr;
    QSplitter *spltr2 = nullptr;
    QSplitter *spltrMemo = nullptr; // named spltr1: it separates the memo from the grid
    QPlainTextEdit *mmList = nullptr;
    TVirtualTreeAdapter *FRankAdapter = nullptr;

protected:
    void FormShow() override;
    void InitColumns() override;

private:
    void btnStatClick();
    // False when a newer run superseded this one.
    bool BindVST(Run &run, const QString &sql);
    void ShowDistribution(Run &run);

    CheckList m_rank;
};
