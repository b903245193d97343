/*
 * Tests DBChart, a chart widget that turns each record of an OdbcResultSet into one point, taking
 * its label and value from the fields named as sources, and draws the points as a bar, pie, line,
 * area or scatter series. initTestCase builds a private ODBC setup over a fixture database reached
 * as ChartTest. Its table T is small, with NULLs and a non-numeric column, and its table L holds
 * three label groups of 20, 23 and 24 rows. Each test makes its own chart and loads it through
 * setDataSource. The tests then check the points, the drawn labels, the live Qt series object and,
 * for legibility, the laid-out scene.
 */
#include "platform/DBChart.h"
#include "platform/Errors.h"
#include "platform/OdbcResultSet.h"
#include "tests/support/TestSupport.h"

#include <QAreaSeries>
#include <QFontMetrics>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QImage>
#include <QLineSeries>
#include <QPieSeries>
#include <QScatterSeries>
#include <QStackedBarSeries>
#include <QtTest>

using SeriesType = DBChart::SeriesType;
// Registers the enum with Qt's meta-type system so QTest data columns and QFETCH can carry it.
Q_DECLARE_METATYPE(DBChart::SeriesType)

class TestDBChart : public QObject
{
    Q_OBJECT

private:
    // Owns the private ODBC configuration that ChartTest is added to; it lives for the whole test
    // case.
    std::unique_ptr<testsupport::PrivateOdbc> m_odbc;
    // The fixture database, constructed with false; its path() is the file ChartTest points at.
    std::unique_ptr<testsupport::FixtureDb> m_db;

    // Opens sql on the ChartTest data source; the returned unique_ptr goes straight into
    // setDataSource in each test.
    std::unique_ptr<OdbcResultSet> open(const QString &sql)
    {
        return OdbcResultSet::open(QStringLiteral("DSN=ChartTest"), sql);
    }
    // Names the Qt class of the chart's current series, as its meta-object reports it, so a test
    // can compare the series kind as text.
    static QString seriesClass(const DBChart &chart)
    {
        return QString::fromLatin1(chart.series()->metaObject()->className());
    }

private slots:
    void initTestCase()
    {
        m_odbc = std::make_unique<testsupport::PrivateOdbc>();
        m_db = std::make_unique<testsupport::FixtureDb>(false);
        // T has four rows: a repeated name, a NULL name, a NULL Total, and a Bad column whose
        // first value, 'x', is not a number while the others are.
        m_db->exec(QStringLiteral("create table T (Name varchar(40), Total integer, Bad varchar(10));"
                                  "insert into T values ('人文学院', 5, 'x'), ('理工学院', 3, '1'),"
                                  " (NULL, 2, '2'), ('人文学院', NULL, '3');"));
        // The demo's groups: 20 departments, 23 classes, 24 hours.
        QString labels = QStringLiteral("create table L (Kind varchar(10), Name varchar(40), Total integer);");
        // Twenty department names; with the step below their totals run 4800, 4600 and so on down
        // to 1000, so no two values are equal.
        const char *const departments[] = {
            "计算机科学与技术学院", "数学与统计学院", "物理与电子工程学院", "化学化工学院", "文学院",
            "外国语学院（本部）", "外国语学院（东校区）", "经济与管理学院", "法学院", "历史文化学院",
            "美术与设计学院", "体育学院", "教育科学学院", "生命科学学院", "机械工程学院",
            "土木与建筑工程学院", "基础医学院", "马克思主义学院", "图书馆", "后勤管理处"};
        int total = 5000;
        for (const char *name : departments)
            labels += QStringLiteral("insert into L values ('dept', '%1', %2);").arg(QString::fromUtf8(name)).arg(total -= 200);
        total = 4000;
        // Twenty-two letters give totals from 3850 down to 700 in steps of 150; the empty-named
        // row added next makes the 23 class rows the legibility data expects.
        for (const QChar letter : QStringLiteral("ABCDEFGHIJKNOPQRSTUVXZ"))
            labels += QStringLiteral("insert into L values ('class', '%1', %2);").arg(letter).arg(total -= 150);
        // A class with an empty name, so the label checks meet an empty category among real ones.
        labels += QStringLiteral("insert into L values ('class', '', 3);");
        for (int hour = 0; hour < 24; ++hour)
            labels += QStringLiteral("insert into L values ('hour', '%1', %2);").arg(hour).arg(100 + hour * 37 % 500);
        m_db->exec(labels);
        // The data source is added only after both tables are filled, so every open() sees the
        // whole fixture.
        m_odbc->addSqliteDataSource(QStringLiteral("ChartTest"), m_db->path());
    }

