#pragma once

#include "foundation/ADOHelper.h"
#include "foundation/uVirtualTreeHelper.h"

#include <QGridLayout>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QPushButton;
class QSplitter;
class QTimeEdit;

// A code check-list with its three tick buttons ("全选", "反选", "取消全选").
struct CheckList {
    QWidget *panel = nullptr;
    VirtualStringTree *vst = nullptr;
    std::unique_ptr<TVirtualTreeAdapter> adapter;
    QPushButton *btnSelectAll = nullptr;
    QPushButton *btnInvertSelect = nullptr;
    QPushButton *btnCancelSelectAll = nullptr;
    // The routine that fills the list on show; a list whose filling failed is filled again at the
    // form's next show.
    void (*filler)(VirtualStringTree *, TVirtualTreeAdapter *) = nullptr;
    bool filled = false;
};

// The frame every report form follows: a condition panel whose caption is the status line, a
// splitter, a result panel whose caption is the summary, the result grid, the export button, the
// show handler that runs once, the run skeleton and the binder with its percentage pass.
class TReportForm : public QWidget
{
    Q_OBJECT
public:
    // className becomes the objectName, caption the window title (the tab and page title).
    TReportForm(const QString &className, const QString &caption, QWidget *parent = nullptr);
    ~TReportForm() override;

    QString Caption() const { return windowTitle(); }
    bool Shown() const { return m_shown; }

    QGroupBox *gbCondition = nullptr;
    QSplitter *spltr1 = nullptr;
    QGroupBox *gbResult = nullptr;
    VirtualStringTree *vst1 = nullptr;
    QPushButton *btnExport = nullptr;
    std::unique_ptr<TVirtualTreeAdapter> FResultAdapter;

    // Date-range controls; null in forms without a date range.
    QLabel *lbl4 = nullptr;
    QLabel *lbl5 = nullptr;
    QDateEdit *deBeginDate = nullptr;
    QDateEdit *deEndDate = nullptr;
    QTimeEdit *tpBeginTime = nullptr;
    QTimeEdit *tpEndTime = nullptr;
    QComboBox *cbQuickSelectDate = nullptr;
    QComboBox *cbQuickSelectTime = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

    // The show handler: adapter (sortable), columns, date defaults. Members that add steps call it.
    virtual void FormShow();
    virtual void InitColumns() = 0;

    // Layout of the condition panel: members place their controls in this grid.
    QGridLayout *ConditionLayout() const { return m_conditionLayout; }
    void SetConditionHeight(int pixels);
    QPushButton *MakeButton(const QString &objectName, const QString &text);
    // Creates lbl4/lbl5, the date edits, time pickers and preset lists, wired to their handlers;
    // the caller places them (PlaceDateRange puts them in rows 0 and 1, columns 0 to 3).
    void CreateDateRange();
    void PlaceDateRange(int firstRow = 0);
    // A check-list with its buttons; suffix names them (btnSelectAll + suffix, vst + suffix).
    void CreateCheckList(CheckList &list, const QString &vstName, const QString &suffix,
                         const QString &caption = QString());
    // Columns "选择" 45, "编号" 45 and nameCaption 220; the list's adapter is made here.
    void InitCheckList(CheckList &list, bool sortable, const QString &nameCaption);
    // Keeps the list at least as wide as its columns and a vertical scroll bar, so that a panel
    // with room to spare never shows the columns behind a horizontal scroll bar.
    static void FitCheckListToColumns(CheckList &list);
    // Fills, in the order they were created, the check-lists that have a filler and are not
    // filled yet; stops at the first that fails.
    void FillCheckLists();
    void SetDefaultButton(QPushButton *button) { m_defaultButton = button; }
    // A run button with its click handler.
    struct RunButton {
        QPushButton *button;
        std::function<void()> click;
    };
    // Places the run buttons one under another in column from firstRow with btnExport under the
    // last, lets the next column take the spare width, sets the condition panel's height, makes the
    // first the default button, and wires each to its handler through the error wrapper.
    void PlaceRunButtons(const QList<RunButton> &buttons, int column, int conditionHeight, int firstRow = 0);

    // Status line ("统计条件 - " + text) and summary (the result panel's caption).
    void SetStatus(const QString &text);
    void SetSummary(const QString &text);

    // SQL text: every line followed by CR LF; a literal with its inner quotes doubled.
    static QString SqlText(const QStringList &lines);
    static QString QuotedStr(const QString &text);
    QString BeginBound() const;
    QString EndBound() const;

    // Runs. A run disables its own button; when it ends, on every path, the newest run gives every
    // run button back. A run started inside another's yield supersedes it: the older one stops at
    // its next yield without writing further, and an opening it still waits for is abandoned.
    class Run
    {
    public:
        Run(TReportForm *form, QPushButton *button);
        ~Run();
        Run(const Run &) = delete;
        Run &operator=(const Run &) = delete;
        // One pass of the message loop; false once a newer run of the form has started.
        bool Yield();
        bool Current() const;

    private:
        TReportForm *m_form;
        int m_serial;
        QPointer<QPushButton> m_focusButton;
        QPointer<QWidget> m_focusMovedTo;
    };
    void SetRunButtons(const QList<QPushButton *> &buttons) { m_runButtons = buttons; }

    // The binder of the frame: grid rows from the result set, cell 0 the position from 1, cells 1..n
    // the texts of fields; when countCell >= 0 the integer values of sumField are summed and, when
    // percentCell >= 0, each row gets its share of the sum. Returns the sum (or -1 when a newer run
    // superseded this one, in which case nothing more was written).
    struct BindOptions {
        QStringList fields;     // field names for cells 1, 2, ...
        QString sumField = QStringLiteral("Total");
        bool sum = true;
        int countCell = -1;     // cell whose integer is divided by the sum
        int percentCell = -1;
    };
    qint64 BindRows(Run &run, TADOQuery &query, const BindOptions &options);
    void FillPercentages(int countCell, int percentCell, qint64 sum);
    // Holds a grid in one update while it is rebound: cleared and given rows rows at the start, or,
    // inSteps, as the fill reaches them (adding millions of rows at once would stall the window); the
    // update ends on every path.
    class GridRebind
    {
    public:
        GridRebind(TVirtualTreeAdapter &grid, int rows, bool inSteps = false);
        ~GridRebind();
        GridRebind(const GridRebind &) = delete;
        GridRebind &operator=(const GridRebind &) = delete;
        // Makes sure the grid has the given row before it is written.
        void Reach(int row)
        {
            if (row >= m_added)
                AddStep();
        }

    private:
        void AddStep();
        TVirtualTreeAdapter &m_grid;
        int m_rows;
        int m_added = 0;
    };
    static QString PercentText(qint64 count, qint64 sum);

    // Connects a button's click to a handler that runs through the error wrapper.
    void OnClick(QPushButton *button, std::function<void()> handler);

public:
    // The export handler of every form.
    void btnExportClick();

private:
    static QString ExportRefusedStatus();

    QGridLayout *m_conditionLayout = nullptr;
    QPushButton *m_defaultButton = nullptr;
    QList<QPushButton *> m_runButtons;
    QList<CheckList *> m_checkLists;
    int m_runSerial = 0;
    int m_liveRuns = 0; // runs begun and not yet ended, superseded ones included
    QString m_statusBeforeExportRefused;
    bool m_shown = false;
    friend class Run;
};
