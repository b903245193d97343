#include "reports/ExcelListForm.h"

#include "platform/EventGuard.h"
#include "platform/WorkbookReader.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTime>
#include <QTimer>

namespace {
const char *const ClockFormat = "HH:mm:ss";
constexpr int ClockIntervalMs = 1000;

enum class LabelLook { Caption, Note, Value };

// Captions in the panel's colours; the usage note in red; counter values in red bold.
QLabel *MakeLabel(QWidget *parent, const QString &objectName, const QString &text, LabelLook look)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    if (look == LabelLook::Caption)
        return label;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    label->setPalette(palette);
    QFont font = label->font();
    if (look == LabelLook::Value)
        font.setBold(true);
    else
        font.setPixelSize(12);
    label->setFont(font);
    return label;
}
} // namespace

// Marks the form busy for one import or run and, on every path out (stop, error or end), stops the
// clock and takes the stop button back.
class TExcelListForm::ActivityScope
{
public:
    ActivityScope(TExcelListForm *form, Activity activity, const QString &breakCaption) : m_form(form)
    {
        m_form->m_activity = activity;
        m_form->btnBreak->setText(breakCaption);
        m_form->btnBreak->setEnabled(true);
    }
    ~ActivityScope()
    {
        m_form->StopClock();
        m_form->btnBreak->setEnabled(false);
        m_form->m_activity = Activity::None;
    }
    ActivityScope(const ActivityScope &) = delete;
    ActivityScope &operator=(const ActivityScope &) = delete;

private:
    TExcelListForm *m_form;
};

TExcelListForm::TExcelListForm(const QString &className, const QString &caption, const Texts &texts,
                               QWidget *parent)
    : TReportForm(className, caption, parent)
{
    QWidget *panel = gbCondition;
    lbl5 = MakeLabel(panel, QStringLiteral("lbl5"), texts.usageNote, LabelLook::Note);
    lbl1 = MakeLabel(panel, QStringLiteral("lbl1"), QStringLiteral("总导入:"), LabelLook::Caption);
    lblTotal = MakeLabel(panel, QStringLiteral("lblTotal"), QStringLiteral("0"), LabelLook::Value);
    lbl2 = MakeLabel(panel, QStringLiteral("lbl2"), texts.yesLabel, LabelLook::Caption);
    lblYes = MakeLabel(panel, QStringLiteral("lblYes"), QStringLiteral("0"), LabelLook::Value);
    lbl3 = MakeLabel(panel, QStringLiteral("lbl3"), texts.noLabel, LabelLook::Caption);
    lblNo = MakeLabel(panel, QStringLiteral("lblNo"), QStringLiteral("0"), LabelLook::Value);
    lbl4 = MakeLabel(panel, QStringLiteral("lbl4"), QStringLiteral("查询用时:"), LabelLook::Caption);
    lblUseTime = MakeLabel(panel, QStringLiteral("lblUseTime"), QStringLiteral("00:00:00"), LabelLook::Value);

    btnImportToSG = MakeButton(QStringLiteral("btnImportToSG"), QStringLiteral("1.导入数据"));
    btnCheck = MakeButton(QStringLiteral("btnCheck"), texts.runCaption);
    btnBreak = MakeButton(QStringLiteral("btnBreak"), QStringLiteral("停止"));

    QGridLayout *grid = ConditionLayout();
    grid->addWidget(lbl5, 0, 0);
    auto *counters = new QHBoxLayout;
    counters->setSpacing(4);
    const QList<std::pair<QLabel *, QLabel *>> pairs{
        {lbl1, lblTotal}, {lbl2, lblYes}, {lbl3, lblNo}, {lbl4, lblUseTime}};
    for (const auto &[label, value] : pairs) {
        counters->addWidget(label);
        counters->addWidget(value);
        counters->addSpacing(30);
    }
    counters->addStretch(1);
    grid->addLayout(counters, 1, 0);
    grid->setColumnStretch(0, 1);
    grid->addWidget(btnImportToSG, 0, 1);
    grid->addWidget(btnCheck, 1, 1);
    grid->addWidget(btnBreak, 0, 2);
    grid->addWidget(btnExport, 1, 2);
    SetConditionHeight(80);
    SetDefaultButton(btnImportToSG);

    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    // The program's own dialog, so that it looks the same everywhere and tests can answer it.
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog, true);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(ClockIntervalMs);
    connect(Timer1, &QTimer::timeout, this, [this] { RunGuarded([this] { Timer1Timer(); }); });

    OnClick(btnImportToSG, [this] { btnImportToSGClick(); });
    OnClick(btnCheck, [this] { btnCheckClick(); });
    OnClick(btnBreak, [this] { btnBreakClick(); });
    // The export takes its turn with the import, which replaces the rows that it reads.
    disconnect(btnExport, nullptr, this, nullptr);
    OnClick(btnExport, [this] { ExportClick(); });
}

