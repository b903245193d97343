/*
 * Shows a flat grid of records held in a GridStore through a QTreeView, with the column list, sort
 * state and header kept in the tree's Impl. VirtualTreeModel reports only the row and column
 * counts it has been told to publish and reads each cell straight from the store, so the store can
 * change inside a beginUpdate/endUpdate pair without the view seeing it. Outside an update every
 * change is published at once; inside one it only marks structureDirty or cellsDirty, and the
 * outermost endUpdate publishes everything with one reset or one dataChanged. The view never
 * sorts: header clicks go out as headerClicked, and sortRows or reorderRows move the records
 * themselves.
 */
#include "platform/VirtualStringTree.h"

#include "platform/VirtualTreeStore.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>

namespace {

// One column's settings, kept even before the header has a section for it; publishColumns copies
// width and visibility into the header section of the same index.
struct Column
{
    QString caption;
    int width = 50;
    bool visible = true;
};

} // namespace

namespace {

// The flat model the view sees. While an update is open it keeps reporting the row and column
// counts it last published, so the view never asks for something it was not told about.
class VirtualTreeModel : public QAbstractItemModel
{
public:
    // Reads the tree's store and column list through references, owning neither, and starts with
    // nothing published.
    VirtualTreeModel(GridStore &store, std::vector<Column> &columns, QObject *parent)
        : QAbstractItemModel(parent), m_store(store), m_columns(columns)
    {
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // Only the invisible root has rows, so every record is a top-level item and the tree stays
        // flat.
        return parent.isValid() ? 0 : m_rows;
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_cols;
    }
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override
    {
        return !parent.isValid() && m_rows > 0 && m_cols > 0;
    }
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override
    {
        // Bounds come from the published counts, not the store, so an index never points past what
        // the view was told.
        if (parent.isValid() || row < 0 || column < 0 || row >= m_rows || column >= m_cols)
            return {};
        return createIndex(row, column);
    }
    QModelIndex parent(const QModelIndex &) const override { return {}; }

    VirtualNode *nodeOf(const QModelIndex &index) const
    {
        // Checked against the store too: inside an update clearRows can empty the store while
        // m_rows still holds the old count, and such rows then read as empty.
        if (!index.isValid() || index.row() >= int(m_store.rows.size()))
            return nullptr;
        return m_store.rows[size_t(index.row())];
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const VirtualNode *node = nodeOf(index);
        if (!node)
            return {};
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            // toString copies the text out of the view the store returns into the variant.
            return m_store.cell(node, index.column()).toString();
        case Qt::CheckStateRole:
            // Only column 0 of a record flagged hasCheckBox shows a box; the stored byte is handed
            // out as the Qt::CheckState value.
            if (index.column() == 0 && node->hasCheckBox)
                return int(node->check);
            return {};
        default:
            return {};
        }
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        VirtualNode *node = nodeOf(index);
        // Only the user's tick reaches the record; text from the in-place editor is dropped.
        if (!node || role != Qt::CheckStateRole || index.column() != 0 || !node->hasCheckBox)
            return false;
        // Any value other than Qt::Checked, the partial state included, is stored as unchecked.
        node->check = value.toInt() == Qt::Checked ? quint8(Qt::Checked) : quint8(Qt::Unchecked);
        emit dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        // Cells are editable so an editor opens on a click into a selected cell or the edit key,
        // but GridDelegate writes nothing back and setData refuses text.
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
        const VirtualNode *node = nodeOf(index);
        if (index.column() == 0 && node && node->hasCheckBox)
            f |= Qt::ItemIsUserCheckable;
        return f;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Captions come from the full column list, so a caption exists even for a column not yet
        // published.
        if (orientation != Qt::Horizontal || section < 0 || section >= int(m_columns.size()))
            return {};
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return m_columns[size_t(section)].caption;
        return {};
    }

