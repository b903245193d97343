#include "platform/DBChart.h"
#include "platform/Errors.h"
#include "platform/OdbcResultSet.h"
#include "tests/support/TestSupport.h"

#include <QAreaSeries>
#include <QFontMetrics>
#include <QImage>
#include <QLineSeries>
#include <QPieSeries>
#include <QScatterSeries>
#include <QStackedBarSeries>
#include <QtTest>

using SeriesType = DBChart::SeriesType;
Q_DECLARE_METATYPE(DBChart::SeriesType)

class TestDBChart : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testsupport::PrivateOdbc> m_odbc;
    std::unique_ptr<testsupport::FixtureDb> m_db;

    std::unique_ptr<OdbcResultSet> open(const QString &sql)
    {
        return OdbcResultSet::open(QStringLiteral("DSN=ChartTest"), sql);
    }
    static QString seriesClass(const DBChart &chart)
    {
        return QString::fromLatin1(chart.series()->metaObject()->className());
    }

private slots:
    void initTestCase()
    {
        m_odbc = std::make_unique<testsupport::PrivateOdbc>();
        m_db = std::make_unique<testsupport::FixtureDb>(false);
        m_db->exec(QStringLiteral("create table T (Name varchar(40), Total integer, Bad varchar(10));"
                                  "insert into T values ('人文学院', 5, 'x'), ('理工学院', 3, '1'),"
                                  " (NULL, 2, '2'), ('人文学院', NULL, '3');"));
        m_odbc->addSqliteDataSource(QStringLiteral("ChartTest"), m_db->path());
    }

    void startsAsAnEmptyBarSeriesWithMarks()
    {
        DBChart chart;
        QCOMPARE(chart.seriesType(), SeriesType::Bar);
        QVERIFY(qobject_cast<QStackedBarSeries *>(chart.series()));
        QCOMPARE(chart.pointCount(), 0);
        QVERIFY(chart.marksVisible());
        QCOMPARE(chart.chartTitle(), QString());
    }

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
    void typeChangeKeepsTitleAndPoints()
    {
        QFETCH(SeriesType, type);
        QFETCH(QString, qtClass);
        DBChart chart;
        chart.setSeriesTitle(QStringLiteral("按部门分类（借书统计）"));
        chart.setLabelSource(QStringLiteral("Name"));
        chart.setValueSource(QStringLiteral("Total"));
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
            QCOMPARE(chart.drawnLabels(), QStringList({"人文学院: 5", "理工学院: 3", ": 2"}));
        } else {
            QCOMPARE(chart.drawnLabels(), QStringList({"人文学院", "理工学院", ""}));
        }
        if (type == SeriesType::Line || type == SeriesType::Point) {
            auto *xy = qobject_cast<QXYSeries *>(chart.series());
            QCOMPARE(xy->count(), 3);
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
        const QImage image = chart.grab().toImage();
        QVERIFY(!image.isNull());
    }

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

    void chineseLabelsHaveAFont()
    {
        const QString family = DBChart::cjkFamily();
        QVERIFY2(!family.isEmpty(), "no font with Chinese glyphs is installed (fonts-noto-cjk)");
        DBChart chart;
        QFontMetrics metrics(chart.chart()->titleFont());
        QVERIFY(metrics.inFontUcs4(0x6309)); // 按
        QVERIFY(metrics.inFontUcs4(0x7C7B)); // 类
    }
};

QTEST_MAIN(TestDBChart)
#include "tst_dbchart.moc"
