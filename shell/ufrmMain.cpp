/*
 * Builds the main window: a navigation tree of fixed report groups on the left, and a tab bar over
 * a stack of pages on the right. Clicking a leaf looks up a form entry by the leaf's text, reuses
 * the instance kept in m_instances or creates one, and shows it under a tab whose text equals the
 * form's window title. The current tab then picks the stacked page with the same title through
 * findPage, and closing a tab removes only the tab. A timer calls ClearMemory every five seconds,
 * the first show expands every group, and each handler runs inside RunGuarded.
 */
#include "shell/ufrmMain.h"

#include "foundation/ADOHelper.h"
#include "platform/EventGuard.h"
#include "shell/ClearMemoryHelper.h"
#include "shell/FormFactory.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <memory>

namespace
{

// Tabs of a fixed width band whose text fades (elides) rather than sizing the tab, and an empty
// part of the bar that behaves like a title bar.
class ChromeTabBar : public QTabBar
{
public:
    using QTabBar::QTabBar;

protected:
    // Every tab asks for 200 pixels of width, and for at least 30 of height: a base height of 24
    // gives 30, while a base height of 34 stays 34.
    QSize tabSizeHint(int index) const override
    {
        return QSize(200, std::max(30, QTabBar::tabSizeHint(index).height()));
    }
    // Tabs may shrink to 180 pixels before the scroll buttons are needed; right elision then cuts
    // the text rather than widening the tab.
    QSize minimumTabSizeHint(int index) const override
    {
        return QSize(180, std::max(30, QTabBar::minimumTabSizeHint(index).height()));
    }
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        // A double click on a tab keeps its usual handling; one on the empty part of the bar
        // toggles the window between maximized and normal.
        if (tabAt(event->position().toPoint()) >= 0)
            return QTabBar::mouseDoubleClickEvent(event);
        QWidget *top = window();
        if (top->isMaximized())
            top->showNormal();
        else
            top->showMaximized();
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // A left press on empty bar space hands the drag to the platform as a window move, like a
        // title bar. The window handle can be null before the window exists, and then the press
        // does nothing.
        if (event->button() == Qt::LeftButton && tabAt(event->position().toPoint()) < 0) {
            if (QWindow *handle = window()->windowHandle())
                handle->startSystemMove();
            return;
        }
        // A right press only makes that tab current, and returns before the base handler so that
        // no tab drag can begin; the context menu then acts on the same tab.
        if (event->button() == Qt::RightButton) {
            const int index = tabAt(event->position().toPoint());
            if (index >= 0)
                setCurrentIndex(index);
            return;
        }
        QTabBar::mousePressEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        // The menu appears only over a tab. Its single action emits tabCloseRequested, so it takes
        // the same path as the tab's close button.
        const int index = tabAt(event->pos());
        if (index < 0)
            return;
        setCurrentIndex(index);
        QMenu menu(this);
        QAction *close = menu.addAction(QStringLiteral("关闭"));
        if (menu.exec(event->globalPos()) == close)
            emit tabCloseRequested(index);
    }
};

// A tree whose click event fires on every click in it, also one on blank space or on a node's
// expand arrow: the handler then acts on the node that is still selected.
class NavigationTree : public QTreeWidget
{
public:
    using QTreeWidget::QTreeWidget;
    // Called after every left-button release in the tree; when empty, nothing runs.
    std::function<void()> onClick;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // A click on blank space selects nothing and keeps the selection.
        if (!indexAt(event->position().toPoint()).isValid()) {
            event->accept();
            return;
        }
        QTreeWidget::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The base handler runs first so the selection is already updated when onClick reads it.
        QTreeWidget::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && onClick)
            onClick();
    }
};

