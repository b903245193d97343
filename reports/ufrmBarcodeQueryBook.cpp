/*
 * Looks up copies by accession number from a workbook. The base form imports the sheet, and
 * PrepareImport and CopyRow shape the grid and copy each data row into it, the accession number
 * going to column 1. RunLookup then walks the grid rows on one connection string. It queries call
 * number, ISBN field and title for each number, writes them into columns 2 to 4, and updates the
 * done and pending labels. Breaking also stops the clock.
 */
#include "reports/ufrmBarcodeQueryBook.h"

#include "platform/Errors.h"
#include "platform/WorkbookReader.h"

#include <QLabel>
#include <QCoreApplication>

TfrmBarcodeQueryBook::TfrmBarcodeQueryBook(QWidget *parent)
    : TExcelListForm(QStringLiteral("TfrmBarcodeQueryBook"), QStringLiteral("由登录号查询图书信息"),
                     {QStringLiteral("使用说明: 默认导入Excel的第一个表单且第一行标题不导入，第一列内容必须为登录号，"
                                     "删除除第一列之外的其它列。"),
                      QStringLiteral("2.查询图书"), QStringLiteral("已查询:"), QStringLiteral("待查询:")},
                     parent)
{
}

void TfrmBarcodeQueryBook::InitColumns()
{
    FResultAdapter->AddColumn(QStringLiteral("序号"), 50, true);
    FResultAdapter->AddColumn(QStringLiteral("登录号"), 90, true);
    FResultAdapter->AddColumn(QStringLiteral("图书分类号"), 100, true);
    FResultAdapter->AddColumn(QStringLiteral("ISBN"), 150, true);
    FResultAdapter->AddColumn(QStringLiteral("题名"), 400, true);
}

void TfrmBarcodeQueryBook::PrepareImport(const WorkbookSheet &sheet)
{
    // The title row's captions become columns of their own, after those already there.
    const int h = sheet.countAcross(1);
    // The title row's captions, columns 1 to h, are appended after the five fixed columns: two
    // captions become columns 5 and 6.
    for (int j = 1; j <= h; ++j)
        FResultAdapter->AddColumn(sheet.cell(1, j), 200, true);
}

void TfrmBarcodeQueryBook::CopyRow(const WorkbookSheet &sheet, int r)
{
    // A row record holds GridDataCellCount cells; columns beyond them show nothing.
    const int last = qMin(vst1->columnCount(), GridDataCellCount) - 1;
    for (int k = 1; k <= last; ++k)
        FResultAdapter->SetCell(k, r, sheet.cell(r + 1, k));
}

void TfrmBarcodeQueryBook::btnBreakClick()
{
    // The clock is stopped after the base break so the elapsed time ends with the run.
    TExcelListForm::btnBreakClick();
    StopClock();
}

void TfrmBarcodeQueryBook::RunLookup()
{
    // The flag is cleared first so that a break from an earlier run does not end this one.
    StopRequested = false;
    StartClock();
    const QString connectionString = GetConnectionString();
    bool ok = false;
    // A total that is not an integer throws ConversionError before any lookup is made.
    const int total = lblTotal->text().toInt(&ok);
    if (!ok)
        throw ConversionError(QStringLiteral("'%1' 不是有效的整数").arg(lblTotal->text()));
    for (int r = 0; r < FResultAdapter->RowCount(); ++r) {
        // When YieldRow refuses, the loop ends and the clock is still stopped below.
        if (!YieldRow())
            break;
        const QString barcode = FResultAdapter->GetCell(1, r);
        // The accession number goes through SqlLiteral before it is joined into the statement.
        const QStringList SQLList{QStringLiteral(" select cn.CallNo, b.F01x, b.F200 "),
                                  QStringLiteral(" from  B_Brief b, B_CallNo cn, B_Barcode bc "),
                                  QStringLiteral(" where  b.CtrlNo = cn.CtrlNo and cn.CtrlNo = bc.CtrlNo "),
                                  QStringLiteral(" and bc.Barcode =") + SqlLiteral(barcode)};
        auto query = OpenQueryEx(connectionString, SqlText(SQLList));
        BindLookup(r, *query);
        lblYes->setText(QString::number(r));
        lblNo->setText(QString::number(total - r));
    }
    StopClock();
}

void TfrmBarcodeQueryBook::BindLookup(int r, TADOQuery &query)
{
    // EndUpdate is tied to the closer's destructor, so it runs even when reading a record throws.
    FResultAdapter->BeginUpdate();
    struct UpdateCloser {
        TVirtualTreeAdapter &grid;
        ~UpdateCloser() { grid.EndUpdate(); }
    } closer{*FResultAdapter};
    // With several records (a title with several call numbers) the last one's values stay.
    query.first();
    // A number with no record leaves cells 2 to 4 of that row unchanged.
    while (!query.eof()) {
        // Events are processed for each record so the window keeps responding during long lookups.
        QCoreApplication::processEvents();
        FResultAdapter->SetCell(2, r, query.text(QStringLiteral("CallNo")));
        FResultAdapter->SetCell(3, r, query.text(QStringLiteral("F01x")));
        FResultAdapter->SetCell(4, r, query.text(QStringLiteral("F200")));
        query.next();
    }
}
