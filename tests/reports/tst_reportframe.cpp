/*
 * Tests behaviour shared by the report forms, using the chart-form fixture loaded once for the
 * whole case and rewriting the settings before each test. Return on a focused control triggers the
 * matching action. A date or time preset chosen again after hand edits is applied again. The
 * reader-type check-list fits the form's page, and check-lists that could not be filled at the
 * first show fill at a later one. Helpers activate the window so keys reach it, pick a combo-box
 * item as a user would, and collect whichever check-lists a form has.
 */
#include "tests/reports/ChartFormsFixture.h"

#include "foundation/StatHelper.h"
#include "reports/ufrmAllReaders.h"
#include "reports/ufrmLoanDistribute.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QMessageBox>

using namespace chartforms;

// What the frame gives every form: Return on a focused button, the preset lists, and check-lists
// that could not be filled at the first show.
class TestReportFrame : public QObject
{
    Q_OBJECT

private:
    // Created once in initTestCase; init only rewrites its settings, which
    // checkListFilledAgainAtTheNextShow removes.
    std::unique_ptr<testsupport::TestEnvironment> m_env;

    // Key clicks go to the active window's focus widget, so the tests wait until the form really
    // is active.
    static void activate(QWidget &form)
    {
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
    }

    // Picks item index of a drop-down list as a user does: opens the list, moves to the item and
    // presses Return in it.
    static void pick(QComboBox *list, int index)
    {
        list->showPopup();
        QAbstractItemView *view = list->view();
        // QTRY_VERIFY waits for the popup to show, and later for Return to close it, before the
        // test goes on.
        QTRY_VERIFY(view->isVisible());
        view->setCurrentIndex(list->model()->index(index, 0));
        QTest::keyClick(view, Qt::Key_Return);
        QTRY_VERIFY(!view->isVisible());
    }

    // Any kind other than "distribute" or "readers" gives the by-department form.
    static std::unique_ptr<TReportForm> makeListForm(const QString &kind)
    {
        std::unique_ptr<TReportForm> form;
        if (kind == QLatin1String("distribute"))
            form = std::make_unique<TfrmLoanDistribute>();
        else if (kind == QLatin1String("readers"))
            form = std::make_unique<TfrmAllReaders>();
        else
            form = std::make_unique<TfrmLoanDepartment>();
        form->resize(900, 600);
        form->show();
        return form;
    }

    // Looks the lists up by name and keeps only those present, in the order rank, org, status; the
    // all-readers form has all three and the other two forms only the rank list.
    static QList<VirtualStringTree *> checkLists(TReportForm &form)
    {
        QList<VirtualStringTree *> lists;
        for (const char *name : {"vstRank", "vstOrg", "vstStatus"}) {
            if (auto *list = form.findChild<VirtualStringTree *>(QString::fromLatin1(name)))
                lists << list;
        }
        return lists;
    }

private slots:
    void initTestCase() { m_env = testsupport::preparedEnvironment(ChartFormsFixture); }
    void init() { m_env->writeConfig(); }

