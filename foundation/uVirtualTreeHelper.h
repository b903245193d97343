#pragma once

#include "platform/VirtualStringTree.h"

#include <QMetaObject>
#include <QString>

// The record behind every row: 51 cells, cell i belonging to the i-th column added.
// Rows store only the cells that were written, so a row costs what its texts cost.
constexpr int GridDataCellCount = 51;

// Drives one tree grid as a flat table: fixes its look, keeps the rows' texts and, when sortable,
// sorts on a left header click. Does not own the tree.
class TVirtualTreeAdapter
{
public:
    TVirtualTreeAdapter(VirtualStringTree *tree, bool sortable);
    virtual ~TVirtualTreeAdapter();

    int RowCount() const;
    void AddRows(int count);
    void Clear();
    void BeginUpdate();
    void EndUpdate();
    void AddColumn(const QString &caption, int width, bool visible);
    QString GetCell(int Acol, int ARow) const;
    void SetCell(int Acol, int ARow, const QString &value);
    VirtualNode *NodeOfRow(int row) const;

    VirtualStringTree *Tree() const { return FTree; }
    bool Sortable() const { return FSortable; }

    // The comparison of two cells for ascending order (exposed for tests and the fuzzer).
    static int CompareCells(const QString &a, const QString &b);
    static bool IsNumeric(const QString &text);

    // Sorts every row by one column as a header click does, without touching the header.
    void SortRows(int column, Qt::SortOrder order);

private:
    void InitTree();
    void DoHeaderClick(int column, Qt::MouseButton button);

    VirtualStringTree *FTree;
    bool FSortable;
    QMetaObject::Connection m_headerConnection;
};

// Saves the visible columns of a grid as an Excel 97-2003 workbook through the spreadsheet
// application; True when the workbook was saved. Only one export runs at a time: a call while one
// runs (the export yields) returns False at once and shows nothing.
bool ExportVSTToExcel(VirtualStringTree *grid, const QString &defaultFileName);
// True while an export runs, from its start to its closing message.
bool ExportRunning();
// The first sheet row that no longer fits an Excel 97-2003 sheet is row 65,537.
constexpr int ExcelMaxRows = 65536;
void ShowInfo(const QString &text);
bool ShowConfirm(const QString &text);