    // Before any source is set, a chart already has a stacked bar series with value marks shown,
    // no points and an empty title.
    void startsAsAnEmptyBarSeriesWithMarks()
    {
        DBChart chart;
        QCOMPARE(chart.seriesType(), SeriesType::Bar);
        QVERIFY(qobject_cast<QStackedBarSeries *>(chart.series()));
        QCOMPARE(chart.pointCount(), 0);
        QVERIFY(chart.marksVisible());
        QCOMPARE(chart.chartTitle(), QString());
    }

    // Field names match without regard to case ("name" finds Name), each record becomes one point
    // in result order, and the points stay readable after setDataSource has taken the temporary
    // result set.
    void takesOnePointPerRecordAndReleasesTheResult()
    {
        DBChart chart;
        chart.setLabelSource(QStringLiteral("name"));
        chart.setValueSource(QStringLiteral("TOTAL"));
        chart.setDataSource(open(QStringLiteral("select Name, Total from T")));
        QCOMPARE(chart.pointCount(), 4);
        QCOMPARE(chart.points()[0].label, QStringLiteral("人文学院"));
        QCOMPARE(chart.points()[0].value, 5.0);
        QCOMPARE(chart.points()[2].label, QString()); // a NULL label is empty
        QCOMPARE(chart.points()[3].value, 0.0);       // a NULL value counts as 0
        // Equal and empty labels still give one category each.
        QCOMPARE(chart.drawnLabels(), QStringList({"人文学院", "理工学院", "", "人文学院"}));
        // For a bar chart each record is its own bar set of the stacked series, so four records
        // give count() 4.
        auto *bars = qobject_cast<QStackedBarSeries *>(chart.series());
        QCOMPARE(bars->count(), 4);
        QVERIFY(bars->isLabelsVisible());
    }

    void emptyResultGivesNoPoints()
    {
        DBChart chart;
        chart.setLabelSource(QStringLiteral("Name"));
        chart.setValueSource(QStringLiteral("Total"));
        chart.setDataSource(open(QStringLiteral("select Name, Total from T")));
        // Loading an empty result after a full one replaces the four earlier points rather than
        // keeping them.
        chart.setDataSource(open(QStringLiteral("select Name, Total from T where 1 = 0")));
        QCOMPARE(chart.pointCount(), 0);
        QCOMPARE(chart.drawnLabels(), QStringList());
    }

    void typeChangeKeepsTitleAndPoints_data()
    {
        QTest::addColumn<SeriesType>("type");
        QTest::addColumn<QString>("qtClass");
        QTest::newRow("bar") << SeriesType::Bar << "QStackedBarSeries";
        QTest::newRow("pie") << SeriesType::Pie << "QPieSeries";
        QTest::newRow("line") << SeriesType::Line << "QLineSeries";
        QTest::newRow("area") << SeriesType::Area << "QAreaSeries";
        QTest::newRow("point") << SeriesType::Point << "QScatterSeries";
    }
    // Switching into each type from a different one must build the matching Qt series, carry the
    // series title over as its name and fill it from the same three points.
    void typeChangeKeepsTitleAndPoints()
    {
        QFETCH(SeriesType, type);
        QFETCH(QString, qtClass);
        DBChart chart;
        chart.setSeriesTitle(QStringLiteral("按部门分类（借书统计）"));
        chart.setLabelSource(QStringLiteral("Name"));
        chart.setValueSource(QStringLiteral("Total"));
        // Three rows have a Total: 5, 3 and 2, the last with a NULL name.
        chart.setDataSource(open(QStringLiteral("select Name, Total from T where Total is not null")));
        // Leave bar first so that every row really changes the type.
        chart.setSeriesType(type == SeriesType::Pie ? SeriesType::Line : SeriesType::Pie);
        chart.setSeriesType(type);
        QCOMPARE(chart.seriesType(), type);
        QCOMPARE(seriesClass(chart), qtClass);
        QCOMPARE(chart.series()->name(), QStringLiteral("按部门分类（借书统计）"));
        QCOMPARE(chart.pointCount(), 3);
        if (type == SeriesType::Pie) {
            auto *pie = qobject_cast<QPieSeries *>(chart.series());
            QCOMPARE(pie->count(), 3);
            QCOMPARE(pie->slices()[0]->value(), 5.0);
            QVERIFY(pie->slices()[0]->isLabelVisible());
            // Pie labels join label and value, so the NULL name leaves just ": 2".
            QCOMPARE(chart.drawnLabels(), QStringList({"人文学院: 5", "理工学院: 3", ": 2"}));
        } else {
            QCOMPARE(chart.drawnLabels(), QStringList({"人文学院", "理工学院", ""}));
        }
        if (type == SeriesType::Line || type == SeriesType::Point) {
            auto *xy = qobject_cast<QXYSeries *>(chart.series());
            QCOMPARE(xy->count(), 3);
            // X is the point's index and Y its value, so the second point, with value 3, sits at
            // (1, 3).
            QCOMPARE(xy->at(1), QPointF(1, 3));
            QVERIFY(xy->pointLabelsVisible());
        }
        if (type == SeriesType::Area) {
            auto *area = qobject_cast<QAreaSeries *>(chart.series());
            QCOMPARE(area->upperSeries()->count(), 3);
            QVERIFY(area->pointLabelsVisible());
        }
        // The chart draws without a fault in every type.
        chart.resize(500, 300);
        // grab() paints the widget into a pixmap; a null image would mean the chart could not be
        // drawn in this type.
        const QImage image = chart.grab().toImage();
        QVERIFY(!image.isNull());
    }