// Returns a 2-pixel sunken separator: a horizontal line gets a fixed height, any other shape a
// fixed width.
QFrame *makeBevel(QWidget *parent, const char *name, QFrame::Shape shape)
{
    auto *bevel = new QFrame(parent);
    bevel->setObjectName(QString::fromLatin1(name));
    bevel->setFrameShape(shape);
    bevel->setFrameShadow(QFrame::Sunken);
    if (shape == QFrame::HLine)
        bevel->setFixedHeight(2);
    else
        bevel->setFixedWidth(2);
    return bevel;
}

} // namespace

TfrmMain::TfrmMain(QWidget *parent) : QWidget(parent)
{
    // Registers the navigation resource so that the ":/navigation/N.png" paths below resolve.
    Q_INIT_RESOURCE(navigation);
    setObjectName(QStringLiteral("TfrmMain"));
    setWindowTitle(QStringLiteral("沐栎KOVEDAR Ⅲ 统计助手 V15.1"));
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    setFont(tahoma);

    // Loads images 0 to 6. buildTree uses 0 and 1 for leaves and 2 to 6 for the groups. The same
    // pixmap is set for the Selected state, so a selected group keeps its normal picture.
    for (int i = 0; i < 7; ++i) {
        const QPixmap picture(QStringLiteral(":/navigation/%1.png").arg(i));
        QIcon icon;
        icon.addPixmap(picture, QIcon::Normal);
        icon.addPixmap(picture, QIcon::Selected);
        ImgList.push_back(icon);
    }

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(makeBevel(this, "sBevel1", QFrame::HLine));
    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    outer->addLayout(body, 1);

    auto *navigation = new NavigationTree(this);
    navigation->onClick = [this] { sTreeView1Click(); };
    sTreeView1 = navigation;
    sTreeView1->setObjectName(QStringLiteral("sTreeView1"));
    sTreeView1->setFixedWidth(200);
    sTreeView1->setFrameShape(QFrame::NoFrame);
    sTreeView1->setHeaderHidden(true);
    sTreeView1->setIndentation(20);
    sTreeView1->setIconSize(QSize(20, 20));
    sTreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sTreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
    QFont treeFont(QStringLiteral("Tahoma"));
    treeFont.setPixelSize(13);
    sTreeView1->setFont(treeFont);
    // Must follow the image loop, because buildTree indexes ImgList.
    buildTree();
    body->addWidget(sTreeView1);
    body->addWidget(makeBevel(this, "sBevel2", QFrame::VLine));

    auto *spnl1 = new QWidget(this);
    spnl1->setObjectName(QStringLiteral("spnl1"));
    auto *panel = new QVBoxLayout(spnl1);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(0);
    chrmtbsMain = new ChromeTabBar(spnl1);
    chrmtbsMain->setObjectName(QStringLiteral("chrmtbsMain"));
    chrmtbsMain->setTabsClosable(true);
    chrmtbsMain->setMovable(true);
    chrmtbsMain->setExpanding(false);
    chrmtbsMain->setUsesScrollButtons(true);
    chrmtbsMain->setElideMode(Qt::ElideRight);
    chrmtbsMain->setDocumentMode(true);
    chrmtbsMain->setDrawBase(false);
    chrmtbsMain->setFixedHeight(30);
    pgcMain = new QStackedWidget(spnl1);
    pgcMain->setObjectName(QStringLiteral("pgcMain"));
    stbsht1 = new QWidget(pgcMain);
    stbsht1->setObjectName(QStringLiteral("stbsht1"));
    pgcMain->addWidget(stbsht1);
    panel->addWidget(chrmtbsMain);
    panel->addWidget(pgcMain, 1);
    body->addWidget(spnl1, 1);

    // The current tab decides the visible page, and a tab moved by dragging still maps to its page
    // by its text.
    connect(chrmtbsMain, &QTabBar::currentChanged, this,
            [this](int index) { chrmtbsMainActiveTabChanging(index); });
    connect(chrmtbsMain, &QTabBar::tabCloseRequested, this,
            [this](int index) { chrmtbsMainButtonCloseTabClick(index); });

    tmClearMemory = new QTimer(this);
    tmClearMemory->setObjectName(QStringLiteral("tmClearMemory"));
    // 5000 ms: ClearMemory runs every five seconds for as long as the window lives.
    tmClearMemory->setInterval(5000);
    connect(tmClearMemory, &QTimer::timeout, this, [this] { tmClearMemoryTimer(); });
    tmClearMemory->start();

    resize(773, 474);
    // Centers the window on its screen's available area; when no screen is known, it stays where
    // it was placed.
    if (const QScreen *display = screen())
        move(display->availableGeometry().center() - rect().center());
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::buildTree()
{
    struct Group {
        QString text;
        int image;
        QStringList leaves;
    };
    const std::vector<Group> groups = {
        {QStringLiteral("借还统计"),
         2,
         {QStringLiteral("按部门分类"), QStringLiteral("按中图法分类"), QStringLiteral("按借还日期分类"),
          QStringLiteral("按借还站点分类"), QStringLiteral("借阅数量分布")}},
        {QStringLiteral("读者统计"),
         3,
         {QStringLiteral("全部读者统计"), QStringLiteral("已经借阅过的读者"),
          QStringLiteral("从未借阅过的读者"), QStringLiteral("当前有借阅的读者")}},
        {QStringLiteral("排行榜Top"),
         4,
         {QStringLiteral("读者借阅排行榜"), QStringLiteral("热门图书排行榜")}},
        {QStringLiteral("其它查询"), 5, {QStringLiteral("欠款查询"), QStringLiteral("借还历史记录")}},
        {QStringLiteral("系统设置"), 6, {QStringLiteral("数据库设置")}},
    };
    // A leaf shows image 0, and image 1 while it is selected.
    QIcon leafIcon;
    // The leaf icon is built at 20 by 20, the tree's icon size.
    leafIcon.addPixmap(ImgList[0].pixmap(20, 20), QIcon::Normal);
    leafIcon.addPixmap(ImgList[1].pixmap(20, 20), QIcon::Selected);
    for (const Group &group : groups) {
        auto *node = new QTreeWidgetItem(sTreeView1, {group.text});
        node->setIcon(0, ImgList[static_cast<size_t>(group.image)]);
        for (const QString &leaf : group.leaves)
            (new QTreeWidgetItem(node, {leaf}))->setIcon(0, leafIcon);
    }
}

void TfrmMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // showEvent fires again after each hide or minimize; the flag limits FormShow to the first
    // show.
    if (m_shown)
        return;
    m_shown = true;
    RunGuarded([this] { FormShow(); });
}

