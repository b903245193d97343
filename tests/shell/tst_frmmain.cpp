#include "foundation/ADOHelper.h"
#include "foundation/uVirtualTreeHelper.h"
#include "platform/EventGuard.h"
#include "platform/ReplaceLock.h"
#include "platform/SpreadsheetRunner.h"
#include "reports/ufrmLoanDate.h"
#include "shell/Application.h"
#include "shell/FormFactory.h"
#include "shell/ufrmMain.h"
#include "tests/support/FolderLockHolder.h"
#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <qpa/qwindowsysteminterface.h>

#include <csignal>
#include <map>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace
{

// A form of the test's own with the one habit the main window relies on: it runs its show handler
// once, on its first show.
class StandInForm : public QWidget
{
public:
    StandInForm(const QString &caption, const QString &className)
    {
        setWindowTitle(caption);
        setObjectName(className);
    }
    int showHandlerRuns = 0;

protected:
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        if (!m_shown) {
            m_shown = true;
            ++showHandlerRuns;
        }
    }

private:
    bool m_shown = false;
};

const std::map<QString, QString> kClassOfText = {
    {QStringLiteral("按部门分类"), QStringLiteral("TfrmLoanDepartment")},
    {QStringLiteral("按中图法分类"), QStringLiteral("TfrmLoanBookClass")},
    {QStringLiteral("按借还日期分类"), QStringLiteral("TfrmLoanDate")},
    {QStringLiteral("按借还站点分类"), QStringLiteral("TfrmLoanStation")},
    {QStringLiteral("借阅数量分布"), QStringLiteral("TfrmLoanDistribute")},
    {QStringLiteral("全部读者统计"), QStringLiteral("TfrmAllReaders")},
    {QStringLiteral("已经借阅过的读者"), QStringLiteral("TfrmHadLoan")},
    {QStringLiteral("从未借阅过的读者"), QStringLiteral("TfrmNeverLoan")},
    {QStringLiteral("当前有借阅的读者"), QStringLiteral("TfrmNowLoan")},
    {QStringLiteral("读者借阅排行榜"), QStringLiteral("TfrmTopReaders")},
    {QStringLiteral("热门图书排行榜"), QStringLiteral("TfrmTopBooks")},
    {QStringLiteral("欠款查询"), QStringLiteral("TfrmBalance")},
    {QStringLiteral("借还历史记录"), QStringLiteral("TfrmLoanHistory")},
    {QStringLiteral("查询Excel中未馆藏图书"), QStringLiteral("TfrmNoCollection")},
    {QStringLiteral("由登录号查询图书信息"), QStringLiteral("TfrmBarcodeQueryBook")},
};

std::map<QString, int> g_made;

// The spreadsheet program is at work under a temporary folder once its worker has made the user
// folder of its profile and its own temporary folder (lu*.tmp, which it removes only when it ends
// normally) there, and more than the direct child names the folder.
bool spreadsheetAtWork(const QString &tmp)
{
    if (testsupport::processesNaming(tmp).size() < 2)
        return false;
    bool profile = false;
    bool ownTemporary = false;
    QDirIterator it(tmp, {QStringLiteral("user"), QStringLiteral("lu*.tmp")}, QDir::Dirs | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        profile = profile || (it.fileName() == QLatin1String("user") &&
                              QFileInfo(path).dir().dirName().startsWith(QLatin1String("profile-")));
        ownTemporary = ownTemporary || it.fileName().startsWith(QLatin1String("lu"));
    }
    return profile && ownTemporary;
}

