#include "reports/ReportForm.h"

#include "foundation/StatHelper.h"
#include "platform/EventGuard.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const char *const DateFormat = "yyyy-MM-dd";
const char *const TimeFormat = "HH:mm:ss";
} // namespace

TReportForm::TReportForm(const QString &className, const QString &caption, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(className);
    setWindowTitle(caption);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(13);
    setFont(font);
    setAutoFillBackground(true);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(5, 5, 5, 5);
    spltr1 = new QSplitter(Qt::Vertical, this);
    spltr1->setObjectName(QStringLiteral("spltr1"));
    spltr1->setHandleWidth(10);
    spltr1->setChildrenCollapsible(false);
    outer->addWidget(spltr1);

    gbCondition = new QGroupBox(QStringLiteral("统计条件"), spltr1);
    gbCondition->setObjectName(QStringLiteral("gbCondition"));
    m_conditionLayout = new QGridLayout(gbCondition);
    m_conditionLayout->setContentsMargins(5, 5, 5, 5);
    m_conditionLayout->setSpacing(5);

    gbResult = new QGroupBox(QStringLiteral("统计结果"), spltr1);
    gbResult->setObjectName(QStringLiteral("gbResult"));
    auto *resultLayout = new QVBoxLayout(gbResult);
    resultLayout->setContentsMargins(5, 5, 5, 5);
    vst1 = new VirtualStringTree(gbResult);
    vst1->setObjectName(QStringLiteral("vst1"));
    resultLayout->addWidget(vst1);

    spltr1->addWidget(gbCondition);
    spltr1->addWidget(gbResult);
    spltr1->setStretchFactor(0, 0);
    spltr1->setStretchFactor(1, 1);

    btnExport = MakeButton(QStringLiteral("btnExport"), QStringLiteral("导出Excel"));
    OnClick(btnExport, [this] { btnExportClick(); });
}

TReportForm::~TReportForm() = default;

void TReportForm::SetConditionHeight(int pixels)
{
    gbCondition->setMinimumHeight(pixels);
    spltr1->setSizes({pixels, 10000});
}

QPushButton *TReportForm::MakeButton(const QString &objectName, const QString &text)
{
    auto *button = new QPushButton(text, gbCondition);
    button->setObjectName(objectName);
    return button;
}

void TReportForm::PlaceRunButtons(const QList<RunButton> &buttons, int column, int conditionHeight, int firstRow)
{
    QList<QPushButton *> runButtons;
    int row = firstRow;
    for (const RunButton &run : buttons) {
        m_conditionLayout->addWidget(run.button, row++, column);
        runButtons << run.button;
        OnClick(run.button, run.click);
    }
    m_conditionLayout->addWidget(btnExport, row, column);
    m_conditionLayout->setColumnStretch(column + 1, 1);
    SetConditionHeight(conditionHeight);
    if (!runButtons.isEmpty())
        SetDefaultButton(runButtons.first());
    SetRunButtons(runButtons);
}

void TReportForm::OnClick(QPushButton *button, std::function<void()> handler)
{
    connect(button, &QPushButton::clicked, this, [handler = std::move(handler)] { RunGuarded(handler); });
}

void TReportForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown) {
        // A check-list left empty by a failed filling (no connection yet) gets another chance each
        // time the form comes forward, not when the window is merely restored.
        const bool listPending = std::any_of(m_checkLists.cbegin(), m_checkLists.cend(), [](const CheckList *list) {
            return list->filler && !list->filled && list->adapter;
        });
        if (listPending && !event->spontaneous())
            RunGuarded([this] { FillCheckLists(); });
        return;
    }
    m_shown = true;
    // An error in the show handler is shown once; the form stays docked and the handler never reruns.
    RunGuarded([this] { FormShow(); });
}