void TfrmMain::FormShow()
{
    ExpandTopNodes(sTreeView1);
    ClearMemory();
}

void TfrmMain::ExpandTopNodes(QTreeWidget *treeView)
{
    for (int i = 0; i < treeView->topLevelItemCount(); ++i)
        treeView->topLevelItem(i)->setExpanded(true);
}

void TfrmMain::sTreeView1Click()
{
    RunGuarded([this] {
        // The tree allows single selection only, so the first selected item is the only one. A
        // click on blank space keeps the previous selection, so that item's form is shown again.
        const QList<QTreeWidgetItem *> selected = sTreeView1->selectedItems();
        if (selected.isEmpty())
            return;
        const FormEntry *entry = FindForm(selected.first()->text(0));
        if (!entry)
            return;
        const QString text = entry->text;
        // value() yields null for a text not yet seen, which makes ShowFormInTab create the form.
        QWidget *shown = ShowFormInTab(*entry, m_instances.value(text));
        // A null result leaves the map unchanged, so a failed creation is tried again on the next
        // click.
        if (shown)
            m_instances.insert(text, shown);
    });
}

QWidget *TfrmMain::KeptInstance(const QString &text) const
{
    // Null when no instance is kept under this text.
    return m_instances.value(text);
}

void TfrmMain::KeepInstance(const QString &text, QWidget *instance)
{
    // Replaces any instance already kept under the same text.
    m_instances.insert(text, instance);
}