    // Publishing, called by the tree.
    void resetTo(int rows, int cols)
    {
        // Replaces both published counts at once; the view drops its items and selection and asks
        // for everything again.
        beginResetModel();
        m_rows = rows;
        m_cols = cols;
        endResetModel();
    }
    void insertRowsTo(int rows)
    {
        // Only grows: an equal or smaller count is ignored, shrinking goes through resetTo. With
        // m_rows 10 and rows 15, rows 10 to 14 are announced.
        if (rows <= m_rows)
            return;
        beginInsertRows(QModelIndex(), m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    }
    void insertColumnsTo(int cols)
    {
        // Like insertRowsTo, only ever adds columns after the published ones.
        if (cols <= m_cols)
            return;
        beginInsertColumns(QModelIndex(), m_cols, cols - 1);
        m_cols = cols;
        endInsertColumns();
    }
    void rowChanged(int row)
    {
        // Rows outside the published range are skipped; they appear when their insertion is
        // published.
        if (row < 0 || row >= m_rows || m_cols == 0)
            return;
        emit dataChanged(createIndex(row, 0), createIndex(row, m_cols - 1));
    }
    void allChanged()
    {
        // With nothing published there is no range to signal.
        if (m_rows == 0 || m_cols == 0)
            return;
        emit dataChanged(createIndex(0, 0), createIndex(m_rows - 1, m_cols - 1));
    }
    void headerChanged(int column) { emit headerDataChanged(Qt::Horizontal, column, column); }
    // The rows changed places, not number: every position shows other texts now. (A layout change
    // would make the view lay out all its rows again, a quarter second for a million of them.)
    void orderChanged() { allChanged(); }
    int publishedRows() const { return m_rows; }
    int publishedColumns() const { return m_cols; }

private:
    GridStore &m_store;
    std::vector<Column> &m_columns;
    int m_rows = 0;
    int m_cols = 0;
};

// Row height, grid lines, and an editor that keeps nothing.
class GridDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    int rowHeight = 22;
    bool gridLines = true;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // Every row takes the same fixed height, which fits the tree's uniform row heights, where
        // one row's size stands for all.
        s.setHeight(rowHeight);
        return s;
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        if (!gridLines)
            return;
        painter->save();
        // Dotted lines on the right and bottom edge of each cell together form the grid; the left
        // and top edges come from the neighbouring cells.
        QPen pen(option.palette.color(QPalette::Mid));
        pen.setStyle(Qt::DotLine);
        painter->setPen(pen);
        const QRect r = option.rect;
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->restore();
    }
    // The model is never called, so text typed into the editor is lost when it closes.
    void setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const override {}

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~QStyle::State_HasFocus; // no dotted focus frame
    }
};

} // namespace

struct VirtualStringTree::Impl
{
    GridStore store;
    std::vector<Column> columns;
    VirtualTreeModel *model = nullptr;
    GridDelegate *delegate = nullptr;
    // -1 means no sort column; it may name a column not yet published, and the header arrow then
    // stays off.
    int sortColumn = -1;
    Qt::SortOrder sortDirection = Qt::AscendingOrder;
    // Nesting count of beginUpdate; changes are published only when it returns to zero.
    int updateDepth = 0;
    // Set when rows or columns were added or cleared during an update; endUpdate then resets the
    // model.
    bool structureDirty = false;
    // Set when only texts, checks or order changed during an update; endUpdate then signals
    // dataChanged over everything.
    bool cellsDirty = false;
    // Set when clearColumns ran during an update, so endUpdate first resets to no columns.
    bool columnsCleared = false;
    int headerSynced = 0; // columns whose width and visibility the header has been given
};