void TReportForm::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Outside a dialog a push button lets Return pass to its form: the focused button is the
        // one the user means, the default button only stands for the rest of the form.
        auto *focused = qobject_cast<QPushButton *>(focusWidget());
        QPushButton *target = focused && isAncestorOf(focused) ? focused : m_defaultButton;
        if (target && target->isEnabled()) {
            target->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void TReportForm::FormShow()
{
    FResultAdapter = std::make_unique<TVirtualTreeAdapter>(vst1, true);
    QFont headerFont(QStringLiteral("Tahoma"));
    headerFont.setPixelSize(11);
    vst1->header()->setFont(headerFont);
    vst1->clearColumns();
    FResultAdapter->BeginUpdate();
    InitColumns();
    FResultAdapter->EndUpdate();
    if (deBeginDate) {
        const QDate today = QDate::currentDate();
        deBeginDate->setDate(QDate(today.year(), today.month(), 1));
        deEndDate->setDate(QDate(today.year(), today.month(), today.daysInMonth()));
    }
}

void TReportForm::CreateDateRange()
{
    lbl4 = new QLabel(QStringLiteral("开始时间:"), gbCondition);
    lbl4->setObjectName(QStringLiteral("lbl4"));
    lbl5 = new QLabel(QStringLiteral("结束时间:"), gbCondition);
    lbl5->setObjectName(QStringLiteral("lbl5"));
    auto makeDate = [this](const QString &name) {
        auto *edit = new QDateEdit(gbCondition);
        edit->setObjectName(name);
        edit->setDisplayFormat(QString::fromLatin1(DateFormat));
        edit->setCalendarPopup(true);
        edit->setMinimumDate(QDate(1899, 12, 30));
        return edit;
    };
    auto makeTime = [this](const QString &name, QTime time) {
        auto *edit = new QTimeEdit(gbCondition);
        edit->setObjectName(name);
        edit->setDisplayFormat(QString::fromLatin1(TimeFormat));
        edit->setTime(time);
        return edit;
    };
    deBeginDate = makeDate(QStringLiteral("deBeginDate"));
    deEndDate = makeDate(QStringLiteral("deEndDate"));
    tpBeginTime = makeTime(QStringLiteral("tpBeginTime"), QTime(0, 0, 0));
    tpEndTime = makeTime(QStringLiteral("tpEndTime"), QTime(23, 59, 59));
    cbQuickSelectDate = new QComboBox(gbCondition);
    cbQuickSelectDate->setObjectName(QStringLiteral("cbQuickSelectDate"));
    cbQuickSelectDate->addItems(DatePresetItems());
    cbQuickSelectTime = new QComboBox(gbCondition);
    cbQuickSelectTime->setObjectName(QStringLiteral("cbQuickSelectTime"));
    cbQuickSelectTime->addItems(HourPresetItems());
    // A preset picked in the list applies even when it is the one already shown (the dates may
    // have been edited since); a change of the item by code applies as well.
    const auto cbQuickSelectDateChange = [this] {
        RunGuarded([this] { QuickSelectDate(cbQuickSelectDate, deBeginDate, deEndDate); });
    };
    const auto cbQuickSelectTimeChange = [this] {
        RunGuarded([this] { QuickSelectTime(cbQuickSelectTime, tpBeginTime, tpEndTime); });
    };
    connect(cbQuickSelectDate, &QComboBox::activated, this, cbQuickSelectDateChange);
    connect(cbQuickSelectDate, &QComboBox::currentIndexChanged, this, cbQuickSelectDateChange);
    connect(cbQuickSelectTime, &QComboBox::activated, this, cbQuickSelectTimeChange);
    connect(cbQuickSelectTime, &QComboBox::currentIndexChanged, this, cbQuickSelectTimeChange);
}

void TReportForm::PlaceDateRange(int firstRow)
{
    m_conditionLayout->addWidget(lbl4, firstRow, 0);
    m_conditionLayout->addWidget(deBeginDate, firstRow, 1);
    m_conditionLayout->addWidget(tpBeginTime, firstRow, 2);
    m_conditionLayout->addWidget(cbQuickSelectDate, firstRow, 3);
    m_conditionLayout->addWidget(lbl5, firstRow + 1, 0);
    m_conditionLayout->addWidget(deEndDate, firstRow + 1, 1);
    m_conditionLayout->addWidget(tpEndTime, firstRow + 1, 2);
    m_conditionLayout->addWidget(cbQuickSelectTime, firstRow + 1, 3);
}

void TReportForm::CreateCheckList(CheckList &list, const QString &vstName, const QString &suffix,
                                  const QString &caption)
{
    m_checkLists.append(&list);
    list.panel = new QWidget(gbCondition);
    list.panel->setObjectName(vstName + QStringLiteral("Panel"));
    auto *layout = new QGridLayout(list.panel);
    layout->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    if (!caption.isEmpty())
        layout->addWidget(new QLabel(caption, list.panel), row++, 0, 1, 3);
    auto makeButton = [&](const QString &name, const QString &text) {
        auto *button = new QPushButton(text, list.panel);
        button->setObjectName(name + suffix);
        return button;
    };
    list.btnSelectAll = makeButton(QStringLiteral("btnSelectAll"), QStringLiteral("全选"));
    list.btnInvertSelect = makeButton(QStringLiteral("btnInvertSelect"), QStringLiteral("反选"));
    list.btnCancelSelectAll = makeButton(QStringLiteral("btnCancelSelectAll"), QStringLiteral("取消全选"));
    layout->addWidget(list.btnSelectAll, row, 0);
    layout->addWidget(list.btnInvertSelect, row, 1);
    layout->addWidget(list.btnCancelSelectAll, row, 2);
    list.vst = new VirtualStringTree(list.panel);
    list.vst->setObjectName(vstName);
    layout->addWidget(list.vst, row + 1, 0, 1, 3);
    CheckList *target = &list;
    OnClick(list.btnSelectAll, [target] {
        if (target->adapter)
            CheckAll(target->vst, target->adapter.get());
    });
    OnClick(list.btnInvertSelect, [target] {
        if (target->adapter)
            InvertCheck(target->vst, target->adapter.get());
    });
    OnClick(list.btnCancelSelectAll, [target] {
        if (target->adapter)
            UncheckAll(target->vst, target->adapter.get());
    });
}

void TReportForm::InitCheckList(CheckList &list, bool sortable, const QString &nameCaption)
{
    list.adapter = std::make_unique<TVirtualTreeAdapter>(list.vst, sortable);
    list.vst->clearColumns();
    list.adapter->BeginUpdate();
    list.adapter->AddColumn(QStringLiteral("选择"), 45, true);
    list.adapter->AddColumn(QStringLiteral("编号"), 45, true);
    list.adapter->AddColumn(nameCaption, 220, true);
    list.adapter->EndUpdate();
}

void TReportForm::FitCheckListToColumns(CheckList &list)
{
    VirtualStringTree *tree = list.vst;
    const int width = tree->header()->length() + 2 * tree->frameWidth() +
                      tree->verticalScrollBar()->sizeHint().width();
    tree->setMinimumWidth(width);
}

void TReportForm::FillCheckLists()
{
    for (CheckList *list : std::as_const(m_checkLists)) {
        if (!list->filler || list->filled || !list->adapter)
            continue;
        list->filler(list->vst, list->adapter.get());
        list->filled = true;
    }
}

void TReportForm::SetStatus(const QString &text)
{
    gbCondition->setTitle(QStringLiteral("统计条件 - ") + text);
}

void TReportForm::SetSummary(const QString &text)
{
    gbResult->setTitle(text);
}

QString TReportForm::SqlText(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

QString TReportForm::QuotedStr(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString TReportForm::BeginBound() const
{
    return GetDateTimeStr(deBeginDate, tpBeginTime);
}

QString TReportForm::EndBound() const
{
    return GetDateTimeStr(deEndDate, tpEndTime);
}

TReportForm::Run::Run(TReportForm *form, QPushButton *button) : m_form(form), m_serial(++form->m_runSerial)
{
    ++form->m_liveRuns;
    // An older run still waiting for its statement would write nothing once it came back.
    AbandonQueries(form);
    if (!button)
        return;
    const bool focused = form->focusWidget() == button;
    button->setEnabled(false);
    if (focused) {
        // Disabling a focused button passes the focus on; it comes back when the run ends, so
        // that Return presses the clicked button again.
        m_focusButton = button;
        m_focusMovedTo = form->focusWidget();
    }
}

TReportForm::Run::~Run()
{
    // The hint of a refused export is about the run, not its result: it goes with the last run.
    if (--m_form->m_liveRuns == 0 && m_form->gbCondition->title().endsWith(ExportRefusedStatus()))
        m_form->gbCondition->setTitle(m_form->m_statusBeforeExportRefused);
    // Only the newest run gives the buttons back, so an older run ending inside a newer one's
    // fetch cannot free a button that the newer run still holds.
    if (Current()) {
        for (QPushButton *button : std::as_const(m_form->m_runButtons))
            button->setEnabled(true);
        // Unless the user has put the focus elsewhere meanwhile.
        if (m_focusButton && m_focusButton->isEnabled() && m_form->focusWidget() == m_focusMovedTo)
            m_focusButton->setFocus(Qt::OtherFocusReason);
    }
}

bool TReportForm::Run::Current() const
{
    return m_serial == m_form->m_runSerial;
}

bool TReportForm::Run::Yield()
{
    // A pass of the event loop polls the dispatcher: one per record made binding a large result cost
    // more than fetching it. A run passes at its first record, and then whenever 20 ms have gone
    // by, which keeps the window as responsive and still lets a click start a newer run at once.
    static QElapsedTimer clock;
    static qint64 lastPass = 0;
    static qint64 lastCall = 0;
    static const TReportForm *lastForm = nullptr;
    static int lastSerial = 0;
    if (!clock.isValid())
        clock.start();
    qint64 now = clock.elapsed();
    // Another run, or a pause since the previous call (a run's first record follows its opening,
    // not another record), counts as a first record.
    const bool firstOfRun = m_form != lastForm || m_serial != lastSerial || now - lastCall > 5;
    lastForm = m_form;
    lastSerial = m_serial;
    if (firstOfRun || now - lastPass >= 20) {
        QCoreApplication::processEvents();
        now = clock.elapsed();
        lastPass = now;
    }
    lastCall = now;
    return Current();
}

TReportForm::GridRebind::GridRebind(TVirtualTreeAdapter &grid, int rows, bool inSteps)
    : m_grid(grid), m_rows(rows)
{
    grid.BeginUpdate();
    try {
        grid.Clear();
        grid.Tree()->reserveRows(rows);
        if (inSteps)
            AddStep();
        else
            grid.AddRows(rows);
        m_added = inSteps ? m_added : rows;
    } catch (...) {
        grid.EndUpdate();
        throw;
    }
}

void TReportForm::GridRebind::AddStep()
{
    // 65,536 rows take about 5 ms to add.
    const int step = std::min(m_rows - m_added, 65536);
    if (step <= 0)
        return;
    m_grid.AddRows(step);
    m_added += step;
}

TReportForm::GridRebind::~GridRebind()
{
    m_grid.EndUpdate();
}

qint64 TReportForm::BindRows(Run &run, TADOQuery &query, const BindOptions &options)
{
    TVirtualTreeAdapter &grid = *FResultAdapter;
    GridRebind rebind(grid, query.recordCount(), true);

    std::vector<int> fieldIndexes;
    for (const QString &name : options.fields) {
        const int index = query.fieldIndex(name);
        if (index < 0)
            throw DatabaseError(QStringLiteral("结果中没有字段 %1").arg(name));
        fieldIndexes.push_back(index);
    }
    qint64 sum = 0;
    int position = 0;
    query.first();
    while (!query.eof()) {
        if (!run.Yield())
            return -1;
        rebind.Reach(position);
        grid.SetCell(0, position, QString::number(position + 1));
        for (int i = 0; i < int(fieldIndexes.size()); ++i)
            grid.SetCell(i + 1, position, query.text(fieldIndexes[i]));
        if (options.sum)
            sum += query.asInteger(options.sumField);
        ++position;
        query.next();
    }
    if (options.countCell >= 0 && options.percentCell >= 0)
        FillPercentages(options.countCell, options.percentCell, sum);
    return sum;
}

QString TReportForm::PercentText(qint64 count, qint64 sum)
{
    // A sum of 0 would divide by zero; such rows show a share of nothing.
    const double share = sum == 0 ? 0.0 : double(count) / double(sum) * 100.0;
    QString text = QString::number(share, 'f', 2);
    text.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
    return text + QLatin1Char('%');
}

void TReportForm::FillPercentages(int countCell, int percentCell, qint64 sum)
{
    TVirtualTreeAdapter &grid = *FResultAdapter;
    for (int row = 0; row < grid.RowCount(); ++row) {
        bool ok = false;
        const qint64 count = grid.GetCell(countCell, row).toLongLong(&ok);
        if (!ok)
            throw ConversionError(QStringLiteral("'%1' 不是有效的整数").arg(grid.GetCell(countCell, row)));
        grid.SetCell(percentCell, row, PercentText(count, sum));
    }
}

QString TReportForm::ExportRefusedStatus()
{
    return QStringLiteral("提示: 正在统计，请在统计完成后再导出！");
}

void TReportForm::btnExportClick()
{
    // A click while an export (of any form) runs is no request of its own: it changes nothing here.
    if (ExportRunning())
        return;
    // A run still filling the grid has given it its rows but not yet their texts: an export now
    // would save blank rows.
    if (m_liveRuns > 0) {
        if (!gbCondition->title().endsWith(ExportRefusedStatus()))
            m_statusBeforeExportRefused = gbCondition->title();
        SetStatus(ExportRefusedStatus());
        return;
    }
    if (FResultAdapter && FResultAdapter->RowCount() > 0)
        ExportVSTToExcel(vst1, Caption());
    else
        SetStatus(QStringLiteral("提示: 没有数据！"));
}
