/*
 * Drives the four statistics forms (date, class, station, dept) through their run buttons and
 * checks how the style chosen in cbShowStyle picks between the grid vst1 and the chart dbcht1.
 * Each test gets a form from readyForm and sets a style, a radio button or reader-type ticks. It
 * then clicks a run and checks which widget is visible, the series class and points, the group box
 * titles, and that every run button works again. All tests share one prepared environment whose
 * settings file init rewrites before each test, so a test that removes it cannot affect the next.
 * The overlapping-run tests start a second run from a zero-delay timer that fires inside the first
 * run's yield.
 */
#include "tests/reports/ChartFormsFixture.h"

#include <QAreaSeries>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QMessageBox>
#include <QPieSeries>
#include <QRadioButton>
#include <QTimer>

using namespace chartforms;

// The display step of the four forms: chart styles, grid and chart in each other's place, export,
// the reader-type hint, failures and overlapping runs.
class TestChartForms : public QObject
{
    Q_OBJECT

private:
    // Built once for the whole case; failedOpenLeavesEveryButtonUsable and
    // departmentShownWithoutSettingsKeepsRunning delete its settings and depend on init to write
    // them back.
    std::unique_ptr<testsupport::TestEnvironment> m_env;

private slots:
    void initTestCase() { m_env = testsupport::preparedEnvironment(ChartFormsFixture); }
    // Runs before every test slot, so each test starts with settings present whatever the previous
    // one removed.
    void init() { m_env->writeConfig(); }