VirtualStringTree::VirtualStringTree(QWidget *parent) : QTreeView(parent), d(std::make_unique<Impl>())
{
    d->model = new VirtualTreeModel(d->store, d->columns, this);
    d->delegate = new GridDelegate(this);
    setModel(d->model);
    setItemDelegate(d->delegate);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(0);
    setUniformRowHeights(true);
    // The view never sorts on its own: the arrow is drawn only from sortColumn and sortDirection,
    // and clicks go out through headerClicked.
    setSortingEnabled(false);
    setAlternatingRowColors(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    setAllColumnsShowFocus(false);
    setMouseTracking(true);

    QHeaderView *h = header();
    h->setSectionsMovable(true);
    h->setSectionsClickable(true);
    h->setStretchLastSection(false);
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setSortIndicatorShown(true);
    h->setSortIndicator(-1, Qt::AscendingOrder);
    h->setHighlightSections(false);
    h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Right and middle button releases on the header are caught in eventFilter.
    h->viewport()->installEventFilter(this);
    connect(h, &QHeaderView::sectionClicked, this, &VirtualStringTree::onSectionClicked);
    connect(h, &QHeaderView::sectionResized, this, [this](int logical, int, int newSize) {
        // Only sections that are not hidden and report a positive size are recorded, so a hidden
        // section never overwrites the width stored for it.
        if (logical >= 0 && logical < int(d->columns.size()) && newSize > 0 && !header()->isSectionHidden(logical))
            d->columns[size_t(logical)].width = newSize;
    });
}

VirtualStringTree::~VirtualStringTree()
{
    // The model refers to the store; let it go first.
    setModel(nullptr);
}

int VirtualStringTree::columnCount() const
{
    return int(d->columns.size());
}

void VirtualStringTree::clearColumns()
{
    d->columns.clear();
    // The sort column goes with the columns; the direction is kept.
    d->sortColumn = -1;
    // None of the next columns has been given its width yet.
    d->headerSynced = 0;
    if (d->updateDepth > 0) {
        d->columnsCleared = true;
        d->structureDirty = true;
        return;
    }
    // Publishing zero columns makes the header drop its old sections, so moved positions and
    // dragged widths do not pass to the next columns; the second reset republishes the rows
    // without columns.
    d->model->resetTo(0, 0);
    d->model->resetTo(rowCount(), 0);
    header()->setSortIndicator(-1, d->sortDirection);
}

int VirtualStringTree::addColumn(const QString &caption, int width, bool visible)
{
    Column c;
    c.caption = caption;
    c.width = width;
    c.visible = visible;
    d->columns.push_back(c);
    const int index = int(d->columns.size()) - 1;
    if (d->updateDepth > 0) {
        d->structureDirty = true;
        return index;
    }
    // Publishes every column not yet in the model, then hands the header their widths and
    // visibility.
    d->model->insertColumnsTo(columnCount());
    publishColumns();
    return index;
}

void VirtualStringTree::publishColumns()
{
    QHeaderView *h = header();
    const int published = d->model->publishedColumns();
    // Only sections from headerSynced up to the published count are set, so widths the user
    // dragged on earlier sections stay. Adding a fourth column with headerSynced 3 touches section
    // 3 only.
    for (int c = d->headerSynced; c < published; ++c) {
        const Column &col = d->columns[size_t(c)];
        h->resizeSection(c, col.width);
        h->setSectionHidden(c, !col.visible);
    }
    d->headerSynced = std::max(d->headerSynced, published);
    // While the sort column has no section the arrow stays off; a sortColumn of -1 also passes -1.
    h->setSortIndicator(d->sortColumn < published ? d->sortColumn : -1, d->sortDirection);
}

QString VirtualStringTree::columnCaption(int column) const
{
    if (column < 0 || column >= columnCount())
        return {};
    return d->columns[size_t(column)].caption;
}

void VirtualStringTree::setColumnCaption(int column, const QString &caption)
{
    if (column < 0 || column >= columnCount())
        return;
    d->columns[size_t(column)].caption = caption;
    // An unpublished column needs no signal: headerData reads the caption once its section
    // appears.
    if (column < d->model->publishedColumns())
        d->model->headerChanged(column);
}

bool VirtualStringTree::columnVisible(int column) const
{
    if (column < 0 || column >= columnCount())
        return false;
    return d->columns[size_t(column)].visible;
}

void VirtualStringTree::setColumnVisible(int column, bool visible)
{
    if (column < 0 || column >= columnCount())
        return;
    d->columns[size_t(column)].visible = visible;
    // A section not yet synced gets this visibility from publishColumns later.
    if (column < d->headerSynced)
        header()->setSectionHidden(column, !visible);
}

int VirtualStringTree::columnWidth(int column) const
{
    if (column < 0 || column >= columnCount())
        return 0;
    return d->columns[size_t(column)].width;
}

void VirtualStringTree::setColumnWidth(int column, int width)
{
    if (column < 0 || column >= columnCount() || width <= 0)
        return;
    d->columns[size_t(column)].width = width;
    // For a hidden column only the record changes; its header section keeps its own size.
    if (column < d->headerSynced && d->columns[size_t(column)].visible)
        header()->resizeSection(column, width);
}

int VirtualStringTree::columnPosition(int column) const
{
    // An unpublished column has no section yet, so its position is taken as its index.
    if (column < 0 || column >= d->model->publishedColumns())
        return column;
    return header()->visualIndex(column);
}

void VirtualStringTree::moveColumn(int column, int position)
{
    if (column < 0 || column >= d->model->publishedColumns())
        return;
    // moveSection takes visual positions, so the column's logical index is converted first.
    header()->moveSection(header()->visualIndex(column), position);
}

int VirtualStringTree::rowCount() const
{
    return int(d->store.rows.size());
}

void VirtualStringTree::addRows(int count)
{
    if (count <= 0)
        return;
    // The store grows at once; the model announces only the rows beyond what it had published,
    // which inside an update waits for endUpdate.
    d->store.addRows(count);
    if (d->updateDepth > 0) {
        d->structureDirty = true;
        return;
    }
    d->model->insertRowsTo(rowCount());
}

void VirtualStringTree::reserveRows(int rows)
{
    // Only reserves slots in the row list; no record is created and nothing is published.
    if (rows > 0)
        d->store.rows.reserve(size_t(rows));
}

void VirtualStringTree::clearRows()
{
    d->store.clear();
    if (d->updateDepth > 0) {
        d->structureDirty = true;
        return;
    }
    // The published column count is kept, so only the rows go.
    d->model->resetTo(0, d->model->publishedColumns());
}

VirtualNode *VirtualStringTree::nodeAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    return d->store.rows[size_t(row)];
}