// Skips the blank page stbsht1 and returns the first page whose title matches, or -1 when none
// does.
int TfrmMain::findPage(const QString &title) const
{
    for (int i = 0; i < pgcMain->count(); ++i) {
        if (pgcMain->widget(i) != stbsht1 && pgcMain->widget(i)->windowTitle() == title)
            return i;
    }
    return -1;
}

QWidget *TfrmMain::ShowFormInTab(const FormEntry &entry, QWidget *instance)
{
    // Owns a newly created form until Qt parenting takes it over; on any early return the form is
    // deleted.
    std::unique_ptr<QWidget> made;
    if (!instance) {
        if (!entry.create)
            return nullptr;
        made = entry.create();
        if (!made)
            return nullptr;
        instance = made.get();
    }
    const QString title = instance->windowTitle();

    bool tabFound = false;
    // tabText gives the full title even when the tab shows it elided, so the comparison is exact.
    for (int i = 0; i < chrmtbsMain->count(); ++i) {
        if (chrmtbsMain->tabText(i) == title) {
            chrmtbsMain->setCurrentIndex(i);
            tabFound = true;
            break;
        }
    }
    if (!tabFound)
        chrmtbsMain->setCurrentIndex(chrmtbsMain->addTab(title));

    const int page = findPage(title);
    if (page >= 0)
        pgcMain->setCurrentIndex(page);

    // A tab or page already exists for this title. This happens, for example, after a tab was
    // closed: a new tab is added, the old page is found, and the existing form is shown again.
    if (tabFound || page >= 0) {
        if (made) {
            // Kept by the main window, out of sight, like every form that it made.
            made->setParent(this, Qt::Widget);
            made->hide();
            made.release();
        }
        return instance;
    }

    // A new page titled like the form, so that findPage and the tab handler can find it later,
    // with a zero-margin layout that fills it with the form.
    auto *sheet = new QWidget(pgcMain);
    sheet->setWindowTitle(title);
    auto *sheetLayout = new QVBoxLayout(sheet);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    pgcMain->addWidget(sheet);
    pgcMain->setCurrentWidget(sheet);
    instance->setParent(sheet, Qt::Widget);
    sheetLayout->addWidget(instance);
    // The sheet now owns the form through its Qt parent, so the unique_ptr must give it up.
    made.release();
    instance->show();
    return instance;
}

void TfrmMain::chrmtbsMainActiveTabChanging(int newTab)
{
    RunGuarded([this, newTab] {
        // -1 arrives when the bar becomes empty; the blank page was already chosen by the close
        // handler.
        if (newTab < 0)
            return;
        const int page = findPage(chrmtbsMain->tabText(newTab));
        if (page >= 0)
            pgcMain->setCurrentIndex(page);
    });
}

void TfrmMain::chrmtbsMainButtonCloseTabClick(int tab)
{
    // The blank page is chosen before the last tab is removed, because the currentChanged that
    // follows carries -1 and selects no page.
    RunGuarded([this, tab] {
        // Only the tab goes: the page and its form, with a run still going, stay for the next click.
        if (chrmtbsMain->count() == 1)
            pgcMain->setCurrentWidget(stbsht1);
        chrmtbsMain->removeTab(tab);
    });
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    // Runs waiting for their statements end at once instead of holding the closing window.
    AbandonQueries();
    QWidget::closeEvent(event);
}

void TfrmMain::chrmtbsMainButtonAddClick(bool &handled)
{
    // Marks the add request handled, so no tab is added for it.
    handled = true;
}

void TfrmMain::tmClearMemoryTimer()
{
    // Runs the same ClearMemory as the first show, on each tick of the timer.
    RunGuarded([] { ClearMemory(); });
}