// The program as a test's child process (started with KOV_TEST_EXPORT_TARGET set): once its main
// window is up it exports a small grid to that file, answering the save dialog and the overwrite
// question as a user would. With KOV_TEST_EXPORT_END=close it asks the window system to close the
// main window once the spreadsheet program is at work, as a click on the window's close button does;
// otherwise the test ends it with a signal. With KOV_TEST_EXPORT_AT=lock it closes the window once
// the export waits for the lock of the target's folder instead.
void exportWhenStarted()
{
    // Pressed once the program's event loop runs, as a user's click would be: the first show
    // yields to the event loop before that.
    auto *start = new QTimer(qApp);
    start->start(20);
    QObject::connect(start, &QTimer::timeout, [start] {
        if (QThread::currentThread()->loopLevel() == 0)
            return;
        start->stop();
        const QString target = qEnvironmentVariable("KOV_TEST_EXPORT_TARGET");
        const bool closeWindow = qEnvironmentVariable("KOV_TEST_EXPORT_END") == QLatin1String("close");
        const bool atLock = qEnvironmentVariable("KOV_TEST_EXPORT_AT") == QLatin1String("lock");
        TfrmMain *frmMain = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *m = qobject_cast<TfrmMain *>(w))
                frmMain = m;
        auto *answer = new QTimer(qApp);
        bool closed = false;
        QObject::connect(answer, &QTimer::timeout, [=]() mutable {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
                if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    edit->setText(target);
                static_cast<QDialog *>(dialog)->accept();
            } else if (auto *box = qobject_cast<QMessageBox *>(modal); box && box->button(QMessageBox::Yes)) {
                box->button(QMessageBox::Yes)->click();
            }
            const bool now =
                atLock ? testsupport::processOpensFolder(::getpid(), QFileInfo(target).absolutePath())
                       : spreadsheetAtWork(QDir::tempPath());
            if (closeWindow && !closed && now) {
                closed = true;
                QWindowSystemInterface::handleCloseEvent(frmMain->windowHandle());
            }
        });
        answer->start(20);
        VirtualStringTree grid;
        TVirtualTreeAdapter adapter(&grid, true);
        adapter.AddColumn(QStringLiteral("姓名"), 80, true);
        adapter.AddColumn(QStringLiteral("欠款"), 80, true);
        adapter.AddRows(2);
        adapter.SetCell(0, 0, QStringLiteral("甲"));
        adapter.SetCell(1, 0, QStringLiteral("1.5"));
        adapter.SetCell(0, 1, QStringLiteral("乙"));
        adapter.SetCell(1, 1, QStringLiteral("2"));
        ExportVSTToExcel(&grid, QStringLiteral("欠款查询"));
    });
}

} // namespace

