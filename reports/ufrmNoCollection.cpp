#include "reports/ufrmNoCollection.h"

#include "platform/WorkbookReader.h"

#include <QLabel>

TfrmNoCollection::TfrmNoCollection(QWidget *parent)
    : TExcelListForm(QStringLiteral("TfrmNoCollection"), QStringLiteral("查询Excel中未馆藏图书"),
                     {QStringLiteral("使用说明: 默认导入Excel的第一个表单且第一行标题不导入，第一列内容必须为ISBN号。"),
                      QStringLiteral("2.查询馆藏"), QStringLiteral("已馆藏:"), QStringLiteral("未馆藏:")},
                     parent)
{
}

void TfrmNoCollection::InitColumns()
{
    FResultAdapter->AddColumn(QStringLiteral("序号"), 100, true);
    FResultAdapter->AddColumn(QStringLiteral("已馆藏"), 100, true);
    FResultAdapter->AddColumn(QStringLiteral("ISBN"), 150, true);
}

void TfrmNoCollection::CopyRow(const WorkbookSheet &sheet, int r)
{
    FResultAdapter->SetCell(IsbnCell, r, sheet.cell(r + 1, 1));
}

void TfrmNoCollection::RunCheck()
{
    StopRequested = false;
    StartClock();
    int yes = 0;
    int no = 0;
    const QString connectionString = GetConnectionString();
    for (int r = 0; r < FResultAdapter->RowCount(); ++r) {
        if (!YieldRow())
            break;
        const QString isbn = FResultAdapter->GetCell(IsbnCell, r);
        // The empty row in the title's place (and any row that a stopped import left empty) holds no
        // ISBN to look up; it gets no verdict and is not counted.
        if (isbn.isEmpty())
            continue;
        QStringList SQLList{QStringLiteral(" select F01x from B_Brief ")};
        // Without hyphens the stored ISBN is compared with its hyphens removed; with them, as it stands.
        if (!isbn.contains(QLatin1Char('-')))
            SQLList << QStringLiteral(" where Str_Replace(F01x,'-',null) =") + SqlLiteral(isbn);
        else
            SQLList << QStringLiteral(" where F01x =") + SqlLiteral(isbn);
        if (RecordExists(connectionString, SqlText(SQLList))) {
            FResultAdapter->SetCell(VerdictCell, r, QStringLiteral("是"));
            ++yes;
        } else {
            FResultAdapter->SetCell(VerdictCell, r, QStringLiteral("否"));
            ++no;
        }
        lblYes->setText(QString::number(yes));
        lblNo->setText(QString::number(no));
    }
    StopClock();
}
