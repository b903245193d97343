#pragma once

#include "reports/ExcelListForm.h"

// Takes a list of accession numbers from a workbook and fills in, beside each, the call number, the
// ISBN and the title of its copy.
class TfrmBarcodeQueryBook : public TExcelListForm
{
    Q_OBJECT
public:
    explicit TfrmBarcodeQueryBook(QWidget *parent = nullptr);

    void btnBreakClick() override;

protected:
    void InitColumns() override;
    int FirstImportedRow() const override { return 0; }
    void PrepareImport(const WorkbookSheet &sheet) override;
    void CopyRow(const WorkbookSheet &sheet, int r) override;
    void RunRows() override { RunLookup(); }

private:
    void RunLookup();
    void BindLookup(int r, TADOQuery &query);
};