    // Setting the type the chart already has keeps the same series object, and loading data fills
    // it in place; only a real type change replaces it.
    void sameTypeKeepsTheSeriesObject()
    {
        DBChart chart;
        chart.setValueSource(QStringLiteral("Total"));
        chart.setSeriesType(SeriesType::Line);
        QAbstractSeries *before = chart.series();
        chart.setSeriesType(SeriesType::Line);
        chart.setDataSource(open(QStringLiteral("select Name, Total from T")));
        QCOMPARE(chart.series(), before);
        chart.setSeriesType(SeriesType::Pie);
        QVERIFY(chart.series() != before);
    }

    // A failing load keeps the previous four points: an unknown value field raises DatabaseError,
    // and the Bad column, whose first value is 'x', raises ConversionError.
    void missingFieldOrNonNumberFailsAndKeepsPoints()
    {
        DBChart chart;
        chart.setLabelSource(QStringLiteral("Name"));
        chart.setValueSource(QStringLiteral("Total"));
        chart.setDataSource(open(QStringLiteral("select Name, Total from T")));
        chart.setValueSource(QStringLiteral("Nope"));
        QVERIFY_THROWS_EXCEPTION(DatabaseError,
                                 chart.setDataSource(open(QStringLiteral("select Name, Total from T"))));
        chart.setValueSource(QStringLiteral("Bad"));
        QVERIFY_THROWS_EXCEPTION(ConversionError,
                                 chart.setDataSource(open(QStringLiteral("select Name, Bad from T"))));
        QCOMPARE(chart.pointCount(), 4);
    }

