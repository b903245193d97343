#pragma once

#include "reports/BalanceListForm.h"

class QLineEdit;

// Readers' balances: the reader of one card number, or every reader in arrears.
class TfrmBalance : public TBalanceListForm
{
    Q_OBJECT
public:
    explicit TfrmBalance(QWidget *parent = nullptr);

    // The statement of the exact search (a card number) or, with no card, of all arrears.
    static QStringList SqlLines(const std::optional<QString> &card);

    QLabel *lbl5 = nullptr;
    QLineEdit *edtCardNo = nullptr;
    QLabel *lbl1 = nullptr;
    QPushButton *btnSearch = nullptr;
    QPushButton *btnAll = nullptr;

    // Opens the SQL text and fills the grid and the summary.
    void BindVST(const QString &sql);

protected:
    void FormShow() override;
    void InitColumns() override;

private:
    void btnSearchClick();
    void btnAllClick();
    void BindVST(Run &run, const QString &sql);
};
