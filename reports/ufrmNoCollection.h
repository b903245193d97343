#pragma once

#include "reports/ExcelListForm.h"

// Takes a list of ISBNs from a workbook and marks each row "是" when the library holds a record with
// that ISBN, "否" otherwise.
class TfrmNoCollection : public TExcelListForm
{
    Q_OBJECT
public:
    explicit TfrmNoCollection(QWidget *parent = nullptr);

    // The verdict and the ISBN stand in cells of their own.
    static constexpr int VerdictCell = 1;
    static constexpr int IsbnCell = 2;

protected:
    void InitColumns() override;
    int FirstImportedRow() const override { return 1; }
    void CopyRow(const WorkbookSheet &sheet, int r) override;
    void RunRows() override { RunCheck(); }

private:
    void RunCheck();
};
