#include "foundation/uVirtualTreeHelper.h"

#include "platform/Errors.h"
#include "platform/EventGuard.h"
#include "platform/FileReplace.h"
#include "platform/SpreadsheetRunner.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QMimeData>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextStream>

#include <algorithm>
#include <malloc.h>
#include <vector>

namespace {

// A numeric cell split into its integer digits without leading zeros and its fraction digits
// without trailing zeros; both may be empty.
struct Decimal
{
    QStringView whole;
    QStringView fraction;
};

Decimal splitDecimal(QStringView s)
{
    const qsizetype dot = s.indexOf(QLatin1Char('.'));
    QStringView whole = dot < 0 ? s : s.left(dot);
    QStringView fraction = dot < 0 ? QStringView() : s.mid(dot + 1);
    while (!whole.isEmpty() && whole.front() == QLatin1Char('0'))
        whole = whole.mid(1);
    while (!fraction.isEmpty() && fraction.back() == QLatin1Char('0'))
        fraction.chop(1);
    return {whole, fraction};
}

int compareMagnitude(QStringView wa, QStringView fa, QStringView wb, QStringView fb)
{
    if (wa.size() != wb.size())
        return wa.size() < wb.size() ? -1 : 1;
    for (qsizetype i = 0; i < wa.size(); ++i)
        if (wa[i] != wb[i])
            return wa[i] < wb[i] ? -1 : 1;
    const qsizetype n = std::max(fa.size(), fb.size());
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ca = i < fa.size() ? fa[i] : QLatin1Char('0');
        const QChar cb = i < fb.size() ? fb[i] : QLatin1Char('0');
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return 0;
}

// The sign of a - b rounded to a whole number, a half going to the even neighbour: zero when the
// two lie 0.5 or less apart. Exact for digit strings of any length.
int compareDecimalTexts(QStringView a, QStringView b)
{
    const Decimal da = splitDecimal(a);
    const Decimal db = splitDecimal(b);
    const int order = compareMagnitude(da.whole, da.fraction, db.whole, db.fraction);
    if (order == 0)
        return 0;
    const Decimal &big = order > 0 ? da : db;
    const Decimal &small = order > 0 ? db : da;
    // small + 0.5, digit by digit.
    QString fraction;
    QString whole = small.whole.toString();
    if (small.fraction.isEmpty()) {
        fraction = QStringLiteral("5");
    } else {
        fraction = small.fraction.toString();
        int first = fraction[0].unicode() - '0' + 5;
        bool carry = first >= 10;
        fraction[0] = QChar(u'0' + (first % 10));
        while (!fraction.isEmpty() && fraction.back() == QLatin1Char('0'))
            fraction.chop(1);
        for (qsizetype i = whole.size() - 1; carry && i >= 0; --i) {
            const int digit = whole[i].unicode() - '0' + 1;
            carry = digit == 10;
            whole[i] = QChar(u'0' + digit % 10);
        }
        if (carry)
            whole.prepend(QLatin1Char('1'));
    }
    return compareMagnitude(big.whole, big.fraction, whole, fraction) > 0 ? order : 0;
}

// The fast form for the sort: up to nine digits either side of the point, scaled by 10^9.
constexpr quint64 kSmallScale = 1000000000ull;

bool toSmallFixed(QStringView s, quint64 &value)
{
    const Decimal d = splitDecimal(s);
    if (d.whole.size() > 9 || d.fraction.size() > 9)
        return false;
    quint64 whole = 0;
    for (QChar c : d.whole)
        whole = whole * 10 + quint64(c.unicode() - '0');
    quint64 fraction = 0;
    for (QChar c : d.fraction)
        fraction = fraction * 10 + quint64(c.unicode() - '0');
    for (qsizetype i = d.fraction.size(); i < 9; ++i)
        fraction *= 10;
    value = whole * kSmallScale + fraction;
    return true;
}

// Signed values below 10^18 in magnitude: their difference fits in 64 bits.
inline int compareSmallFixed(qint64 a, qint64 b)
{
    const qint64 diff = a > b ? a - b : b - a;
    if (diff <= qint64(kSmallScale / 2))
        return 0;
    return a < b ? -1 : 1;
}

inline char16_t foldAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

int compareTexts(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t *pa = a.utf16();
    const char16_t *pb = b.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ca = foldAscii(pa[i]);
        const char16_t cb = foldAscii(pb[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool isNumericView(QStringView text)
{
    if (text.isEmpty() || text.front() == QLatin1Char('.') || text.back() == QLatin1Char('.'))
        return false;
    int points = 0;
    for (QChar c : text) {
        if (c == QLatin1Char('.')) {
            if (++points > 1)
                return false;
        } else if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

// A cell that sorts as a number: a numeric text, behind a minus sign and followed by a percent sign
// where it has them (arrears and shares), the percent sign not scaling it.
struct SortNumber {
    QStringView digits;
    bool negative = false;
};

bool toSortNumber(QStringView text, SortNumber &number)
{
    number.negative = !text.isEmpty() && text.front() == QLatin1Char('-');
    if (number.negative)
        text = text.mid(1);
    if (!text.isEmpty() && text.back() == QLatin1Char('%'))
        text.chop(1);
    number.digits = text;
    return isNumericView(text);
}

// Whether x + y > 0.5 for two numeric texts, exactly.
bool sumExceedsHalf(QStringView x, QStringView y)
{
    const Decimal dx = splitDecimal(x);
    const Decimal dy = splitDecimal(y);
    if (!dx.whole.isEmpty() || !dy.whole.isEmpty())
        return true;
    const qsizetype n = std::max(dx.fraction.size(), dy.fraction.size());
    QString sum(n, QLatin1Char('0'));
    int carry = 0;
    for (qsizetype i = n - 1; i >= 0; --i) {
        const int digit = (i < dx.fraction.size() ? dx.fraction[i].unicode() - '0' : 0) +
                          (i < dy.fraction.size() ? dy.fraction[i].unicode() - '0' : 0) + carry;
        carry = digit / 10;
        sum[i] = QChar(u'0' + digit % 10);
    }
    return carry != 0 || compareMagnitude(QStringView(), sum, QStringView(), u"5") > 0;
}

// The rule of two numbers (equal when 0.5 or less apart) for signed values of any length.
int compareSortNumbers(const SortNumber &a, const SortNumber &b)
{
    if (a.negative == b.negative) {
        const int order = compareDecimalTexts(a.digits, b.digits);
        return a.negative ? -order : order;
    }
    if (!sumExceedsHalf(a.digits, b.digits))
        return 0;
    return a.negative ? -1 : 1;
}

bool toSmallSigned(const SortNumber &number, qint64 &value)
{
    quint64 magnitude = 0;
    if (!toSmallFixed(number.digits, magnitude))
        return false;
    value = number.negative ? -qint64(magnitude) : qint64(magnitude);
    return true;
}

int compareCellViews(QStringView a, QStringView b)
{
    SortNumber na, nb;
    if (toSortNumber(a, na) && toSortNumber(b, nb)) {
        qint64 fa = 0, fb = 0;
        if (toSmallSigned(na, fa) && toSmallSigned(nb, fb))
            return compareSmallFixed(fa, fb);
        return compareSortNumbers(na, nb);
    }
    return compareTexts(a, b);
}

} // namespace

TVirtualTreeAdapter::TVirtualTreeAdapter(VirtualStringTree *tree, bool sortable) : FTree(tree), FSortable(sortable)
{
    // The header click is the one event the adapter handles; cell texts live in the tree's rows.
    m_headerConnection = QObject::connect(FTree, &VirtualStringTree::headerClicked, FTree,
                                          [this](int column, Qt::MouseButton button) { DoHeaderClick(column, button); });
    InitTree();
}

TVirtualTreeAdapter::~TVirtualTreeAdapter()
{
    QObject::disconnect(m_headerConnection);
}

void TVirtualTreeAdapter::InitTree()
{
    FTree->setFrameShape(QFrame::NoFrame);
    FTree->setHeaderHeight(25);
    QFont headerFont = FTree->header()->font();
    headerFont.setPointSize(10);
    FTree->header()->setFont(headerFont);
    FTree->header()->setStretchLastSection(false);
    // Flat header buttons; the column under the mouse lights up.
    FTree->header()->setStyleSheet(QStringLiteral(
        "QHeaderView::section { background-color: palette(button); border: none;"
        " border-right: 1px solid palette(mid); border-bottom: 1px solid palette(mid); padding: 0px 4px; }"
        "QHeaderView::section:hover { background-color: palette(light); }"));
    FTree->header()->setSectionsMovable(true);
    FTree->header()->setSectionsClickable(true);
    FTree->header()->setSectionResizeMode(QHeaderView::Interactive);
    FTree->header()->setSortIndicatorShown(true);
    FTree->header()->setVisible(true);
    FTree->setDefaultNodeHeight(22);
    QFont cellFont = FTree->font();
    cellFont.setPointSize(10);
    FTree->setFont(cellFont);
    FTree->setAlternatingRowColors(true);
    FTree->setGridLines(true);
    FTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    FTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FTree->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    FTree->setAutoScroll(true);
}

int TVirtualTreeAdapter::RowCount() const
{
    return FTree->rowCount();
}

void TVirtualTreeAdapter::AddRows(int count)
{
    if (count > 0)
        FTree->addRows(count);
}

void TVirtualTreeAdapter::Clear()
{
    FTree->clearRows();
}

void TVirtualTreeAdapter::BeginUpdate()
{
    FTree->beginUpdate();
}

void TVirtualTreeAdapter::EndUpdate()
{
    FTree->endUpdate();
}

void TVirtualTreeAdapter::AddColumn(const QString &caption, int width, bool visible)
{
    FTree->addColumn(caption, width, visible);
}

QString TVirtualTreeAdapter::GetCell(int Acol, int ARow) const
{
    if (Acol < 0 || Acol >= GridDataCellCount)
        return QString();
    const VirtualNode *node = FTree->nodeAt(ARow);
    return node ? FTree->cellText(node, Acol) : QString();
}

void TVirtualTreeAdapter::SetCell(int Acol, int ARow, const QString &value)
{
    if (Acol < 0 || Acol >= GridDataCellCount)
        return;
    VirtualNode *node = FTree->nodeAt(ARow);
    if (node)
        FTree->setCellText(node, Acol, value);
}

VirtualNode *TVirtualTreeAdapter::NodeOfRow(int row) const
{
    return FTree->nodeAt(row);
}

bool TVirtualTreeAdapter::IsNumeric(const QString &text)
{
    return isNumericView(text);
}

int TVirtualTreeAdapter::CompareCells(const QString &a, const QString &b)
{
    return compareCellViews(a, b);
}

void TVirtualTreeAdapter::DoHeaderClick(int column, Qt::MouseButton button)
{
    if (!FSortable || button != Qt::LeftButton || column == -1)
        return;
    // A fill or a refill keeps an update open and addresses its rows by position: a sort now would
    // scatter the cells of one record over several rows.
    if (FTree->updating())
        return;
    FTree->setSortColumn(column);
    FTree->setSortDirection(FTree->sortDirection() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
    SortRows(column, FTree->sortDirection());
}

void TVirtualTreeAdapter::SortRows(int column, Qt::SortOrder order)
{
    const int n = FTree->rowCount();
    if (n < 2)
        return;
    // Each cell is read and classified once; the sort then moves compact keys.
    // 16 bytes an item, moved ~20 times in a sort of a million rows (and on this kind of machine
    // every fresh megabyte costs milliseconds): a number of up to nine digits before and after the
    // point keeps its value scaled by 10^9, any other cell a pointer to its text and its length.
    struct Item
    {
        quint64 key;
        quint32 row;
        quint32 kindAndLength; // low two bits: 0 text, 1 number in key, 2 other number; then length
        int kind() const { return int(kindAndLength & 3u); }
        QStringView text() const
        {
            return QStringView(reinterpret_cast<const char16_t *>(quintptr(key)), qsizetype(kindAndLength >> 2));
        }
    };
    std::vector<Item> items(static_cast<size_t>(n));
    FTree->visitColumn(column, [&](int row, QStringView v) {
        Item &item = items[size_t(row)];
        item.row = quint32(row);
        SortNumber number;
        qint64 value = 0;
        const bool numeric = toSortNumber(v, number);
        if (numeric && toSmallSigned(number, value)) {
            item.key = quint64(value);
            item.kindAndLength = 1;
        } else if (v.size() < (qsizetype(1) << 30)) {
            item.key = quint64(quintptr(v.utf16()));
            item.kindAndLength = (quint32(v.size()) << 2) | (numeric ? 2u : 0u);
        } else {
            item.key = 0;
            item.kindAndLength = 3; // a text of a thousand million units: read from the row
        }
    });
    // A number's own text (leading zeros and all) is needed only against a text or a long number.
    auto textOf = [&](const Item &item) {
        const int kind = item.kind();
        return (kind == 1 || kind == 3) ? FTree->cellView(FTree->nodeAt(int(item.row)), column) : item.text();
    };
    auto compare = [&](const Item &a, const Item &b) {
        SortNumber na, nb;
        const int ka = a.kind() == 3 ? (toSortNumber(textOf(a), na) ? 2 : 0) : a.kind();
        const int kb = b.kind() == 3 ? (toSortNumber(textOf(b), nb) ? 2 : 0) : b.kind();
        if (ka == 1 && kb == 1)
            return compareSmallFixed(qint64(a.key), qint64(b.key));
        if (ka != 0 && kb != 0) {
            toSortNumber(textOf(a), na);
            toSortNumber(textOf(b), nb);
            return compareSortNumbers(na, nb);
        }
        return compareTexts(textOf(a), textOf(b));
    };
    if (order == Qt::DescendingOrder)
        std::stable_sort(items.begin(), items.end(), [&](const Item &a, const Item &b) { return compare(a, b) > 0; });
    else
        std::stable_sort(items.begin(), items.end(), [&](const Item &a, const Item &b) { return compare(a, b) < 0; });
    std::vector<int> perm(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        perm[size_t(i)] = int(items[size_t(i)].row);
    std::vector<Item>().swap(items);
    FTree->reorderRows(perm);
}

// ---------------------------------------------------------------------------------------------
// Excel export

namespace {

const QString kTab = QStringLiteral("\t");
const QString kLineEnd = QStringLiteral("\r\n");

// Texts that Excel would show back exactly as they are when stored as numbers: an optional minus,
// no leading zero, no trailing zero after the point, no sign, exponent or grouping, and short enough
// that the General format neither rounds nor switches to exponent notation. Everything else
// (card numbers with leading zeros, ISBNs, "=1+1", "1e5") stays text.
bool isPlainNumber(QStringView t)
{
    if (t.isEmpty() || t.size() > 11)
        return false;
    qsizetype i = 0;
    if (t[0] == QLatin1Char('-'))
        ++i;
    const qsizetype start = i;
    while (i < t.size() && t[i] >= QLatin1Char('0') && t[i] <= QLatin1Char('9'))
        ++i;
    const qsizetype wholeDigits = i - start;
    if (wholeDigits == 0)
        return false;
    if (wholeDigits > 1 && t[start] == QLatin1Char('0'))
        return false;
    if (i == t.size())
        return !(start == 1 && wholeDigits == 1 && t[start] == QLatin1Char('0')); // "-0" shows as 0
    if (t[i] != QLatin1Char('.'))
        return false;
    ++i;
    const qsizetype fracStart = i;
    while (i < t.size() && t[i] >= QLatin1Char('0') && t[i] <= QLatin1Char('9'))
        ++i;
    if (i != t.size() || i == fracStart || t.back() == QLatin1Char('0'))
        return false;
    return true;
}

// Text of a cell inside <x:p>: markup escaped, a tab as a character reference, each line break starting a new
// paragraph, characters XML cannot carry dropped, and every blank that XML would fold (leading,
// trailing, repeated) written as <x:s/>.
void appendParagraphText(QString &out, QStringView text)
{
    // A tab or a line break ends a run of text as the paragraph's ends do, so blanks beside it are
    // kept as well.
    const auto isBreak = [](QChar c) {
        return c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c == u' ') {
            const bool plain = i > 0 && i + 1 < n && text[i - 1] != QLatin1Char(' ') &&
                               !isBreak(text[i - 1]) && !isBreak(text[i + 1]);
            out += plain ? QStringLiteral(" ") : QStringLiteral("<x:s/>");
        } else if (c == u'\t') {
            // The spreadsheet application drops <x:tab/> inside a cell; it keeps the character.
            out += QStringLiteral("&#9;");
        } else if (c == u'\r' || c == u'\n') {
            // CR LF is one line break; a line of the cell is a paragraph of its own.
            if (c == u'\r' && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            out += QStringLiteral("</x:p><x:p>");
        } else if (c == u'&') {
            out += QStringLiteral("&amp;");
        } else if (c == u'<') {
            out += QStringLiteral("&lt;");
        } else if (c == u'>') {
            out += QStringLiteral("&gt;");
        } else if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
            continue;
        } else if (QChar::isHighSurrogate(c)) {
            if (i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
                out += text[i];
                out += text[i + 1];
                ++i;
            }
        } else if (QChar::isLowSurrogate(c)) {
            continue;
        } else {
            out += text[i];
        }
    }
}

// Short prefixes and numbers without a paragraph: the spreadsheet application reads such a sheet
// about a fifth faster, which matters at 65,536 rows.
void appendCellXml(QString &out, QStringView text)
{
    if (text.isEmpty()) {
        out += QStringLiteral("<t:table-cell/>");
    } else if (isPlainNumber(text)) {
        out += QStringLiteral("<t:table-cell office:value-type=\"float\" office:value=\"");
        out += text;
        out += QStringLiteral("\"/>");
    } else {
        out += QStringLiteral("<t:table-cell office:value-type=\"string\"><x:p>");
        appendParagraphText(out, text);
        out += QStringLiteral("</x:p></t:table-cell>");
    }
}

// The cells of the rows that fit a sheet, the header's among them: their texts one after another
// and where each ends, a row being `columns` cells.
struct SheetCells {
    QString text;
    std::vector<qsizetype> ends;
    int columns = 0;
    int rows = 0;
    QStringView cell(size_t i) const
    {
        const qsizetype begin = i == 0 ? 0 : ends[i - 1];
        return QStringView(text).mid(begin, ends[i] - begin);
    }
    void add(QStringView cell)
    {
        text += cell;
        ends.push_back(text.size());
    }
};

// Writes the workbook content as a flat OpenDocument spreadsheet, a sheet row for each row of the
// cells and a sheet cell for each cell, so that a tab or a line break stays inside its cell; sheet
// columns 2 to widthColumns + 1 at width 15.
void writeFlatSheet(const QString &path, const SheetCells &cells, int widthColumns)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw SpreadsheetError(QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString()));
    QString out;
    out.reserve(1 << 20);
    auto flush = [&](bool force) {
        if (!force && out.size() < (1 << 19))
            return;
        const QByteArray bytes = out.toUtf8();
        if (file.write(bytes) != bytes.size())
            throw SpreadsheetError(QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString()));
        out.clear();
    };
    // The root keeps its usual prefix: the spreadsheet application recognises the format by it.
    out += QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
        " xmlns:x=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
        " xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
        " office:version=\"1.2\" office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">\n"
        "<office:automatic-styles><style:style style:name=\"co1\" style:family=\"table-column\">"
        // 15 characters of the sheet's default font, as the .xls stores a column width.
        "<style:table-column-properties style:column-width=\"3.3602cm\"/></style:style>"
        "</office:automatic-styles>\n"
        "<office:body><office:spreadsheet><t:table t:name=\"Sheet1\">\n<t:table-column/>");
    if (widthColumns > 0)
        out += QStringLiteral("<t:table-column t:style-name=\"co1\" t:number-columns-repeated=\"%1\"/>")
                   .arg(widthColumns);
    out += QLatin1Char('\n');

    for (int r = 0; r < cells.rows; ++r) {
        const size_t first = size_t(r) * size_t(cells.columns);
        // Trailing empty cells hold nothing.
        size_t used = size_t(cells.columns);
        while (used > 0 && cells.cell(first + used - 1).isEmpty())
            --used;
        out += QStringLiteral("<t:table-row>");
        if (used == 0)
            out += QStringLiteral("<t:table-cell/>");
        for (size_t c = 0; c < used; ++c)
            appendCellXml(out, cells.cell(first + c));
        out += QStringLiteral("</t:table-row>\n");
        flush(false);
    }
    out += QStringLiteral("</t:table></office:spreadsheet></office:body></office:document>\n");
    flush(true);
    if (!file.flush())
        throw SpreadsheetError(QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString()));
}

// The export yields to the message loop between cells so that the window stays responsive; a pass
// of the loop costs about two microseconds, a third of a second over 65,536 rows of five cells, so
// it runs once a millisecond at most, which the user cannot tell from once a cell.
class Yielder
{
public:
    void operator()()
    {
        if (m_clock.isValid() && m_clock.nsecsElapsed() < 1000000)
            return;
        QCoreApplication::processEvents();
        m_clock.start();
    }

private:
    QElapsedTimer m_clock;
};

// The export's text, every row of it, as one pass over the grid makes it: UTF-8 in pieces of about
// a megabyte, and apart the cells of the rows that fit a sheet, which the workbook is made of.
struct ExportText {
    std::vector<QByteArray> pieces;
    SheetCells sheet;
};

// A field of the clipboard text as spreadsheets write and paste one: a cell holding a tab, a line
// break or a double quote in double quotes, each double quote inside doubled, so that a paste keeps
// it whole in one cell.
void appendClipboardField(QString &out, QStringView cell)
{
    const auto special = [](QChar c) {
        return c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n') ||
               c == QLatin1Char('"');
    };
    if (std::none_of(cell.begin(), cell.end(), special)) {
        out += cell;
        return;
    }
    out += QLatin1Char('"');
    for (QChar c : cell) {
        if (c == QLatin1Char('"'))
            out += QLatin1Char('"');
        out += c;
    }
    out += QLatin1Char('"');
}

ExportText buildExportText(const VirtualStringTree *grid, const std::vector<QString> &captions,
                           const std::vector<int> &shown)
{
    constexpr qsizetype kPieceChars = 512 * 1024;
    ExportText out;
    out.sheet.columns = int(shown.size());
    QString piece;
    piece.reserve(kPieceChars + 4096);
    int lines = 0;
    auto addCell = [&](QStringView cell) {
        appendClipboardField(piece, cell);
        piece += kTab;
        if (lines < ExcelMaxRows)
            out.sheet.add(cell);
    };
    auto endLine = [&] {
        piece += kLineEnd;
        if (lines < ExcelMaxRows)
            ++out.sheet.rows;
        ++lines;
        if (piece.size() >= kPieceChars) {
            out.pieces.push_back(piece.toUtf8());
            piece.resize(0);
        }
    };
    for (int c : shown)
        addCell(captions[size_t(c)]);
    endLine();
    const int rowCount = grid->rowCount();
    for (int r = 0; r < rowCount; ++r) {
        const VirtualNode *node = grid->nodeAt(r);
        for (int c : shown)
            addCell(grid->cellView(node, c));
        endLine();
    }
    if (!piece.isEmpty())
        out.pieces.push_back(piece.toUtf8());
    return out;
}

// The export's text on the clipboard. The text of millions of rows would hold hundreds of megabytes
// for as long as the clipboard keeps it, so it waits in a private temporary file and is read back
// only when something reads the clipboard; in memory when no such file can be written. The pieces
// are let go only once the whole file is written: a write that fails part way (a full disk) leaves
// the clipboard with every row, from memory.
class ClipboardText : public QMimeData
{
public:
    // Takes the pieces, yielding between them.
    template <typename Yield>
    ClipboardText(std::vector<QByteArray> &pieces, Yield &&yield)
    {
        auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/kovedar-clipboard-XXXXXX.txt"));
        bool written = file->open();
        qint64 size = 0;
        for (const QByteArray &piece : pieces) {
            if (!written)
                break;
            yield();
            written = file->write(piece) == piece.size();
            size += piece.size();
        }
        if (written && file->flush()) {
            m_file = std::move(file);
            m_size = size;
            pieces.clear();
        } else {
            m_pieces = std::move(pieces);
        }
    }

    QStringList formats() const override { return {plain(), utf8()}; }
    bool hasFormat(const QString &mimeType) const override { return mimeType == plain() || mimeType == utf8(); }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        if (!hasFormat(mimeType))
            return QVariant();
        QByteArray bytes;
        if (m_file) {
            // A text cut short is no copy of the rows: nothing rather than part of them.
            if (!m_file->seek(0) || (bytes = m_file->readAll()).size() != m_size)
                return QVariant();
        } else {
            for (const QByteArray &piece : m_pieces)
                bytes += piece;
        }
        if (type.id() == QMetaType::QByteArray)
            return bytes;
        return QString::fromUtf8(bytes);
    }

private:
    static QString plain() { return QStringLiteral("text/plain"); }
    static QString utf8() { return QStringLiteral("text/plain;charset=utf-8"); }
    std::unique_ptr<QTemporaryFile> m_file;
    qint64 m_size = 0;
    std::vector<QByteArray> m_pieces;
};

// Hands the memory of a large export back to the system when the export ends, on every path.
struct ReturnMemory {
    ReturnMemory() = default;
    ReturnMemory(const ReturnMemory &) = delete;
    ReturnMemory &operator=(const ReturnMemory &) = delete;
    ~ReturnMemory() { malloc_trim(0); }
};

void showPlainMessage(const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

} // namespace

void ShowInfo(const QString &text)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("完成"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

bool ShowConfirm(const QString &text)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("确认"), text, QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

namespace
{

// The save dialog, keeping the name field's text as it was when the user accepted: the dialog
// reads a name holding double quotes as a list of quoted names and picks one of them.
class SaveDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;
    const QString &typedName() const { return m_typed; }

protected:
    void accept() override
    {
        if (const auto *edit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            m_typed = edit->text();
        QFileDialog::accept();
    }

private:
    QString m_typed;
};

// True from an export's start to its closing message. The export yields to the message loop, and a
// click on an export button then would start a second export inside the first.
bool g_exportRunning = false;

} // namespace

bool ExportRunning()
{
    return g_exportRunning;
}

bool ExportVSTToExcel(VirtualStringTree *grid, const QString &defaultFileName)
{
    if (!grid || g_exportRunning)
        return false;
    g_exportRunning = true;
    const auto running = qScopeGuard([] { g_exportRunning = false; });
    // The rows are copied before anything can yield: a header click or a refill while the export
    // runs then changes the grid, not what is being exported.
    const int columnCount = grid->columnCount();
    std::vector<QString> captions;
    std::vector<bool> visible;
    std::vector<int> shown;
    for (int c = 0; c < columnCount; ++c) {
        captions.push_back(grid->columnCaption(c));
        visible.push_back(grid->columnVisible(c));
        if (visible.back())
            shown.push_back(c);
    }
    const int rowCount = grid->rowCount();
    ReturnMemory returnMemory;
    ExportText text = buildExportText(grid, captions, shown);

    // The header line takes a sheet row too.
    if (rowCount + 1 > ExcelMaxRows
        && !ShowConfirm(QStringLiteral("Excel最大只能容纳65536行，将会截断超过部分，是否继续导出？")))
        return false;

    if (!SpreadsheetRunner::isAvailable()) {
        showPlainMessage(QStringLiteral("无法调用Excel！"));
        return false;
    }

    QString target;
    {
        SaveDialog dialog(QApplication::activeWindow(), QString(), QString(), QStringLiteral("Excel文件(*.xls)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(QStringLiteral("xls"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        QString proposed = defaultFileName;
        proposed.replace(QLatin1Char('/'), QLatin1Char('_'));
        dialog.selectFile(proposed);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty() || files.first().isEmpty())
            return false;
        target = files.first();
        // Saved under the name exactly as typed instead.
        if (dialog.typedName().contains(QLatin1Char('"'))) {
            QString typed = dialog.typedName().trimmed();
            if (QFileInfo(typed).suffix().isEmpty())
                typed += QStringLiteral(".xls");
            target = dialog.directory().absoluteFilePath(typed);
        }
    }
    // A file the save would refuse is refused before the conversion, which it would only waste, and
    // before the question whether to replace it. The rows still go to the clipboard first, as they
    // did when a save failed.
    FileIdentity agreed; // the file the user agrees to replace, or none: only that one is replaced
    QString refusal;
    try {
        agreed = CheckReplaceable(target);
    } catch (const FileError &e) {
        refusal = e.message();
    }
    // The old file stays until the new workbook is complete (see SpreadsheetRunner::convert). The
    // question names the file: the user may not have typed the name it was saved under.
    if (agreed.existed &&
        !ShowConfirm(QStringLiteral("%1\n\n该文件已经存在，要覆盖吗？").arg(QDir::toNativeSeparators(target))))
        return false;

    {
        Yielder yield;
        QGuiApplication::clipboard()->setMimeData(new ClipboardText(text.pieces, yield));
    }

    // A save that fails is said so: the user would otherwise take the old file, or none, for the
    // export (the file stays as it was, see SpreadsheetRunner::convert).
    try {
        if (!refusal.isEmpty())
            throw FileError(refusal);
        QTemporaryDir work;
        if (!work.isValid())
            throw SpreadsheetError(QStringLiteral("无法在临时文件夹 %1 中建立文件夹：%2")
                                       .arg(QDir::toNativeSeparators(QDir::tempPath()), work.errorString()));
        const QString sheet = work.filePath(QStringLiteral("export.fods"));
        writeFlatSheet(sheet, text.sheet, columnCount);
        text.sheet = SheetCells();
        // Again, as the folder or the file may have changed while the rows were copied.
        CheckReplaceable(target, agreed);
        SpreadsheetRunner::convert(sheet, QStringLiteral("xls:MS Excel 97"), target, QString(), agreed);
    } catch (const KovError &e) {
        ShowDefaultError(QStringLiteral("数据导出失败！\n%1").arg(e.message()));
        return false;
    } catch (const std::exception &e) {
        ShowDefaultError(QStringLiteral("数据导出失败！\n%1").arg(QString::fromLocal8Bit(e.what())));
        return false;
    }
    text = ExportText();
    malloc_trim(0);
    ShowInfo(QStringLiteral("数据导出完毕！"));
    return true;
}