TExcelListForm::~TExcelListForm() = default;

void TExcelListForm::btnImportToSGClick()
{
    // One import or run at a time: a second one started inside the first's yield is refused.
    if (Busy() || m_exporting || !FResultAdapter)
        return;
    ActivityScope scope(this, Activity::Import, QStringLiteral("停止导入"));
    ImportExcel();
}

void TExcelListForm::btnCheckClick()
{
    if (Busy() || m_exporting || !FResultAdapter)
        return;
    ActivityScope scope(this, Activity::Run, QStringLiteral("停止查询"));
    RunRows();
}

void TExcelListForm::btnBreakClick()
{
    StopRequested = true;
}

void TExcelListForm::ExportClick()
{
    if (m_exporting || m_activity == Activity::Import)
        return;
    m_exporting = true;
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_exporting};
    btnExportClick();
}

void TExcelListForm::Timer1Timer()
{
    QTime time = QTime::fromString(lblUseTime->text(), QString::fromLatin1(ClockFormat));
    if (!time.isValid())
        time = QTime(0, 0);
    // addSecs wraps past midnight, so 23:59:59 is followed by 00:00:00.
    lblUseTime->setText(time.addSecs(1).toString(QString::fromLatin1(ClockFormat)));
}

bool TExcelListForm::YieldRow()
{
    QCoreApplication::processEvents();
    return !StopRequested;
}

void TExcelListForm::StartClock()
{
    Timer1->start(ClockIntervalMs);
}

void TExcelListForm::StopClock()
{
    Timer1->stop();
}

void TExcelListForm::ImportExcel()
{
    OpenDialog1->setWindowTitle(QStringLiteral("选择Excel"));
    const QStringList filters{QStringLiteral("Excel 97-2003(*.xls)"), QStringLiteral("Excel 2007(*.xlsx)")};
    OpenDialog1->setNameFilters(filters);
    OpenDialog1->selectNameFilter(filters.at(1));
    // Cleared before the dialog, so a stop pressed as soon as it closes is not lost.
    StopRequested = false;
    if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty())
        return;
    const QString fileName = OpenDialog1->selectedFiles().constFirst();

    // Stopped while the spreadsheet application still reads the file: the grid stays as it was.
    const std::optional<WorkbookSheet> read = WorkbookReader::read(fileName, [this] { return !StopRequested; });
    if (!read)
        return;
    const WorkbookSheet &sheet = *read;

    const int n = sheet.countDown(1);
    TVirtualTreeAdapter &grid = *FResultAdapter;
    GridRebind rebind(grid, n);
    PrepareImport(sheet);
    for (int r = FirstImportedRow(); r < n; ++r) {
        if (!YieldRow())
            break;
        grid.SetCell(0, r, QString::number(r + 1));
        CopyRow(sheet, r);
    }
    // The rows that a run will look up: all but the title row.
    lblTotal->setText(QString::number(qMax(n - 1, 0)));
}
