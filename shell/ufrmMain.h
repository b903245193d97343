#pragma once

#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

class QStackedWidget;
class QTabBar;
class QTimer;
class QTreeWidget;
struct FormEntry;

// The main window: the navigation tree on the left, the tab bar over the page control on the right,
// every opened form docked without a border into a page of its own.
class TfrmMain : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmMain(QWidget *parent = nullptr);
    ~TfrmMain() override;

    // Docks the form into a new tab and page, or brings its tab and page forward; makes the form
    // (owned by the main window) when no instance is given. Returns the instance used, or none when
    // the row has no form to make.
    QWidget *ShowFormInTab(const FormEntry &entry, QWidget *instance);
    // The instance kept for a navigation text (none until its first opening).
    QWidget *KeptInstance(const QString &text) const;
    // Hands the main window an instance made elsewhere (the start-up form), docked on first click.
    void KeepInstance(const QString &text, QWidget *instance);

    static void ExpandTopNodes(QTreeWidget *treeView);

    void sTreeView1Click();
    void chrmtbsMainActiveTabChanging(int newTab);
    void chrmtbsMainButtonCloseTabClick(int tab);
    void chrmtbsMainButtonAddClick(bool &handled);
    void tmClearMemoryTimer();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormShow();
    void buildTree();
    int findPage(const QString &title) const;

    QTreeWidget *sTreeView1;
    QTabBar *chrmtbsMain;
    QStackedWidget *pgcMain;
    QWidget *stbsht1;
    QTimer *tmClearMemory;
    std::vector<QIcon> ImgList;
    QHash<QString, QPointer<QWidget>> m_instances;
    bool m_shown = false;
};