int VirtualStringTree::rowOf(const VirtualNode *node) const
{
    if (!node)
        return -1;
    const int r = node->row;
    // A node counts only if the row list still holds it at the row recorded in it; otherwise -1,
    // as for null.
    return (r >= 0 && r < rowCount() && d->store.rows[size_t(r)] == node) ? r : -1;
}

QString VirtualStringTree::cellText(const VirtualNode *node, int column) const
{
    return d->store.cell(node, column).toString();
}

QStringView VirtualStringTree::cellView(const VirtualNode *node, int column) const
{
    return d->store.cell(node, column);
}

void VirtualStringTree::setCellText(VirtualNode *node, int column, const QString &text)
{
    // The bound is the store's CellCount, not the column count, so a cell can be filled before its
    // column is added.
    if (!node || column < 0 || column >= CellCount)
        return;
    d->store.setCell(node, column, text);
    if (d->updateDepth > 0) {
        d->cellsDirty = true;
        return;
    }
    // rowChanged ignores a row that is not published yet.
    d->model->rowChanged(node->row);
}

std::vector<QString> VirtualStringTree::columnTexts(int column) const
{
    std::vector<QString> texts;
    texts.reserve(d->store.rows.size());
    // Texts are copied in display order: element i belongs to row i.
    for (const VirtualNode *n : d->store.rows)
        texts.push_back(d->store.cell(n, column).toString());
    return texts;
}

void VirtualStringTree::visitColumn(int column, const std::function<void(int row, QStringView text)> &visit) const
{
    // Visits records in memory order, not row order, which is why each call passes the record's
    // row.
    for (const VirtualNode &n : d->store.nodes)
        visit(n.row, d->store.cell(&n, column));
}

