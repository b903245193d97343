#pragma once

#include "reports/ReportForm.h"

class QFileDialog;
class QLabel;
class QTimer;
class WorkbookSheet;

// The two list lookups: the frame's panels, grid and export, plus a usage note, four counters, the
// import, run and stop buttons, the file-open dialog and the elapsed-time clock. An import or a run
// yields once per row and can be stopped; only one of them goes on at a time in a form.
class TExcelListForm : public TReportForm
{
    Q_OBJECT
public:
    ~TExcelListForm() override;

    QLabel *lbl1 = nullptr;
    QLabel *lbl2 = nullptr;
    QLabel *lbl3 = nullptr;
    QLabel *lblTotal = nullptr;
    QLabel *lblYes = nullptr;
    QLabel *lblNo = nullptr;
    QLabel *lblUseTime = nullptr;
    // lbl4 ("查询用时:") and lbl5 (the usage note) are the frame's members.
    QPushButton *btnImportToSG = nullptr;
    QPushButton *btnCheck = nullptr;
    QPushButton *btnBreak = nullptr;
    QFileDialog *OpenDialog1 = nullptr;
    QTimer *Timer1 = nullptr;

    bool StopRequested = false;

    void btnImportToSGClick();
    void btnCheckClick();
    virtual void btnBreakClick();
    void Timer1Timer();

    // True while an import or a run goes on.
    bool Busy() const { return m_activity != Activity::None; }

protected:
    struct Texts {
        QString usageNote;
        QString runCaption;
        QString yesLabel;
        QString noLabel;
    };
    TExcelListForm(const QString &className, const QString &caption, const Texts &texts, QWidget *parent);

    void ImportExcel();
    // The first grid row that takes a sheet row (the sheet's row r + 1 goes to grid row r).
    virtual int FirstImportedRow() const = 0;
    // Called once the grid holds its new, empty rows, before any row is copied.
    virtual void PrepareImport(const WorkbookSheet &sheet) { Q_UNUSED(sheet); }
    // Writes grid row r (cell 0 is already the sheet's row number) from the sheet.
    virtual void CopyRow(const WorkbookSheet &sheet, int r) = 0;

    // The run of the member: RunLookup or RunCheck.
    virtual void RunRows() = 0;

    // One pass of the message loop; false once the stop button has been pressed.
    bool YieldRow();
    void StartClock();
    void StopClock();
    // A text read from the sheet as an SQL string literal; its quotes cannot end the literal.
    static QString SqlLiteral(const QString &text) { return QuotedStr(text); }

private:
    enum class Activity { None, Import, Run };
    class ActivityScope;
    void ExportClick();

    Activity m_activity = Activity::None;
    bool m_exporting = false;
};