    void everyLabelAndLegendEntryIsLegible_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<SeriesType>("type");
        QTest::addColumn<int>("count");
        // Three label groups times bar, pie and line give nine rows; count is the number of rows
        // that group has in L.
        for (const char *kind : {"dept", "class", "hour"}) {
            const int count = QByteArray(kind) == "dept" ? 20 : QByteArray(kind) == "class" ? 23 : 24;
            QTest::addRow("%s bar", kind) << kind << SeriesType::Bar << count;
            QTest::addRow("%s pie", kind) << kind << SeriesType::Pie << count;
            QTest::addRow("%s line", kind) << kind << SeriesType::Line << count;
        }
    }
    void everyLabelAndLegendEntryIsLegible()
    {
        QFETCH(QString, kind);
        QFETCH(SeriesType, type);
        QFETCH(int, count);
        // The chart's place in a report form of the main window at 1280 x 800.
        DBChart chart;
        chart.resize(1040, 480);
        // Showing the chart and waiting for exposure gives it a real window, so its layout and
        // legend geometry get computed.
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        chart.setSeriesTitle(QStringLiteral("按部门分类（借书统计）"));
        chart.setSeriesType(type);
        chart.setLabelSource(QStringLiteral("Name"));
        chart.setValueSource(QStringLiteral("Total"));
        chart.setDataSource(open(QStringLiteral("select Name, Total from L where Kind = '%1'").arg(kind)));
        QCOMPARE(chart.pointCount(), count);
        // The widget's own rectangle, against which legend rects and text bounds are checked.
        const QRectF view(QPointF(0, 0), QSizeF(chart.size()));
        // The legend: every entry whole, inside the chart, below the plot, none over another.
        const QList<DBChart::LegendEntry> legend = chart.legendEntries();
        QVERIFY(!legend.isEmpty());
        // The chart lays itself out in the event loop.
        QTRY_VERIFY(chart.chart()->plotArea().height() > 100 &&
                    chart.chart()->plotArea().bottom() <= legend.first().rect.top());
        // A line series is a single legend entry; bar and pie give one per point, since each
        // record is its own bar set or slice.
        QCOMPARE(legend.size(), type == SeriesType::Line ? 1 : count);
        // Widths are measured in the horizontal axis' label font.
        const QFontMetricsF metrics(chart.chart()->axes(Qt::Horizontal).first()->labelsFont());
        for (int i = 0; i < legend.size(); ++i) {
            const DBChart::LegendEntry &entry = legend.at(i);
            QVERIFY2(!entry.rect.isNull(), qPrintable(entry.text));
            QVERIFY2(view.contains(entry.rect), qPrintable(entry.text));
            QVERIFY2(entry.rect.top() >= chart.chart()->plotArea().bottom(), qPrintable(entry.text));
            // Each entry must be at least 12 pixels wider than the advance of its whole text, so
            // no entry is shortened.
            QVERIFY2(entry.rect.width() >= 12 + metrics.horizontalAdvance(entry.text), qPrintable(entry.text));
            // Each entry is tested against all earlier ones, so every pair is checked once.
            for (int j = 0; j < i; ++j)
                QVERIFY2(!entry.rect.intersects(legend.at(j).rect), qPrintable(entry.text));
        }
        // A pie has no category axis, so only the legend checks apply.
        if (type == SeriesType::Pie)
            return;

        // The category labels: none cut, each drawn whole inside the chart and above the legend.
        auto *axis = static_cast<QAbstractAxis *>(chart.chart()->axes(Qt::Horizontal).first());
        QVERIFY(!axis->labelsTruncated());
        QStringList expected = chart.drawnLabels();
        // An empty label draws no text, so it can't be found among the scene's items.
        expected.removeAll(QString());
        QStringList drawn;
        const auto items = chart.scene()->items();
        for (QGraphicsItem *item : items) {
            auto *text = dynamic_cast<QGraphicsTextItem *>(item);
            if (!text || !text->isVisible())
                continue;
            // Zero-width spaces (U+200B) are removed before comparing, so a label drawn with them
            // still matches its plain text.
            const QString label = text->toPlainText().remove(QChar(0x200B));
            const QRectF bounds = text->sceneBoundingRect();
            // The category axis' labels lie below the plot (a small bar's value mark may too).
            if (!expected.contains(label) || bounds.top() < chart.chart()->plotArea().bottom() - 1)
                continue;
            drawn << label;
            QVERIFY2(view.contains(bounds), qPrintable(text->toPlainText()));
            for (const DBChart::LegendEntry &entry : legend)
                QVERIFY2(bounds.bottom() <= entry.rect.top() + 1, qPrintable(text->toPlainText()));
        }
        expected.sort();
        drawn.sort();
        // Duplicates collapse so a label shown by more than one item counts once; the result must
        // equal every non-empty label.
        drawn.removeDuplicates();
        QCOMPARE(drawn, expected);
    }

    void chineseLabelsHaveAFont()
    {
        // cjkFamily is static, so the font lookup is checked apart from any chart.
        const QString family = DBChart::cjkFamily();
        QVERIFY2(!family.isEmpty(), "no font with Chinese glyphs is installed (fonts-noto-cjk)");
        DBChart chart;
        // The title font must hold Chinese glyphs, checked on two code points.
        QFontMetrics metrics(chart.chart()->titleFont());
        QVERIFY(metrics.inFontUcs4(0x6309)); // 按
        QVERIFY(metrics.inFontUcs4(0x7C7B)); // 类
    }
};

// QTEST_MAIN creates a full GUI application, which the widget tests need for showing and grabbing
// charts.
QTEST_MAIN(TestDBChart)
#include "tst_dbchart.moc"
