#pragma once

#include <QChartView>
#include <QColor>
#include <QRectF>
#include <QList>
#include <QString>
#include <memory>

class OdbcResultSet;
class QAbstractSeries;
class QBarCategoryAxis;
class QValueAxis;

// A chart over the records of a result set, shown by the four chart forms: one series whose type
// switches among bar (one colour per point), pie, line, area and point; each point's label and
// value come from two named fields. Always 2D.
//
// The chart never keeps the result set it is given: it copies the points and releases the result
// set at once, so no connection or cursor outlives the call.
class DBChart : public QChartView
{
    Q_OBJECT
public:
    enum class SeriesType { Bar, Pie, Line, Area, Point };
    struct Point {
        QString label;
        double value = 0;
    };

    explicit DBChart(QWidget *parent = nullptr);
    ~DBChart() override;

    // The chart's own title, drawn above the plot when not empty.
    QString chartTitle() const;
    void setChartTitle(const QString &title);

    // The series' title; it stays when the series type changes.
    QString seriesTitle() const;
    void setSeriesTitle(const QString &title);

    // Changing to another type replaces the series by one of the new type that carries over the
    // title, the sources, the marks and the points; the same type leaves the series object alone.
    SeriesType seriesType() const;
    void setSeriesType(SeriesType type);

    QString labelSource() const;
    void setLabelSource(const QString &fieldName);
    QString valueSource() const;
    void setValueSource(const QString &fieldName);

    // One point per record, first to last, from the label and value fields; an empty result gives
    // no points. The result set is released before the call returns, also when it throws
    // (DatabaseError for a missing field, ConversionError for a value that is not a number;
    // a NULL value counts as 0). On error the chart keeps the points it had.
    void setDataSource(std::unique_ptr<OdbcResultSet> data);
    // Removes every point.
    void clearData();

    const QList<Point> &points() const { return m_points; }
    int pointCount() const { return int(m_points.size()); }

    // Value marks: each point's value drawn beside it.
    bool marksVisible() const { return m_marksVisible; }
    void setMarksVisible(bool visible);

    // The Qt Charts series that draws the points now.
    QAbstractSeries *series() const { return m_series; }
    // The texts the series draws as point labels (bar categories, slice labels or x categories).
    QStringList drawnLabels() const;

    // The legend, drawn below the plot: one entry per point (bar, pie), or the series' title (line,
    // area, point), laid out in as many columns as the width holds so that no entry is cut.
    // rect is where the entry is drawn, in the chart's coordinates; empty for an entry that no
    // longer fits (only when the legend would take more than a third of the height).
    struct LegendEntry {
        QString text;
        QColor colour;
        QRectF rect;
    };
    QList<LegendEntry> legendEntries() const;
    // The angle of the category labels: 0 while they fit side by side, otherwise upright (-90).
    int categoryLabelAngle() const;

    // A font family on this machine that holds the Chinese glyphs; empty when there is none.
    static QString cjkFamily();
    static QString valueText(double value);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void drawForeground(QPainter *painter, const QRectF &rect) override;

private:
    void buildSeries();
    void fillSeries();
    // Fits the category labels and makes room for the legend; called whenever points, type or
    // size change.
    void updateLayout();
    QStringList categories() const;

    QString m_labelSource;
    QString m_valueSource;
    QString m_seriesTitle;
    SeriesType m_type = SeriesType::Bar;
    bool m_marksVisible = true;
    QList<Point> m_points;
    QAbstractSeries *m_series = nullptr; // owned by the chart
    QBarCategoryAxis *m_axisX = nullptr; // owned by the chart
    QValueAxis *m_axisY = nullptr;       // owned by the chart
    QMargins m_baseMargins;
};