class TestFrmMain : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_programDir;

    static QTreeWidget *tree(TfrmMain &w) { return w.findChild<QTreeWidget *>(QStringLiteral("sTreeView1")); }
    static QTabBar *tabs(TfrmMain &w) { return w.findChild<QTabBar *>(QStringLiteral("chrmtbsMain")); }
    static QStackedWidget *pages(TfrmMain &w)
    {
        return w.findChild<QStackedWidget *>(QStringLiteral("pgcMain"));
    }

    static std::unique_ptr<TfrmMain> shownMainWindow()
    {
        auto w = std::make_unique<TfrmMain>();
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            qWarning("main window not exposed");
        return w;
    }

    // Clicks the node as a user would: the click selects it and the tree's click event opens it.
    static void clickNode(TfrmMain &w, const QString &text)
    {
        QTreeWidget *t = tree(w);
        const QList<QTreeWidgetItem *> found = t->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        QVERIFY2(found.size() == 1, qPrintable(text));
        t->scrollToItem(found.first());
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(found.first()).center());
    }

    static QString currentPageTitle(TfrmMain &w) { return pages(w)->currentWidget()->windowTitle(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_programDir.isValid());
        // The settings form reads config.ini when first shown: keep it away from the build's own.
        SetProgramFolder(m_programDir.path() + QLatin1Char('/'));
        for (const auto &[text, className] : kClassOfText) {
            const QString caption = FindForm(text)->caption;
            const QString name = className;
            RegisterFormFactory(text, [caption, name, text]() -> std::unique_ptr<QWidget> {
                ++g_made[text];
                return std::make_unique<StandInForm>(caption, name);
            });
        }
    }

    void init() { g_made.clear(); }

    void cleanupTestCase() { SetProgramFolder(QString()); }

    void dispatcherKnowsEverySixteenTexts()
    {
        QCOMPARE(int(FormTable().size()), 16);
        const QStringList renamed[] = {
            {QStringLiteral("借阅数量分布"), QStringLiteral("借阅数量分布(未还图书)")},
            {QStringLiteral("全部读者统计"), QStringLiteral("全部读者人数统计")},
            {QStringLiteral("数据库设置"), QStringLiteral("设置数据库连接")},
        };
        for (const QStringList &pair : renamed)
            QCOMPARE(FindForm(pair[0])->caption, pair[1]);
        for (const auto &[text, className] : kClassOfText) {
            QVERIFY2(FindForm(text), qPrintable(text));
            if (text != QStringLiteral("借阅数量分布") && text != QStringLiteral("全部读者统计"))
                QCOMPARE(FindForm(text)->caption, text);
        }
        QVERIFY(!FindForm(QStringLiteral("借还统计")));
    }

    void mainWindowStartsAsDesigned()
    {
        auto w = shownMainWindow();
        QCOMPARE(w->objectName(), QStringLiteral("TfrmMain"));
        QCOMPARE(w->windowTitle(), QStringLiteral("沐栎KOVEDAR Ⅲ 统计助手 V15.1"));
        QCOMPARE(w->font().pixelSize(), 11);
        QCOMPARE(w->font().family(), QStringLiteral("Tahoma"));

        QTreeWidget *t = tree(*w);
        QCOMPARE(t->width(), 200);
        QCOMPARE(t->indentation(), 20);
        QCOMPARE(t->font().pixelSize(), 13);
        const QStringList groups = {QStringLiteral("借还统计"), QStringLiteral("读者统计"),
                                    QStringLiteral("排行榜Top"), QStringLiteral("其它查询"),
                                    QStringLiteral("系统设置")};
        const QList<int> leafCounts = {5, 4, 2, 2, 1};
        QCOMPARE(t->topLevelItemCount(), 5);
        for (int i = 0; i < 5; ++i) {
            QTreeWidgetItem *group = t->topLevelItem(i);
            QCOMPARE(group->text(0), groups[i]);
            QCOMPARE(group->childCount(), leafCounts[i]);
            QVERIFY2(group->isExpanded(), "the show handler expands every top-level node");
            QVERIFY(!group->icon(0).isNull());
            for (int j = 0; j < group->childCount(); ++j) {
                QCOMPARE(group->child(j)->childCount(), 0);
                QVERIFY(!group->child(j)->icon(0).pixmap(20, 20, QIcon::Normal).isNull());
                QVERIFY(group->child(j)->icon(0).pixmap(20, 20, QIcon::Normal).toImage() !=
                        group->child(j)->icon(0).pixmap(20, 20, QIcon::Selected).toImage());
            }
        }
        QCOMPARE(t->topLevelItem(4)->child(0)->text(0), QStringLiteral("数据库设置"));

        QTabBar *bar = tabs(*w);
        QCOMPARE(bar->count(), 0);
        QVERIFY(bar->tabsClosable());
        QVERIFY(bar->isMovable());
        QVERIFY(!bar->expanding());
        QCOMPARE(pages(*w)->count(), 1);
        QCOMPARE(pages(*w)->currentWidget()->objectName(), QStringLiteral("stbsht1"));

        auto *timer = w->findChild<QTimer *>(QStringLiteral("tmClearMemory"));
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 5000);
        w->tmClearMemoryTimer();
        QCOMPARE(bar->count(), 0);
    }

    void groupNodeOpensNothing_data()
    {
        QTest::addColumn<QString>("group");
        for (const char *group : {"借还统计", "读者统计", "排行榜Top", "其它查询", "系统设置"})
            QTest::newRow(group) << QString::fromUtf8(group);
    }
    void groupNodeOpensNothing()
    {
        QFETCH(QString, group);
        auto w = shownMainWindow();
        clickNode(*w, group);
        QCOMPARE(tabs(*w)->count(), 0);
        QCOMPARE(pages(*w)->count(), 1);
        QCOMPARE(pages(*w)->currentWidget()->objectName(), QStringLiteral("stbsht1"));
        QVERIFY(g_made.empty());
    }

    void leafOpensItsFormUnderItsCaption_data()
    {
        QTest::addColumn<QString>("leaf");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("className");
        QTest::newRow("plain") << QStringLiteral("按借还日期分类") << QStringLiteral("按借还日期分类")
                               << QStringLiteral("TfrmLoanDate");
        QTest::newRow("distribution")
            << QStringLiteral("借阅数量分布") << QStringLiteral("借阅数量分布(未还图书)")
            << QStringLiteral("TfrmLoanDistribute");
        QTest::newRow("all readers") << QStringLiteral("全部读者统计") << QStringLiteral("全部读者人数统计")
                                     << QStringLiteral("TfrmAllReaders");
        QTest::newRow("settings") << QStringLiteral("数据库设置") << QStringLiteral("设置数据库连接")
                                  << QStringLiteral("TfrmKovServer");
    }
    void leafOpensItsFormUnderItsCaption()
    {
        QFETCH(QString, leaf);
        QFETCH(QString, title);
        QFETCH(QString, className);
        auto w = shownMainWindow();
        clickNode(*w, leaf);
        QCOMPARE(tabs(*w)->count(), 1);
        QCOMPARE(tabs(*w)->tabText(0), title);
        QCOMPARE(pages(*w)->count(), 2);
        QCOMPARE(currentPageTitle(*w), title);
        QWidget *form = w->KeptInstance(leaf);
        QVERIFY(form);
        QCOMPARE(form->objectName(), className);
        QCOMPARE(form->parentWidget(), pages(*w)->currentWidget());
        QVERIFY(form->isVisible());
        QVERIFY(!form->isWindow());
    }

    void sameLeafTwiceKeepsOneTabPageAndInstance()
    {
        auto w = shownMainWindow();
        clickNode(*w, QStringLiteral("按部门分类"));
        QWidget *first = w->KeptInstance(QStringLiteral("按部门分类"));
        clickNode(*w, QStringLiteral("欠款查询"));
        QCOMPARE(currentPageTitle(*w), QStringLiteral("欠款查询"));
        clickNode(*w, QStringLiteral("按部门分类"));
        QCOMPARE(tabs(*w)->count(), 2);
        QCOMPARE(pages(*w)->count(), 3);
        QCOMPARE(w->KeptInstance(QStringLiteral("按部门分类")), first);
        QCOMPARE(g_made[QStringLiteral("按部门分类")], 1);
        QCOMPARE(tabs(*w)->tabText(tabs(*w)->currentIndex()), QStringLiteral("按部门分类"));
        QCOMPARE(currentPageTitle(*w), QStringLiteral("按部门分类"));
        QCOMPARE(static_cast<StandInForm *>(first)->showHandlerRuns, 1);
    }

    void closingOnlyTabShowsBlankPageAndReopenReusesPage()
    {
        auto w = shownMainWindow();
        clickNode(*w, QStringLiteral("热门图书排行榜"));
        auto *form = static_cast<StandInForm *>(w->KeptInstance(QStringLiteral("热门图书排行榜")));
        QWidget *page = pages(*w)->currentWidget();
        emit tabs(*w)->tabCloseRequested(0);
        QCOMPARE(tabs(*w)->count(), 0);
        QCOMPARE(pages(*w)->currentWidget()->objectName(), QStringLiteral("stbsht1"));
        QCOMPARE(pages(*w)->count(), 2);

        clickNode(*w, QStringLiteral("热门图书排行榜"));
        QCOMPARE(tabs(*w)->count(), 1);
        QCOMPARE(pages(*w)->count(), 2);
        QCOMPARE(pages(*w)->currentWidget(), page);
        QCOMPARE(w->KeptInstance(QStringLiteral("热门图书排行榜")), form);
        QCOMPARE(form->showHandlerRuns, 1);
        QCOMPARE(g_made[QStringLiteral("热门图书排行榜")], 1);
    }

    void closingTabsFollowsTheActiveTab()
    {
        auto w = shownMainWindow();
        clickNode(*w, QStringLiteral("按部门分类"));
        clickNode(*w, QStringLiteral("按中图法分类"));
        clickNode(*w, QStringLiteral("按借还站点分类"));
        QTabBar *bar = tabs(*w);
        // Closing a tab that is not active changes no page.
        emit bar->tabCloseRequested(0);
        QCOMPARE(bar->count(), 2);
        QCOMPARE(currentPageTitle(*w), QStringLiteral("按借还站点分类"));
        // Closing the active tab brings forward the page of the tab that becomes active.
        emit bar->tabCloseRequested(bar->currentIndex());
        QCOMPARE(bar->count(), 1);
        QCOMPARE(currentPageTitle(*w), bar->tabText(bar->currentIndex()));
        // Dragging a tab changes only the order of the tabs.
        clickNode(*w, QStringLiteral("按部门分类"));
        QWidget *before = pages(*w)->currentWidget();
        bar->moveTab(0, 1);
        QCOMPARE(pages(*w)->currentWidget(), before);
        QCOMPARE(pages(*w)->count(), 4);
        bar->setCurrentIndex(bar->currentIndex() == 0 ? 1 : 0);
        QCOMPARE(currentPageTitle(*w), bar->tabText(bar->currentIndex()));
    }

    void clickLeavingTheSelectionActsOnTheSelectedLeaf_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("closeTab");
        QTest::addRow("blank space") << "blank" << false;
        QTest::addRow("blank space, its tab closed") << "blank" << true;
        QTest::addRow("the selected leaf") << "leaf" << false;
        QTest::addRow("the selected leaf, its tab closed") << "leaf" << true;
    }
    void clickLeavingTheSelectionActsOnTheSelectedLeaf()
    {
        QFETCH(QString, where);
        QFETCH(bool, closeTab);
        auto w = shownMainWindow();
        w->resize(773, 900); // blank space below the last node
        QTreeWidget *t = tree(*w);
        QTRY_VERIFY(t->viewport()->height() > 600);
        clickNode(*w, QStringLiteral("欠款查询"));
        clickNode(*w, QStringLiteral("按部门分类"));
        QWidget *page = pages(*w)->currentWidget();
        QTabBar *bar = tabs(*w);
        bar->setCurrentIndex(0);
        QCOMPARE(currentPageTitle(*w), QStringLiteral("欠款查询"));
        if (closeTab)
            emit bar->tabCloseRequested(1);

        if (where == QLatin1String("blank")) {
            const QPoint blank(t->viewport()->width() / 2, t->viewport()->height() - 10);
            QVERIFY(!t->itemAt(blank));
            QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, blank);
        } else {
            clickNode(*w, QStringLiteral("按部门分类"));
        }
        QCOMPARE(t->selectedItems().size(), 1);
        QCOMPARE(t->selectedItems().first()->text(0), QStringLiteral("按部门分类"));
        QCOMPARE(bar->count(), 2);
        QCOMPARE(bar->tabText(bar->currentIndex()), QStringLiteral("按部门分类"));
        QCOMPARE(pages(*w)->currentWidget(), page);
        QCOMPARE(pages(*w)->count(), 3);
        QCOMPARE(g_made[QStringLiteral("按部门分类")], 1);
    }

    void addButtonIsHandledWithoutATab()
    {
        auto w = shownMainWindow();
        bool handled = false;
        w->chrmtbsMainButtonAddClick(handled);
        QVERIFY(handled);
        QCOMPARE(tabs(*w)->count(), 0);
    }

    void startUpInstanceIsTheOneDocked()
    {
        ApplicationWindows windows = CreateApplicationWindows();
        QVERIFY(windows.frmHadLoan);
        auto *form = static_cast<StandInForm *>(windows.frmHadLoan.get());
        QVERIFY(!form->parentWidget());
        QVERIFY(!form->isVisible());
        QCOMPARE(form->showHandlerRuns, 0);
        QCOMPARE(g_made[StartupFormText()], 1);

        TfrmMain &w = *windows.frmMain;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!form->isVisible());
        clickNode(w, StartupFormText());
        QCOMPARE(w.KeptInstance(StartupFormText()), form);
        QCOMPARE(form->parentWidget(), pages(w)->currentWidget());
        QCOMPARE(form->showHandlerRuns, 1);
        QCOMPARE(g_made[StartupFormText()], 1);
        QCOMPARE(tabs(w)->tabText(0), QStringLiteral("已经借阅过的读者"));
    }

    void rowWithoutFormOpensNothing()
    {
        RegisterFormFactory(QStringLiteral("尚未完成的表单"), FormFactory());
        auto w = shownMainWindow();
        QVERIFY(!w->ShowFormInTab(*FindForm(QStringLiteral("尚未完成的表单")), nullptr));
        QCOMPARE(tabs(*w)->count(), 0);
        QCOMPARE(pages(*w)->count(), 1);
    }

    void failingFormLeavesWindowUsable()
    {
        RegisterFormFactory(QStringLiteral("读者借阅排行榜"), []() -> std::unique_ptr<QWidget> {
            throw DatabaseError(QStringLiteral("连接失败"));
        });
        auto w = shownMainWindow();
        const int errorsBefore = DefaultErrorCount();
        QString shown, caption;
        testsupport::pressOnNextMessageBox(QMessageBox::Ok, &shown, &caption);
        clickNode(*w, QStringLiteral("读者借阅排行榜"));
        QCOMPARE(DefaultErrorCount(), errorsBefore + 1);
        QCOMPARE(shown, QStringLiteral("连接失败"));
        QCOMPARE(caption, QStringLiteral("错误"));
        QCOMPARE(tabs(*w)->count(), 0);
        clickNode(*w, QStringLiteral("欠款查询"));
        QCOMPARE(tabs(*w)->count(), 1);
        QCOMPARE(currentPageTitle(*w), QStringLiteral("欠款查询"));
    }

    // While an export yields, putting its rows on the clipboard, a click on 导出Excel (or Return on
    // it) of this form or of any other starts nothing and changes nothing there; the first export's
    // own file dialog and closing message still take their answers.
    void exportClickDuringAnExportStartsNothing_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("key");
        QTest::newRow("this form's button") << "this" << false;
        QTest::newRow("this form's button by Return") << "this" << true;
        QTest::newRow("another form's button") << "other" << false;
        QTest::newRow("another form's button, its grid empty") << "empty" << false;
    }

    void exportClickDuringAnExportStartsNothing()
    {
        QFETCH(QString, form);
        QFETCH(bool, key);
        if (!SpreadsheetRunner::isAvailable())
            QSKIP("soffice is not installed");
        QTemporaryDir files;
        const QString target = files.filePath(QStringLiteral("first.xls"));
        const QString second = files.filePath(QStringLiteral("second.xls"));
        TfrmLoanDate first, other, empty;
        for (TfrmLoanDate *f : {&first, &other, &empty}) {
            f->resize(900, 600);
            f->show();
            QVERIFY(QTest::qWaitForWindowExposed(f));
            f->gbCondition->setTitle(QStringLiteral("统计条件 - 借书统计"));
        }
        for (TfrmLoanDate *f : {&first, &other}) {
            f->FResultAdapter->AddRows(2);
            f->FResultAdapter->SetCell(0, 0, QStringLiteral("2025-01"));
            f->FResultAdapter->SetCell(0, 1, QStringLiteral("2025-02"));
        }
        TfrmLoanDate *clicked = form == QLatin1String("this")    ? &first
                                : form == QLatin1String("other") ? &other
                                                                 : &empty;

        // Every modal widget is recorded and answered as a user would: the first file dialog with
        // the target, a nested one with another name, every message box with OK.
        QStringList seen;
        bool inClipboardStep = false;
        QPointer<QWidget> last;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || modal == last)
                return;
            last = modal;
            if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
                seen << QStringLiteral("file dialog");
                if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    edit->setText(seen.size() == 1 ? target : second);
                static_cast<QDialog *>(dialog)->accept();
                if (seen.size() > 1)
                    return;
                QTimer::singleShot(0, [&] {
                    // The file dialog is gone and the clipboard not yet written.
                    inClipboardStep = !QApplication::activeModalWidget() &&
                                      QGuiApplication::clipboard()->text() == QStringLiteral("before");
                    if (key) {
                        clicked->btnExport->setFocus();
                        QTest::keyClick(clicked->btnExport, Qt::Key_Return);
                    } else {
                        clicked->btnExport->click();
                    }
                });
            } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                seen << box->text();
                box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
            }
        });
        answer.start(20);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mouseClick(first.btnExport, Qt::LeftButton);
        answer.stop();

        QVERIFY(inClipboardStep);
        QCOMPARE(seen, (QStringList{QStringLiteral("file dialog"), QStringLiteral("数据导出完毕！")}));
        QCOMPARE(SpreadsheetRunner::readFirstColumn(target),
                 (QStringList{QStringLiteral("排序"), QStringLiteral("2025-01"), QStringLiteral("2025-02")}));
        QVERIFY(!QFileInfo::exists(second));
        for (TfrmLoanDate *f : {&first, &other, &empty})
            QCOMPARE(f->gbCondition->title(), QStringLiteral("统计条件 - 借书统计"));
    }

    // Closing the main window, or SIGTERM, SIGINT or SIGHUP (a logout, kill, Ctrl+C), while an
    // export's conversion runs, or while the export waits for another program's lock on the target's
    // folder, ends the program: the spreadsheet program's whole group ended, no file written (the
    // old one kept), and nothing left in the temporary folder.
    void endingDuringConversionLeavesNothing_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("atLock");
        QTest::newRow("main window closed") << 0 << false;
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        QTest::newRow("main window closed waiting for the save's lock") << 0 << true;
        QTest::newRow("SIGTERM waiting for the save's lock") << int(SIGTERM) << true;
    }

    void endingDuringConversionLeavesNothing()
    {
        QFETCH(int, signal);
        QFETCH(bool, atLock);
        if (!SpreadsheetRunner::isAvailable())
            QSKIP("soffice is not installed");
        QTemporaryDir tmp;
        QTemporaryDir files;
        QTemporaryDir runtime;
        const QString target = files.filePath(QStringLiteral("欠款查询.xls"));
        {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("the old workbook");
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        // Qt makes a runtime folder under the temporary folder when none is set.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("KOV_TEST_EXPORT_TARGET"), target);
        env.insert(QStringLiteral("KOV_TEST_EXPORT_END"),
                   signal == 0 ? QStringLiteral("close") : QStringLiteral("signal"));
        std::optional<testsupport::FolderLockHolder> holder;
        if (atLock) {
            env.insert(QStringLiteral("KOV_TEST_EXPORT_AT"), QStringLiteral("lock"));
            // The program's lock of the target, as another instance of the user's would hold it.
            holder.emplace(ReplaceLockFileForTests(target));
            QVERIFY(holder->holds());
        }
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(program.waitForStarted());
        // Whatever a failing run leaves is ended here.
        const auto cleanup = qScopeGuard([&] {
            if (program.state() != QProcess::NotRunning) {
                program.kill();
                program.waitForFinished();
            }
            for (qint64 pid : testsupport::processesNaming(tmp.path()))
                ::kill(pid_t(pid), SIGKILL);
        });
        // Until the program is where it is to be ended (the spreadsheet program's worker names the
        // work folder under the temporary folder, or the save waits for the lock), has ended, or
        // has replaced the old workbook after all. No clock of the test's own: on a busy machine the
        // program and the spreadsheet program take minutes to start, and QtTest's watchdog ends a run
        // that never gets anywhere. The program closes its window itself on the same sign.
        const auto oldWorkbookStays = [&target] {
            QFile file(target);
            return file.open(QIODevice::ReadOnly) && file.readAll() == "the old workbook";
        };
        bool working = false;
        while (!working && program.state() == QProcess::Running && oldWorkbookStays()) {
            QTest::qWait(20);
            working = atLock ? testsupport::processOpensFolder(program.processId(), files.path())
                             : spreadsheetAtWork(tmp.path());
        }
        if (signal != 0) {
            QVERIFY(working);
            QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
        }
        // Once there, the end comes at once (the wait above may have seen it already).
        QVERIFY(program.state() == QProcess::NotRunning || program.waitForFinished(120000));
        QCOMPARE(testsupport::processesNaming(tmp.path()), QList<qint64>());
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), signal == 0 ? 0 : 128 + signal);
        QFile kept(target);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("the old workbook"));
        QCOMPARE(QDir(files.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("欠款查询.xls")});
    }
};

// Started with KOV_TEST_EXPORT_TARGET set, the executable runs as the program does, exporting once
// it is up (see exportWhenStarted); otherwise it runs the tests.
int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet("KOV_TEST_EXPORT_TARGET")) {
        qAddPreRoutine(exportWhenStarted);
        return RunApplication(argc, argv);
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestFrmMain test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_frmmain.moc"