void VirtualStringTree::setCheckBox(VirtualNode *node, bool hasCheckBox)
{
    if (!node)
        return;
    node->hasCheckBox = hasCheckBox;
    if (d->updateDepth > 0) {
        d->cellsDirty = true;
        return;
    }
    d->model->rowChanged(node->row);
}

bool VirtualStringTree::hasCheckBox(const VirtualNode *node) const
{
    return node && node->hasCheckBox;
}

Qt::CheckState VirtualStringTree::checkState(const VirtualNode *node) const
{
    return node ? Qt::CheckState(node->check) : Qt::Unchecked;
}

void VirtualStringTree::setCheckState(VirtualNode *node, Qt::CheckState state)
{
    // An unchanged state publishes nothing.
    if (!node || node->check == quint8(state))
        return;
    node->check = quint8(state);
    if (d->updateDepth > 0) {
        d->cellsDirty = true;
        return;
    }
    d->model->rowChanged(node->row);
}

void VirtualStringTree::beginUpdate()
{
    // Only the outermost call stops painting; nested calls just count.
    if (d->updateDepth++ == 0)
        viewport()->setUpdatesEnabled(false);
}

void VirtualStringTree::endUpdate()
{
    // An endUpdate without a matching beginUpdate is ignored.
    if (d->updateDepth == 0)
        return;
    if (--d->updateDepth > 0)
        return;
    if (d->columnsCleared) {
        // New columns must start from their own widths and order, not the old sections'.
        d->model->resetTo(0, 0);
        d->columnsCleared = false;
    }
    // A reset republishes both counts and every text, so dirty cells need no separate signal then.
    if (d->structureDirty)
        d->model->resetTo(rowCount(), columnCount());
    else if (d->cellsDirty)
        d->model->allChanged();
    const bool relayout = d->structureDirty;
    // Only after a reset can there be new sections that need their width, visibility and arrow.
    if (d->structureDirty)
        publishColumns();
    d->structureDirty = d->cellsDirty = false;
    // The view lays out every row anew after a reset (about 45 ms for 1.7 M rows): done here, the
    // next pass of the event loop only paints, instead of doing both in one long pause.
    if (relayout)
        executeDelayedItemsLayout();
    viewport()->setUpdatesEnabled(true);
    viewport()->update();
}

bool VirtualStringTree::updating() const
{
    return d->updateDepth > 0;
}

int VirtualStringTree::sortColumn() const
{
    return d->sortColumn;
}

Qt::SortOrder VirtualStringTree::sortDirection() const
{
    return d->sortDirection;
}

void VirtualStringTree::setSortColumn(int column)
{
    d->sortColumn = column;
    header()->setSortIndicator(column < d->model->publishedColumns() ? column : -1, d->sortDirection);
}

void VirtualStringTree::setSortDirection(Qt::SortOrder order)
{
    d->sortDirection = order;
    const int c = d->sortColumn < d->model->publishedColumns() ? d->sortColumn : -1;
    header()->setSortIndicator(c, order);
}

void VirtualStringTree::sortRows(int column, Qt::SortOrder order, const Comparer &compare)
{
    // The column's texts are sorted by index and the resulting order is applied to the records
    // through reorderRows.
    const std::vector<QString> keys = columnTexts(column);
    std::vector<int> perm(keys.size());
    for (size_t i = 0; i < perm.size(); ++i)
        perm[i] = int(i);
    const bool descending = order == Qt::DescendingOrder;
    // stable_sort keeps rows with equal keys in their current order, descending too. For keys b,
    // a, b ascending, perm becomes 1, 0, 2: new row 0 is old row 1.
    std::stable_sort(perm.begin(), perm.end(), [&](int a, int b) {
        // The comparer's result is read as a sign, negative when the first text goes first.
        const int c = compare(keys[size_t(a)], keys[size_t(b)]);
        return descending ? c > 0 : c < 0;
    });
    reorderRows(perm);
}