    void returnPressesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("status");
        // Each focus target is tried on both the date form and the department form. Return in a
        // date edit or the style list starts the loan run, as Return on the loan button does, and
        // Return on export gives the no-data hint.
        for (const char *kind : {"date", "dept"}) {
            QTest::addRow("%s export tabbed to", kind) << kind << "btnExport" << "tab" << "提示: 没有数据！";
            QTest::addRow("%s return run just clicked", kind) << kind << "btnRetu" << "click" << "还书统计";
            QTest::addRow("%s loan run tabbed to", kind) << kind << "btnLoan" << "tab" << "借书统计";
            QTest::addRow("%s in a date edit", kind) << kind << "deBeginDate" << "tab" << "借书统计";
            QTest::addRow("%s in the style list", kind) << kind << "cbShowStyle" << "tab" << "借书统计";
        }
        // A check-list button unticks the list: no run starts.
        QTest::addRow("dept check-list button") << "dept" << "btnCancelSelectAll" << "tab" << "";
        QTest::addRow("dept unreturned run just clicked") << "dept" << "btnNotReturn" << "click" << "未还图书统计";
    }
    void returnPressesTheFocusedButton()
    {
        QFETCH(QString, kind);
        QFETCH(QString, focus);
        QFETCH(QString, how);
        QFETCH(QString, status);
        auto form = readyForm(kind);
        activate(*form);
        auto *target = form->findChild<QWidget *>(focus);
        QVERIFY(target);
        if (how == QLatin1String("click"))
            QTest::mouseClick(target, Qt::LeftButton);
        else
            target->setFocus(Qt::TabFocusReason);
        QCOMPARE(form->focusWidget(), target);
        // Resets the title so that the check after Return sees only what Return wrote.
        form->gbCondition->setTitle(QStringLiteral("统计条件"));
        QTest::keyClick(form->focusWidget(), Qt::Key_Return);
        // An empty status stands for the check-list button: the title must stay as reset and no
        // rank may be ticked.
        if (status.isEmpty()) {
            QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件"));
            auto *dept = static_cast<TfrmLoanDepartment *>(form.get());
            QCOMPARE(GetCheckedRanks(dept->vstRank, dept->FRankAdapter()), QString());
        } else {
            QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - ") + status);
        }
        QVERIFY(allRunButtonsEnabled(*form, kind));
        // The ticks of the check-list button must not have changed the focus either.
        QCOMPARE(form->focusWidget(), target);
    }

    void presetAppliesWhenChosenAgain_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("index");
        QTest::addRow("本月 after editing the dates") << "cbQuickSelectDate" << 0;
        QTest::addRow("今天 after editing the dates") << "cbQuickSelectDate" << 4;
        QTest::addRow("一天 after editing the times") << "cbQuickSelectTime" << 0;
        QTest::addRow("10点 after editing the times") << "cbQuickSelectTime" << 11;
    }
    void presetAppliesWhenChosenAgain()
    {
        QFETCH(QString, list);
        QFETCH(int, index);
        auto form = makeForm("date");
        activate(*form);
        auto *presets = form->findChild<QComboBox *>(list);
        QVERIFY(presets);
        pick(presets, index);
        // The first pick records what the preset gives, for comparison after the hand edits.
        QCOMPARE(presets->currentIndex(), index);
        const QDate begin = form->deBeginDate->date(), end = form->deEndDate->date();
        const QTime from = form->tpBeginTime->time(), to = form->tpEndTime->time();

        // Edited by hand, then the same preset chosen again.
        setRange(*form, MarchBegin, MarchBegin.addDays(3));
        // Choosing the same index again leaves currentIndex unchanged, so this checks that the
        // preset is applied again without an index change.
        pick(presets, index);
        QCOMPARE(presets->currentIndex(), index);
        if (list == QLatin1String("cbQuickSelectDate")) {
            QCOMPARE(form->deBeginDate->date(), begin);
            QCOMPARE(form->deEndDate->date(), end);
            QCOMPARE(form->tpBeginTime->time(), MarchBegin.time()); // the times stay
        } else {
            QCOMPARE(form->tpBeginTime->time(), from);
            QCOMPARE(form->tpEndTime->time(), to);
            QCOMPARE(form->deBeginDate->date(), MarchBegin.date()); // the dates stay
        }
    }

    void readerTypeListShowsItsColumnsAndSevenTypes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("按部门分类") << "dept";
        QTest::addRow("借阅数量分布") << "distribute";
    }
    void readerTypeListShowsItsColumnsAndSevenTypes()
    {
        QFETCH(QString, kind);
        auto form = makeListForm(kind);
        // The form's page in the main window at 1280 x 800.
        form->resize(1070, 760);
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        auto *list = form->findChild<VirtualStringTree *>(QStringLiteral("vstRank"));
        QVERIFY(list);
        QCOMPARE(list->rowCount(), 3);
        // The header width is the sum of the three column widths, 45 + 45 + 220 = 310.
        QCOMPARE(list->header()->length(), 45 + 45 + 220);
        // The viewport must be at least as wide as the header, leaving no horizontal scroll bar,
        // and at least seven node heights tall.
        QTRY_VERIFY(list->viewport()->width() >= list->header()->length());
        QVERIFY(!list->horizontalScrollBar()->isVisible());
        QVERIFY(list->viewport()->height() >= 7 * list->defaultNodeHeight());
        // Anchored to the condition panel's bottom.
        const int bottom = list->mapTo(form->gbCondition, QPoint(0, list->height())).y();
        // At most 12 pixels may lie between the list's bottom and the panel's bottom.
        QVERIFY(form->gbCondition->height() - bottom <= 12);
    }

    void checkListFilledAgainAtTheNextShow_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QList<int>>("rows");
        // Expected row counts per check-list, in checkLists order; the all-readers form has three
        // lists, the last one with 22 rows.
        QTest::addRow("按部门分类") << "dept" << QList<int>{3};
        QTest::addRow("借阅数量分布") << "distribute" << QList<int>{3};
        QTest::addRow("全部读者统计") << "readers" << QList<int>{3, 3, 22};
    }
    void checkListFilledAgainAtTheNextShow()
    {
        QFETCH(QString, kind);
        QFETCH(QList<int>, rows);
        // The first start: no settings saved yet, so the lists cannot be filled.
        m_env->removeConfig();
        const int errors = DefaultErrorCount();
        testsupport::pressOnNextMessageBox(QMessageBox::Ok);
        auto form = makeListForm(kind);
        // QTRY_COMPARE waits for the error to be counted, which may happen after the form's
        // construction returns.
        QTRY_COMPARE(DefaultErrorCount(), errors + 1);
        QCOMPARE(checkLists(*form).size(), rows.size());
        QCOMPARE(checkLists(*form).first()->rowCount(), 0);

        // Still no settings: shown again, the filling fails again and says so.
        form->hide();
        testsupport::pressOnNextMessageBox(QMessageBox::Ok);
        form->show();
        QTRY_COMPARE(DefaultErrorCount(), errors + 2);
        QCOMPARE(checkLists(*form).first()->rowCount(), 0);

        // The settings saved, the form brought forward again: the lists fill.
        m_env->writeConfig();
        form->hide();
        form->show();
        // With the settings back, this show raises no new error.
        QCOMPARE(DefaultErrorCount(), errors + 2);
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(checkLists(*form).at(i)->rowCount(), rows.at(i));

        // A filled list is not filled again: its ticks stay.
        VirtualStringTree *first = checkLists(*form).first();
        // Ticks the item with code 2; refilling the list on the next show would lose this tick.
        testsupport::tickCodes(first, {QStringLiteral("2")});
        form->hide();
        form->show();
        QCOMPARE(first->rowCount(), rows.first());
        int ticked = 0;
        for (int r = 0; r < first->rowCount(); ++r)
            ticked += first->checkState(first->nodeAt(r)) == Qt::Checked ? 1 : 0;
        QCOMPARE(ticked, 1);

        // And the form runs.
        if (kind == QLatin1String("dept")) {
            auto *dept = static_cast<TfrmLoanDepartment *>(form.get());
            QCOMPARE(dept->cbShowStyle->count(), 6);
            setRange(*dept, MarchBegin, MarchEnd);
            dept->btnLoan->click();
            QCOMPARE(DefaultErrorCount(), errors + 2);
            QCOMPARE(dept->gbCondition->title(), QStringLiteral("统计条件 - 借书统计"));
            QVERIFY(dept->FResultAdapter->RowCount() > 0);
        }
    }
};

QTEST_MAIN(TestReportFrame)
#include "tst_reportframe.moc"