    // Crosses the four form kinds with the six style texts, 24 rows in all; the styles are UTF-8
    // literals, hence fromUtf8 when they are streamed in.
    void emptyResult_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("style");
        for (const char *kind : {"date", "class", "station", "dept"}) {
            for (const char *style : {"数值显示", "条型图表", "饼型图表", "折线图表", "区域图表", "点型图表"})
                QTest::addRow("%s %s", kind, style) << kind << QString::fromUtf8(style);
        }
    }
    // A 30-day range starting in 2010, which the test expects to hold no records, shows how each
    // style reports an empty result.
    void emptyResult()
    {
        QFETCH(QString, kind);
        QFETCH(QString, style);
        auto form = readyForm(kind);
        const QDateTime y2010(QDate(2010, 1, 1), QTime(0, 0, 0));
        setRange(*form, y2010, y2010.addDays(30));
        form->cbShowStyle->setCurrentText(style);
        button(*form, "btnLoan")->click();
        // The grid style still writes a summary, with a total of 0, and keeps the grid on screen.
        if (style == QStringLiteral("数值显示")) {
            QCOMPARE(form->FResultAdapter->RowCount(), 0);
            QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 图书总数: 0"));
            QVERIFY(form->vst1->isVisible());
        } else {
            // Every chart style writes the no-data title instead, compared exactly including the
            // two blanks after the dash, and shows an empty chart in the grid's place.
            QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 -  无数据"));
            QVERIFY(form->dbcht1->isVisible());
            QVERIFY(!form->vst1->isVisible());
            QCOMPARE(form->dbcht1->pointCount(), 0);
        }
        // The empty result must not leave any run button disabled.
        QVERIFY(allRunButtonsEnabled(*form, kind));
    }

    // Each row pairs a style with the Qt series class it must produce: bar gives
    // QStackedBarSeries, pie QPieSeries, line QLineSeries, area QAreaSeries and point
    // QScatterSeries.
    void styleSetsTheSeries_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("run");
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("qtClass");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("points"); // label:value, in record order
        const QStringList dept = {"人文学院:3", "理工学院:2"};
        QTest::newRow("dept bar") << "dept"
                                  << "btnLoan"
                                  << "条型图表"
                                  << "QStackedBarSeries"
                                  << "按部门分类（借书统计）" << dept;
        QTest::newRow("dept pie") << "dept"
                                  << "btnLoan"
                                  << "饼型图表"
                                  << "QPieSeries"
                                  << "按部门分类（借书统计）" << dept;
        QTest::newRow("dept line") << "dept"
                                   << "btnLoan"
                                   << "折线图表"
                                   << "QLineSeries"
                                   << "按部门分类（借书统计）" << dept;
        QTest::newRow("dept area") << "dept"
                                   << "btnLoan"
                                   << "区域图表"
                                   << "QAreaSeries"
                                   << "按部门分类（借书统计）" << dept;
        QTest::newRow("dept point") << "dept"
                                    << "btnLoan"
                                    << "点型图表"
                                    << "QScatterSeries"
                                    << "按部门分类（借书统计）" << dept;
        // The same dept labels under the not-returned run give a smaller second value, so the
        // points follow the run and not only the style.
        QTest::newRow("dept not returned pie")
            << "dept"
            << "btnNotReturn"
            << "饼型图表"
            << "QPieSeries"
            << "按部门分类（未还图书统计）" << QStringList{"人文学院:3", "理工学院:1"};
        QTest::newRow("date return bar") << "date"
                                         << "btnRetu"
                                         << "条型图表"
                                         << "QStackedBarSeries"
                                         << "按借还日期分类（还书统计）" << QStringList{"3:3"};
        // Left empty because the test body checks only the point count for the class form.
        QTest::newRow("class return line") << "class"
                                           << "btnRetu"
                                           << "折线图表"
                                           << "QLineSeries"
                                           << "按中图法分类（还书统计）" << QStringList{};
        QTest::newRow("station return point")
            << "station"
            << "btnRetu"
            << "点型图表"
            << "QScatterSeries"
            << "按借还站点分类（还书站点）" << QStringList{"二楼借还:2", "总服务台:1"};
    }
    // The series class is read through the meta-object, so a series of any other class fails even
    // if it draws alike.
    void styleSetsTheSeries()
    {
        QFETCH(QString, kind);
        QFETCH(QString, run);
        QFETCH(QString, style);
        QFETCH(QString, qtClass);
        QFETCH(QString, title);
        QFETCH(QStringList, points);
        auto form = readyForm(kind);
        form->cbShowStyle->setCurrentText(style);
        button(*form, run)->click();
        DBChart *chart = form->dbcht1;
        QVERIFY(chart->isVisible());
        QVERIFY(!form->vst1->isVisible());
        QCOMPARE(QString::fromLatin1(chart->series()->metaObject()->className()), qtClass);
        // The run's title must reach both the chart and the series itself, and the labels must
        // come from the form's LabelField with the values taken from Total.
        QCOMPARE(chart->seriesTitle(), title);
        QCOMPARE(chart->series()->name(), title);
        QCOMPARE(chart->labelSource(), form->LabelField());
        QCOMPARE(chart->valueSource(), QStringLiteral("Total"));
        QVERIFY(chart->marksVisible());
        QStringList got;
        // Points are flattened to label:value in the order the chart holds them, matching the row
        // data.
        for (const DBChart::Point &p : chart->points())
            got << p.label + QLatin1Char(':') + DBChart::valueText(p.value);
        if (kind == QLatin1String("class")) {
            // Equal counts: the order is the server's.
            QCOMPARE(chart->pointCount(), 2);
        } else {
            QCOMPARE(got, points);
        }
        // One drawn label per point, each beginning with its point's label; startsWith allows text
        // after the label.
        const QStringList labels = chart->drawnLabels();
        QCOMPARE(labels.size(), chart->pointCount());
        for (int i = 0; i < labels.size(); ++i)
            QVERIFY2(labels[i].startsWith(chart->points()[i].label), qPrintable(labels[i]));
        // A chart run writes no summary and leaves the grid alone.
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果"));
        QCOMPARE(form->FResultAdapter->RowCount(), 0);
        QVERIFY(allRunButtonsEnabled(*form, kind));
    }

    // A series is rebuilt only when a run finds a new style; a style change alone, or a second run
    // with the same style, keeps the series object.
    void switchingStylesBetweenRuns()
    {
        auto form = readyForm("station");
        form->cbShowStyle->setCurrentText(QStringLiteral("条型图表"));
        button(*form, "btnLoan")->click();
        QAbstractSeries *bar = form->dbcht1->series();
        // Changing the style without a run changes nothing on screen.
        form->cbShowStyle->setCurrentText(QStringLiteral("饼型图表"));
        // Pointer comparison: the pie choice has not replaced the bar series because no run
        // followed it.
        QCOMPARE(form->dbcht1->series(), bar);
        form->cbShowStyle->setCurrentText(QStringLiteral("条型图表"));
        button(*form, "btnRetu")->click();
        QCOMPARE(form->dbcht1->series(), bar); // same style: the same series object
        QCOMPARE(form->dbcht1->seriesTitle(), QStringLiteral("按借还站点分类（还书站点）"));
        form->cbShowStyle->setCurrentText(QStringLiteral("饼型图表"));
        button(*form, "btnLoan")->click();
        auto *pie = qobject_cast<QPieSeries *>(form->dbcht1->series());
        QVERIFY(pie);
        QCOMPARE(pie->count(), 2);
        // The first pie slice is 总服务台 with 4 loans, so the new run's values replaced the return
        // run's.
        QCOMPARE(pie->slices()[0]->value(), 4.0);
        QVERIFY(pie->slices()[0]->label().startsWith(QStringLiteral("总服务台")));
        QCOMPARE(form->dbcht1->seriesTitle(), QStringLiteral("按借还站点分类（借书站点）"));
        // Column 1 follows the latest run also when it showed a chart.
        QCOMPARE(form->vst1->columnCaption(1), QStringLiteral("借书站点"));
    }

    // Shows that each run updates only the widget its style selects; the other keeps its last
    // contents.
    void gridAndChartTakeEachOthersPlace()
    {
        auto form = readyForm("date");
        // Grid run by month, then a chart run by weekday: the hidden grid keeps its rows under the
        // new caption, and the summary stays that of the grid run.
        button(*form, "btnLoan")->click();
        const QStringList monthRows = rows(*form);
        // One month row: month 1, 3 and 6 books, 100.00% of the total; the 6 is the total that the
        // summary shows.
        QCOMPARE(monthRows, QStringList{"1|3|6|100.00%"});
        form->findChild<QRadioButton *>("rbWeek")->setChecked(true);
        form->cbShowStyle->setCurrentText(QStringLiteral("区域图表"));
        button(*form, "btnLoan")->click();
        QVERIFY(form->dbcht1->isVisible());
        QVERIFY(!form->vst1->isVisible());
        QCOMPARE(rows(*form), monthRows);
        QCOMPARE(form->vst1->columnCaption(1), QStringLiteral("星期"));
        // The chart run left the summary of the grid run (6 books) even though the grid now
        // carries the weekday caption.
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 图书总数: 6"));
        QCOMPARE(form->dbcht1->pointCount(), 3);
        QCOMPARE(form->dbcht1->points()[0].label, QStringLiteral("3"));

        // A grid run after it hides the chart, which keeps its series and points.
        form->cbShowStyle->setCurrentText(QStringLiteral("数值显示"));
        button(*form, "btnRetu")->click();
        QVERIFY(form->vst1->isVisible());
        QVERIFY(!form->dbcht1->isVisible());
        // The grid run replaces the month row with 3 rows and a total of 3, while the chart keeps
        // its area series and 3 points hidden.
        QCOMPARE(form->FResultAdapter->RowCount(), 3);
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 图书总数: 3"));
        QVERIFY(qobject_cast<QAreaSeries *>(form->dbcht1->series()));
        QCOMPARE(form->dbcht1->pointCount(), 3);

        // And a chart run with the same style shows the new result again.
        form->cbShowStyle->setCurrentText(QStringLiteral("区域图表"));
        // Switching back to the area style and to hours reuses the area series and fills it with 5
        // points.
        form->findChild<QRadioButton *>("rbHour")->setChecked(true);
        button(*form, "btnLoan")->click();
        QVERIFY(form->dbcht1->isVisible());
        QCOMPARE(form->dbcht1->pointCount(), 5);
        QVERIFY(allRunButtonsEnabled(*form, "date"));
    }

    // Export uses the grid's rows even while the chart is showing.
    void exportTakesTheHiddenGridWhileAChartShows()
    {
        auto form = readyForm("dept");
        button(*form, "btnLoan")->click();
        form->cbShowStyle->setCurrentText(QStringLiteral("条型图表"));
        button(*form, "btnRetu")->click();
        QVERIFY(form->dbcht1->isVisible());
        // The exporter asks for a file name for the grid's rows; the test cancels it.
        // Shared, not on the stack: an answer left pending by a failure must not write into a
        // finished test.
        auto dialogFile = std::make_shared<QString>();
        // Set by the answer, so the test can check that a modal actually appeared when the export
        // was clicked.
        auto asked = std::make_shared<bool>(false);
        testsupport::answerNextModal([dialogFile, asked](QWidget *w) {
            *asked = true;
            // The file dialog's preselected name carries the form's classification, which the test
            // checks; rejecting it cancels the export.
            if (auto *dialog = qobject_cast<QFileDialog *>(w)) {
                *dialogFile = dialog->selectedFiles().value(0);
                dialog->reject();
            } else if (auto *box = qobject_cast<QDialog *>(w)) {
                box->reject();
            }
        });
        button(*form, "btnExport")->click();
        QVERIFY(*asked);
        QVERIFY2(dialogFile->contains(QStringLiteral("按部门分类")), qPrintable(*dialogFile));
        // The condition title names the return run, the last one, while the rows exported are
        // those of the earlier loan grid run.
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 还书统计"));
    }

    // A chart run alone leaves the grid empty, so export has nothing to write and only shows the
    // no-data hint.
    void exportWithoutAGridRunGivesTheHint()
    {
        auto form = readyForm("class");
        form->cbShowStyle->setCurrentText(QStringLiteral("饼型图表"));
        button(*form, "btnLoan")->click();
        QCOMPARE(form->dbcht1->pointCount(), 4);
        button(*form, "btnExport")->click();
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 提示: 没有数据！"));
    }

    void readerTypeHintWhenNothingIsTicked_data()
    {
        QTest::addColumn<QString>("run");
        QTest::newRow("loan") << "btnLoan";
        QTest::newRow("return") << "btnRetu";
        QTest::newRow("not returned") << "btnNotReturn";
    }
    // With no reader type ticked, every run of the dept form stops before querying.
    void readerTypeHintWhenNothingIsTicked()
    {
        QFETCH(QString, run);
        auto form = readyForm("dept");
        auto *dept = static_cast<TfrmLoanDepartment *>(form.get());
        // The rank list holds three reader types, all ticked at the start.
        QCOMPARE(dept->FRankAdapter()->RowCount(), 3);
        button(*form, "btnLoan")->click();
        const QStringList before = rows(*form);
        QCOMPARE(before.size(), 2);
        // Unticks every reader type before the run under test.
        button(*form, "btnCancelSelectAll")->click();
        const QString sqlBefore = form->LastSqlText();
        button(*form, run)->click();
        // The hint goes to the condition title; rows, the summary total of 5 and the last SQL text
        // all stay as the earlier loan run left them, so no query was built.
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 提示: 请选择读者类型！"));
        QCOMPARE(rows(*form), before);
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 图书总数: 5"));
        QCOMPARE(form->LastSqlText(), sqlBefore);
        QVERIFY(allRunButtonsEnabled(*form, "dept"));
    }

    // Ticked reader types become a Rank filter in the loan query.
    void tickedReaderTypesFilterTheLoans()
    {
        auto form = readyForm("dept");
        auto *dept = static_cast<TfrmLoanDepartment *>(form.get());
        button(*form, "btnCancelSelectAll")->click();
        // Tick the row of reader type 2 (研究生) wherever it stands.
        TVirtualTreeAdapter *ranks = dept->FRankAdapter();
        // Finds the row whose column 1 holds 2, since the test does not rely on the rank list's
        // order.
        for (int r = 0; r < ranks->RowCount(); ++r) {
            if (ranks->GetCell(1, r) == QLatin1String("2"))
                dept->vstRank->setCheckState(ranks->NodeOfRow(r), Qt::Checked);
        }
        button(*form, "btnNotReturn")->click();
        QCOMPARE(rows(*form), QStringList{"1|人文学院|2|100.00%"});
        // Inverting the single tick leaves types 1 and 3, which must appear in that order in the
        // SQL.
        button(*form, "btnInvertSelect")->click();
        button(*form, "btnLoan")->click();
        QVERIFY(form->LastSqlText().contains(QStringLiteral(" and l.Rank in (1,3)\r\n")));
        // Ranked by count: 2 of 3 loans is 66.67% and 1 of 3 is 33.33%.
        compareRanked(*form, {"理工学院|2|66.67%", "人文学院|1|33.33%"});
    }

    // Each run button of each kind, once with the grid style and once with the pie style.
    void failedOpenLeavesEveryButtonUsable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("run");
        QTest::addColumn<QString>("style");
        for (const char *kind : {"date", "class", "station", "dept"}) {
            for (const QString &run : runButtons(QString::fromLatin1(kind))) {
                QTest::addRow("%s %s grid", kind, qPrintable(run)) << kind << run << "数值显示";
                QTest::addRow("%s %s chart", kind, qPrintable(run)) << kind << run << "饼型图表";
            }
        }
    }
    // A run that cannot open its query must report one error and leave the form as the last good
    // run left it.
    void failedOpenLeavesEveryButtonUsable()
    {
        QFETCH(QString, kind);
        QFETCH(QString, run);
        QFETCH(QString, style);
        auto form = readyForm(kind);
        button(*form, "btnLoan")->click();
        const QStringList before = rows(*form);
        const QString summary = form->gbResult->title();
        // The loan run with settings present gives rows to compare against later.
        QVERIFY(!before.isEmpty());

        m_env->removeConfig();
        form->cbShowStyle->setCurrentText(style);
        const int errors = DefaultErrorCount();
        // Registered before the click so the modal error box is answered and the click can return.
        testsupport::pressOnNextMessageBox(QMessageBox::Ok);
        button(*form, run)->click();
        QCOMPARE(DefaultErrorCount(), errors + 1);
        QVERIFY(allRunButtonsEnabled(*form, kind));
        QCOMPARE(rows(*form), before);
        QCOMPARE(form->gbResult->title(), summary);
        // The grid stays visible even with the pie style chosen, since the failed run switches no
        // display.
        QVERIFY(form->vst1->isVisible());
        QVERIFY(form->gbCondition->title().startsWith(QStringLiteral("统计条件 - ")));

        // Once the settings are back every button runs again.
        m_env->writeConfig();
        // With settings written back the same run succeeds: the error count stays one above where
        // it started.
        button(*form, run)->click();
        QCOMPARE(DefaultErrorCount(), errors + 1);
        QVERIFY(allRunButtonsEnabled(*form, kind));
    }

    // A dept form built without settings reports one error while it loads its rank list and stays
    // usable.
    void departmentShownWithoutSettingsKeepsRunning()
    {
        m_env->removeConfig();
        const int errors = DefaultErrorCount();
        testsupport::pressOnNextMessageBox(QMessageBox::Ok);
        auto form = makeForm("dept");
        // QTRY_COMPARE keeps the event loop running, since the error may be raised after makeForm
        // returns.
        QTRY_COMPARE(DefaultErrorCount(), errors + 1);
        auto *dept = static_cast<TfrmLoanDepartment *>(form.get());
        // With the rank list empty nothing can be ticked, so a loan run gives the reader-type
        // hint.
        QCOMPARE(dept->FRankAdapter()->RowCount(), 0);
        button(*form, "btnLoan")->click();
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 提示: 请选择读者类型！"));
        QVERIFY(allRunButtonsEnabled(*form, "dept"));
    }

    // A chart run started while a grid run is filling replaces it completely.
    void newerChartRunDuringAGridFillWins()
    {
        auto form = readyForm("station");
        // While the loan run fills the grid, a return run with a chart style starts in its yield.
        QTimer::singleShot(0, form.get(), [&form] {
            form->cbShowStyle->setCurrentText(QStringLiteral("折线图表"));
            button(*form, "btnRetu")->click();
        });
        button(*form, "btnLoan")->click();
        QVERIFY(form->dbcht1->isVisible());
        QVERIFY(!form->vst1->isVisible());
        QCOMPARE(form->dbcht1->seriesTitle(), QStringLiteral("按借还站点分类（还书站点）"));
        QCOMPARE(form->dbcht1->pointCount(), 2);
        // The superseded run leaves no half-written rows behind, and no summary of its own.
        QCOMPARE(form->FResultAdapter->RowCount(), 0);
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果"));
        QVERIFY(allRunButtonsEnabled(*form, "station"));
    }

    // Same race with two grid runs: the return run's rows and summary are what remain.
    void newerGridRunDuringAGridFillWins()
    {
        auto form = readyForm("station");
        QTimer::singleShot(0, form.get(), [&form] { button(*form, "btnRetu")->click(); });
        button(*form, "btnLoan")->click();
        // Return counts 2 and 1 of a total of 3, giving 66.67% and 33.33%.
        compareRanked(*form, {"二楼借还|2|66.67%", "总服务台|1|33.33%"});
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 图书总数: 3"));
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 还书站点"));
        QVERIFY(allRunButtonsEnabled(*form, "station"));
    }
};

// QTEST_MAIN supplies main, creates the application object the widgets need and runs each private
// slot in declaration order.
QTEST_MAIN(TestChartForms)
#include "tst_chartforms.moc"