bool VirtualStringTree::reorderRows(const std::vector<int> &order)
{
    // order[i] is the old row of the record that moves to row i; a wrong size, an out-of-range row
    // or a repeat returns false before anything changes.
    const size_t n = d->store.rows.size();
    if (order.size() != n)
        return false;
    // newRow[old position] = new position; -1 while unassigned, which also finds repeats.
    std::vector<int> newRow(n, -1);
    for (size_t i = 0; i < n; ++i) {
        const int p = order[i];
        if (p < 0 || size_t(p) >= n || newRow[size_t(p)] != -1)
            return false;
        // With order 1, 0, 2 this gives newRow 1, 0, 2: old row 0 goes to row 1.
        newRow[size_t(p)] = int(i);
    }
    // Records are visited in memory order: a million scattered record writes cost a sixth of a second.
    for (VirtualNode &node : d->store.nodes) {
        // As newRow is a permutation, records from distinct old rows land in distinct slots.
        node.row = newRow[size_t(node.row)];
        d->store.rows[size_t(node.row)] = &node;
    }
    // Only texts moved, so inside an update this counts as a cell change, not a structural one.
    if (d->updateDepth > 0) {
        d->cellsDirty = true;
        return true;
    }
    d->model->orderChanged();
    return true;
}

void VirtualStringTree::setDefaultNodeHeight(int height)
{
    if (height <= 0)
        return;
    d->delegate->rowHeight = height;
    // With uniform row heights the height is measured once, so the layout is redone to take the
    // new one.
    scheduleDelayedItemsLayout();
}

int VirtualStringTree::defaultNodeHeight() const
{
    return d->delegate->rowHeight;
}

void VirtualStringTree::setHeaderHeight(int height)
{
    if (height > 0)
        header()->setFixedHeight(height);
}

void VirtualStringTree::setGridLines(bool shown)
{
    d->delegate->gridLines = shown;
    // The delegate reads the flag on each paint, so a repaint is enough.
    viewport()->update();
}

bool VirtualStringTree::gridLines() const
{
    return d->delegate->gridLines;
}

qint64 VirtualStringTree::storageBytes() const
{
    return d->store.bytes();
}

void VirtualStringTree::onSectionClicked(int logicalIndex)
{
    // The click is only reported; whoever listens decides whether to sort.
    emit headerClicked(logicalIndex, Qt::LeftButton);
    // The header flips its own arrow on a click; the arrow shows the tree's sort state only.
    const int c = d->sortColumn < d->model->publishedColumns() ? d->sortColumn : -1;
    header()->setSortIndicator(c, d->sortDirection);
}

bool VirtualStringTree::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == header()->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto *me = static_cast<QMouseEvent *>(event);
        // The header reports left clicks itself (sectionClicked); the others only come here.
        if (me->button() == Qt::RightButton || me->button() == Qt::MiddleButton)
            emit headerClicked(header()->logicalIndexAt(me->position().toPoint()), me->button());
    }
    return QTreeView::eventFilter(watched, event);
}

bool VirtualStringTree::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // A tooltip only for a cell whose text does not fit its column.
        const auto *he = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(he->pos());
        if (index.isValid()) {
            const QString text = index.data(Qt::DisplayRole).toString();
            const QRect rect = visualRect(index);
            // 8 pixels of margin around the text, and a check box adds its indicator width and 4
            // more. Text 120 pixels wide needs 128, so a 125-pixel column shows the tooltip.
            int needed = fontMetrics().horizontalAdvance(text) + 8;
            if (index.flags() & Qt::ItemIsUserCheckable)
                needed += style()->pixelMetric(QStyle::PM_IndicatorWidth) + 4;
            if (!text.isEmpty() && needed > rect.width()) {
                QToolTip::showText(he->globalPos(), text, viewport(), rect);
                return true;
            }
        }
        // Hides a tooltip left from another cell; returning true keeps the base view from showing
        // one of its own.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QTreeView::viewportEvent(event);
}
