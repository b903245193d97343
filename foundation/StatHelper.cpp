/*
 * Supports the statistics screens in three ways. It turns date and time editors into fixed-format
 * bounds for SQL, and sets those editors from preset combo boxes. It fills the presets and
 * display-style combos. It fills check-lists of codes through a tree adapter: ranks and
 * organisations come from a query, statuses from a fixed table. Each list puts the code in column
 * 1 and the name in column 2, and the checked-code readers join column 1 back into an SQL in-list.
 * Each fill runs between the adapter's BeginUpdate and EndUpdate.
 */
#include "foundation/StatHelper.h"

#include "foundation/ADOHelper.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QStringList>
#include <QTimeEdit>

// ---------------------------------------------------------------------------------------------
// Date-time bounds, presets, display styles

QString GetDateTimeStr(const QDateEdit *dateEdit, const QTimeEdit *timePicker)
{
    QDate date = dateEdit ? dateEdit->date() : QDate();
    if (!date.isValid())
        date = QDate(1899, 12, 30); // the zero date of the stored date type
    QTime time = timePicker ? timePicker->time() : QTime();
    // A missing editor or invalid time gives midnight; the time is rebuilt below from hour, minute
    // and second, so 9:05:07.250 becomes "09:05:07".
    if (!time.isValid())
        time = QTime(0, 0, 0);
    // The separators are fixed: the bound goes into SQL, whose date literals want them so.
    return date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ')
        + QTime(time.hour(), time.minute(), time.second()).toString(QStringLiteral("HH:mm:ss"));
}

void QuickSelectDate(const QComboBox *presets, QDateEdit *beginDate, QDateEdit *endDate, const QDate &today)
{
    // A missing widget or invalid today leaves both editors unchanged.
    if (!presets || !beginDate || !endDate || !today.isValid())
        return;
    QDate begin, end;
    // The indexes follow DatePresetItems: this month, last month, this year, last year, today; any
    // other index changes nothing.
    switch (presets->currentIndex()) {
    case 0:
        begin = QDate(today.year(), today.month(), 1);
        // The first of next month minus one day is the last day of this month, whatever its
        // length.
        end = begin.addMonths(1).addDays(-1);
        break;
    case 1:
        // In January, addMonths(-1) moves to December of the previous year.
        begin = QDate(today.year(), today.month(), 1).addMonths(-1);
        end = begin.addMonths(1).addDays(-1);
        break;
    case 2:
        begin = QDate(today.year(), 1, 1);
        end = QDate(today.year(), 12, 31);
        break;
    case 3:
        begin = QDate(today.year() - 1, 1, 1);
        end = QDate(today.year() - 1, 12, 31);
        break;
    case 4:
        begin = end = today;
        break;
    default:
        return;
    }
    beginDate->setDate(begin);
    endDate->setDate(end);
}

void QuickSelectTime(const QComboBox *presets, QTimeEdit *beginTime, QTimeEdit *endTime)
{
    if (!presets || !beginTime || !endTime)
        return;
    // The indexes follow HourPresetItems: index 0 is the whole day, and index k from 1 to 24
    // covers hour k-1, so index 10 ("09点") gives 09:00:00 to 09:59:59. Other indexes change
    // nothing.
    const int k = presets->currentIndex();
    if (k == 0) {
        beginTime->setTime(QTime(0, 0, 0));
        endTime->setTime(QTime(23, 59, 59));
    } else if (k >= 1 && k <= 24) {
        beginTime->setTime(QTime(k - 1, 0, 0));
        endTime->setTime(QTime(k - 1, 59, 59));
    }
}

QStringList DatePresetItems()
{
    return {QStringLiteral("本月"), QStringLiteral("上月"), QStringLiteral("本年"), QStringLiteral("上年"),
            QStringLiteral("今天")};
}

QStringList HourPresetItems()
{
    // Item 0 is the whole day and hour h sits at index h+1, which QuickSelectTime relies on.
    QStringList items{QStringLiteral("一天")};
    for (int h = 0; h < 24; ++h)
        items << QStringLiteral("%1点").arg(h, 2, 10, QLatin1Char('0'));
    return items;
}

void FillShowStyleList(QComboBox *styles)
{
    if (!styles)
        return;
    // Clears first so repeated calls do not duplicate the six items, then selects the first.
    styles->clear();
    styles->addItems({QStringLiteral("数值显示"), QStringLiteral("条型图表"), QStringLiteral("饼型图表"),
                      QStringLiteral("折线图表"), QStringLiteral("区域图表"), QStringLiteral("点型图表")});
    styles->setCurrentIndex(0);
}

// ---------------------------------------------------------------------------------------------
// Card-status codes and code check-lists

namespace {

QString joinLines(const QStringList &lines)
{
    // Every line, the last included, ends with CRLF, so the lines join into one statement text.
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

// Keeps an update open for a fill and closes it on every way out.
class UpdateScope
{
public:
    // BeginUpdate runs in the constructor and EndUpdate in the destructor, so an exception thrown
    // during a fill still ends the update. Copying is deleted so one update is never ended twice.
    explicit UpdateScope(TVirtualTreeAdapter *adapter) : m_adapter(adapter) { m_adapter->BeginUpdate(); }
    ~UpdateScope() { m_adapter->EndUpdate(); }
    UpdateScope(const UpdateScope &) = delete;
    UpdateScope &operator=(const UpdateScope &) = delete;

private:
    TVirtualTreeAdapter *m_adapter;
};

void fillCodeList(TVirtualTreeAdapter *adapter, const QStringList &lines, const QString &codeField,
                  const QString &nameField)
{
    if (!adapter)
        return;
    // Opened before anything changes: an error leaves the list as it was.
    const std::unique_ptr<TADOQuery> query = OpenQuery(joinLines(lines));
    VirtualStringTree *tree = adapter->Tree();
    UpdateScope update(adapter);
    adapter->Clear();
    // The rows are created up front from the record count, and the loop below fills row i from the
    // i-th record.
    adapter->AddRows(query->recordCount());
    int i = 0;
    while (!query->eof()) {
        // Lets the window handle events between records while a long list fills.
        QCoreApplication::processEvents();
        tree->setCheckBox(adapter->NodeOfRow(i), true);
        adapter->SetCell(1, i, query->text(codeField));
        adapter->SetCell(2, i, query->text(nameField));
        query->next();
        ++i;
    }
}

struct StatusRow
{
    int code;
    const char16_t *label;
};

// Row order in the status list follows this table; its 22 entries match AddRows(22) below.
// Combined codes are sums of single ones, e.g. 10 = 2 (超期) + 8 (欠款).
const StatusRow kStatusRows[] = {
    {0, u"正常"},
    {1, u"借满"},
    {2, u"超期"},
    {4, u"暂停"},
    {8, u"欠款"},
    {10, u"超期 & 欠款"},
    {16, u"违约"},
    {32, u"挂失"},
    {36, u"暂停 & 挂失"},
    {64, u"失效"},
    {66, u"超期 & 失效"},
    {68, u"暂停 & 失效"},
    {72, u"欠款 & 失效"},
    {74, u"超期 & 欠款 & 失效"},
    {96, u"挂失 & 失效"},
    {98, u"超期 & 挂失 & 失效 "},
    {128, u"退证"},
    {136, u"欠款 & 退证"},
    {192, u"失效 & 退证"},
    {256, u"自停"},
    {320, u"失效 & 自停"},
    {328, u"欠款 & 失效 & 自停"},
};

// A code that can stand unquoted in an in-list: an optional minus and digits. An empty or other
// code would break the statement it is spliced into.
bool isWholeNumber(const QString &code)
{
    // "-12" passes; "", "-" and "1.5" fail.
    qsizetype i = code.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (i >= code.size())
        return false;
    for (; i < code.size(); ++i)
        if (code[i] < QLatin1Char('0') || code[i] > QLatin1Char('9'))
            return false;
    return true;
}

QString checkedCodes(VirtualStringTree *tree, TVirtualTreeAdapter *adapter)
{
    if (!tree || !adapter)
        return QString();
    QString text;
    // Only checked rows with a whole-number code in column 1 count. Each kept code gets a comma,
    // and the last comma is chopped, so codes 4 and 16 give "4,16" and no checked row gives an
    // empty string.
    const int n = adapter->RowCount();
    for (int i = 0; i < n; ++i) {
        const VirtualNode *node = adapter->NodeOfRow(i);
        if (tree->checkState(node) != Qt::Checked)
            continue;
        const QString code = tree->cellText(node, 1);
        if (!isWholeNumber(code))
            continue;
        text += code + QLatin1Char(',');
    }
    text.chop(1);
    return text;
}

} // namespace

QString GetStatusCaseSQL()
{
    // Maps each status code to its label inside a CASE expression, with '未定义' for any code not
    // listed; the lines are CRLF-joined so the fragment can be spliced into a select.
    const QStringList lines{
        QStringLiteral(" case "),
        QStringLiteral(" when Status = 0 then   '正常'"),
        QStringLiteral(" when Status = 1 then   '借满'"),
        QStringLiteral(" when Status = 2 then   '超期'"),
        QStringLiteral(" when Status = 4 then   '暂停'"),
        QStringLiteral(" when Status = 8 then   '欠款'"),
        QStringLiteral(" when Status = 10 then  '超期 & 欠款 '"),
        QStringLiteral(" when Status = 16 then  '违约'"),
        QStringLiteral(" when Status = 32 then  '挂失'"),
        QStringLiteral(" when Status = 36 then  '暂停 & 挂失'"),
        QStringLiteral(" when Status = 64 then  '失效'"),
        QStringLiteral(" when Status = 66 then  '超期 & 失效 '"),
        QStringLiteral(" when Status = 68 then  '暂停 & 失效'"),
        QStringLiteral(" when Status = 72 then  '欠款 & 失效 '"),
        QStringLiteral(" when Status = 74 then  '超期 & 欠款 & 失效 '"),
        QStringLiteral(" when Status = 96 then  '挂失 & 失效 '"),
        QStringLiteral(" when Status = 98 then  '超期 & 挂失 & 失效 '"),
        QStringLiteral(" when Status = 128 then '退证'"),
        QStringLiteral(" when Status = 136 then '欠款 & 退证'"),
        QStringLiteral(" when Status = 192 then '失效 & 退证'"),
        QStringLiteral(" when Status = 256 then '自停'"),
        QStringLiteral(" when Status = 320 then '失效 & 自停'"),
        QStringLiteral(" when Status = 328 then '欠款&失效&自停'"),
        QStringLiteral(" else '未定义'"),
        QStringLiteral(" end"),
    };
    return joinLines(lines);
}

void FillRankList(VirtualStringTree *, TVirtualTreeAdapter *adapter)
{
    // Rank goes to column 1 and DispName to column 2; a query error propagates before the list is
    // touched.
    fillCodeList(adapter, {QStringLiteral(" select Rank, DispName "), QStringLiteral(" from C_PatronRank ")},
                 QStringLiteral("Rank"), QStringLiteral("DispName"));
}

void FillOrgList(VirtualStringTree *, TVirtualTreeAdapter *adapter)
{
    fillCodeList(adapter, {QStringLiteral(" select Org, DispName "), QStringLiteral(" from C_PatronOrg ")},
                 QStringLiteral("Org"), QStringLiteral("DispName"));
}

void FillStatusList(VirtualStringTree *, TVirtualTreeAdapter *adapter)
{
    if (!adapter)
        return;
    // Needs no database: the rows come from kStatusRows.
    VirtualStringTree *tree = adapter->Tree();
    UpdateScope update(adapter);
    adapter->Clear();
    adapter->AddRows(22);
    int row = 0;
    for (const StatusRow &s : kStatusRows) {
        adapter->SetCell(1, row, QString::number(s.code));
        adapter->SetCell(2, row, QString::fromUtf16(s.label));
        ++row;
    }
    // Checkboxes are added after all rows exist, one per row.
    for (int i = 0; i < adapter->RowCount(); ++i)
        tree->setCheckBox(adapter->NodeOfRow(i), true);
}

// The rank, organisation and status readers share checkedCodes, since every list keeps its code in
// column 1.
QString GetCheckedRanks(VirtualStringTree *tree, TVirtualTreeAdapter *adapter)
{
    return checkedCodes(tree, adapter);
}

QString GetCheckedOrgs(VirtualStringTree *tree, TVirtualTreeAdapter *adapter)
{
    return checkedCodes(tree, adapter);
}

QString GetCheckedStatus(VirtualStringTree *tree, TVirtualTreeAdapter *adapter)
{
    return checkedCodes(tree, adapter);
}

bool HasCheckedRows(VirtualStringTree *tree, TVirtualTreeAdapter *adapter)
{
    if (!tree || !adapter)
        return false;
    // Stops at the first checked row; an empty list gives false.
    for (int i = 0; i < adapter->RowCount(); ++i)
        if (tree->checkState(adapter->NodeOfRow(i)) == Qt::Checked)
            return true;
    return false;
}

void CheckAll(VirtualStringTree *tree, TVirtualTreeAdapter *adapter)
{
    if (!tree || !adapter)
        return;
    for (int i = 0; i < adapter->RowCount(); ++i)
        tree->setCheckState(adapter->NodeOfRow(i), Qt::Checked);
}

void UncheckAll(VirtualStringTree *tree, TVirtualTreeAdapter *adapter)
{
    if (!tree || !adapter)
        return;
    for (int i = 0; i < adapter->RowCount(); ++i)
        tree->setCheckState(adapter->NodeOfRow(i), Qt::Unchecked);
}

void InvertCheck(VirtualStringTree *tree, TVirtualTreeAdapter *adapter)
{
    if (!tree || !adapter)
        return;
    for (int i = 0; i < adapter->RowCount(); ++i) {
        VirtualNode *node = adapter->NodeOfRow(i);
        // Any state other than Checked, including partial, becomes Checked.
        tree->setCheckState(node, tree->checkState(node) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
}
