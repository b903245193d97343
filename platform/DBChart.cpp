/*
 * Builds a chart view with a single series that is rebuilt when the type changes and refilled from
 * points copied out of a result set. Data goes from setDataSource into m_points, then fillSeries
 * rewrites the category axis, the value range and the series contents, and updateLayout picks the
 * label angle and reserves bottom margin for the legend. drawForeground paints that legend from
 * legendEntries. fillSeries casts m_series to the class m_type names, so buildSeries must have run
 * for the current type first. The margins recorded in the constructor are the base that every
 * layout pass adds the legend's height to.
 */
#include "platform/DBChart.h"

#include "platform/Errors.h"
#include "platform/OdbcResultSet.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGraphicsLayout>
#include <QLegend>
#include <QLineSeries>
#include <QLocale>
#include <QPainter>
#include <QPieSeries>
#include <QPieSlice>
#include <QScatterSeries>
#include <QStackedBarSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace
{

// One colour per bar, repeated after the last.
const QRgb PointColours[] = {0x4572A7, 0xAA4643, 0x89A54E, 0x80699B, 0x3D96AE, 0xDB843D, 0x92A8CD, 0xA47D7C,
                             0xB5CA92, 0xF28F43, 0x77A1E5, 0xC42525, 0xA6C96A, 0x1AADCE, 0x492970, 0xE8C547};
// The number of colours in the table; indices wrap with i % PointColourCount, so with 16 colours
// the 17th point reuses the first colour.
constexpr int PointColourCount = int(sizeof(PointColours) / sizeof(PointColours[0]));

// Category names must be unique and not empty on a category axis; invisible marks keep two
// equal or empty labels apart without changing what is drawn.
const QChar Separator(0x200B);

// The legend's look: a square swatch before each text, a gap between columns, and the space
// kept between the legend and the chart's lower edge.
constexpr qreal LegendSwatch = 12;
constexpr qreal LegendSwatchGap = 5;
constexpr qreal LegendColumnGap = 18;
constexpr qreal LegendBottomGap = 8;

// Every chart font comes from here, so the size-12 font that legendEntries measures is the same
// one drawForeground paints with. The CJK family is used when one was found; otherwise the default
// family stays.
QFont chartFont(int pixelSize)
{
    QFont font;
    const QString family = DBChart::cjkFamily();
    if (!family.isEmpty())
        font.setFamilies({family});
    font.setPixelSize(pixelSize);
    return font;
}

// The C locale is tried first, so "1.5" parses on any system. The system locale is the fallback
// for text such as "1,5" where commas mark decimals. Both tries trim surrounding spaces; when both
// fail, the error quotes the text as given.
double parseValue(const QString &text)
{
    bool ok = false;
    double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok)
        value = QLocale::system().toDouble(text.trimmed(), &ok);
    if (!ok)
        throw ConversionError(QStringLiteral("'%1' 不是有效的数值").arg(text));
    return value;
}

} // namespace

// The axes are made once and kept across series rebuilds. buildSeries comes last because it
// attaches the series to both axes. The base margins are read before any legend margin has been
// added.
DBChart::DBChart(QWidget *parent) : QChartView(parent)
{
    setRenderHint(QPainter::Antialiasing);
    QChart *c = chart();
    c->setTitle(QString());
    c->setTitleFont(chartFont(15));
    // The chart's own legend holds one column or one row and cuts what does not fit; the legend
    // here is drawn by the view below the plot (drawForeground).
    c->legend()->hide();
    m_baseMargins = c->margins();
    m_axisX = new QBarCategoryAxis(c);
    m_axisY = new QValueAxis(c);
    m_axisX->setLabelsFont(chartFont(12));
    m_axisY->setLabelsFont(chartFont(12));
    m_axisY->setLabelFormat(QStringLiteral("%g"));
    m_axisX->setTruncateLabels(false);
    c->addAxis(m_axisX, Qt::AlignBottom);
    c->addAxis(m_axisY, Qt::AlignLeft);
    buildSeries();
}

DBChart::~DBChart() = default;

// The static initializer runs once per process. The preferred names are checked in order; after
// them comes the first family the database lists for Simplified Chinese, and an empty string when
// there is none. Fonts installed after the first call are not seen.
QString DBChart::cjkFamily()
{
    static const QString family = [] {
        const QStringList all = QFontDatabase::families();
        for (const char *preferred : {"Noto Sans CJK SC", "Noto Sans SC", "WenQuanYi Micro Hei"}) {
            if (all.contains(QLatin1String(preferred)))
                return QString::fromLatin1(preferred);
        }
        const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
        return chinese.isEmpty() ? QString() : chinese.first();
    }();
    return family;
}

QString DBChart::valueText(double value)
{
    return QString::number(value, 'g', 15);
}

QString DBChart::chartTitle() const
{
    return chart()->title();
}

void DBChart::setChartTitle(const QString &title)
{
    chart()->setTitle(title);
}

QString DBChart::seriesTitle() const
{
    return m_seriesTitle;
}

// The layout is redone because for line, area and point the title is the legend's only entry, so
// going between empty and non-empty adds or removes the legend's bottom margin.
void DBChart::setSeriesTitle(const QString &title)
{
    m_seriesTitle = title;
    if (m_series)
        m_series->setName(title);
    updateLayout();
}

DBChart::SeriesType DBChart::seriesType() const
{
    return m_type;
}

void DBChart::setSeriesType(SeriesType type)
{
    // Returning early keeps the series object and everything set on it when the type does not
    // change.
    if (type == m_type)
        return;
    m_type = type;
    buildSeries();
}

QString DBChart::labelSource() const
{
    return m_labelSource;
}

// Nothing is refilled here; the new field is read at the next setDataSource.
void DBChart::setLabelSource(const QString &fieldName)
{
    m_labelSource = fieldName;
}

QString DBChart::valueSource() const
{
    return m_valueSource;
}

void DBChart::setValueSource(const QString &fieldName)
{
    m_valueSource = fieldName;
}

// The points are built in a local list and swapped in only after every record has been read. A
// throw from fieldOf or parseValue therefore leaves m_points and the series untouched. A null
// result set gives an empty list, as clearData does. The value field is required; the label field
// is optional, and without it every label stays empty.
void DBChart::setDataSource(std::unique_ptr<OdbcResultSet> data)
{
    // Owned here for the length of the call only: released on every path out.
    const std::unique_ptr<OdbcResultSet> records = std::move(data);
    QList<Point> points;
    if (records) {
        // An empty name gives -1 without asking the result set, so it is refused with the same
        // error as an unknown field.
        auto fieldOf = [&records](const QString &name) {
            const int index = name.isEmpty() ? -1 : records->fieldIndex(name);
            if (index < 0)
                throw DatabaseError(QStringLiteral("字段 '%1' 不存在").arg(name));
            return index;
        };
        const int valueField = fieldOf(m_valueSource);
        const int labelField = m_labelSource.isEmpty() ? -1 : fieldOf(m_labelSource);
        const int count = records->recordCount();
        points.reserve(count);
        for (int record = 0; record < count; ++record) {
            Point point;
            if (labelField >= 0)
                point.label = records->textAt(record, labelField);
            // A NULL value is never parsed, so the point keeps its default value of 0.
            if (!records->isNullAt(record, valueField))
                point.value = parseValue(records->textAt(record, valueField));
            points.append(point);
        }
    }
    m_points = std::move(points);
    fillSeries();
}

void DBChart::clearData()
{
    m_points.clear();
    fillSeries();
}

void DBChart::setMarksVisible(bool visible)
{
    m_marksVisible = visible;
    fillSeries();
}

// m_series is nulled straight after removeAllSeries so it never points at a deleted series. The
// switch covers every SeriesType, so m_series is set again before setName. A pie has no axes, so
// they are hidden and not attached. fillSeries at the end gives the new series the current points
// and marks.
void DBChart::buildSeries()
{
    QChart *c = chart();
    c->removeAllSeries(); // deletes the old series
    m_series = nullptr;
    switch (m_type) {
    case SeriesType::Bar:
        m_series = new QStackedBarSeries(c);
        break;
    case SeriesType::Pie:
        m_series = new QPieSeries(c);
        break;
    case SeriesType::Line:
        m_series = new QLineSeries(c);
        break;
    case SeriesType::Area: {
        auto *area = new QAreaSeries(c);
        // The area series does not own its line; parenting ties their lives together.
        area->setUpperSeries(new QLineSeries(area));
        m_series = area;
        break;
    }
    case SeriesType::Point:
        m_series = new QScatterSeries(c);
        break;
    }
    m_series->setName(m_seriesTitle);
    c->addSeries(m_series);
    const bool axes = m_type != SeriesType::Pie;
    m_axisX->setVisible(axes);
    m_axisY->setVisible(axes);
    if (axes) {
        m_series->attachAxis(m_axisX);
        m_series->attachAxis(m_axisY);
    }
    fillSeries();
}

// Empty labels and repeated labels are made unique by adding invisible separators (S). The labels
// "", "A", "A", "" become S, "A", "A"+S and S+S. The contains check looks through every earlier
// name, so the cost grows with the square of the point count.
QStringList DBChart::categories() const
{
    QStringList names;
    names.reserve(m_points.size());
    for (const Point &point : m_points) {
        QString name = point.label.isEmpty() ? QString(Separator) : point.label;
        while (names.contains(name))
            name += Separator;
        names.append(name);
    }
    return names;
}

void DBChart::fillSeries()
{
    const int count = int(m_points.size());
    const QStringList names = categories();
    double low = 0, high = 0;
    for (const Point &point : std::as_const(m_points)) {
        low = std::min(low, point.value);
        high = std::max(high, point.value);
    }
    // append adds to the categories already there, so the axis is cleared first; with no points
    // nothing is appended.
    m_axisX->clear();
    if (count > 0)
        m_axisX->append(names);
    m_axisY->setRange(low, high > low ? high + (high - low) * 0.1 : low + 1);
    m_axisY->applyNiceNumbers();

    const QFont labelFont = chartFont(11);
    switch (m_type) {
    case SeriesType::Bar: {
        auto *bars = static_cast<QStackedBarSeries *>(m_series);
        bars->clear();
        // A set per point, holding its value in its own category only, gives each bar its colour
        // and its legend entry.
        for (int i = 0; i < count; ++i) {
            // Each set holds count values, all zero except its own; stacking adds nothing for the
            // zeros. n points make n sets of n values. The set's name is the raw label, not the
            // unique category name.
            auto *set = new QBarSet(m_points[i].label);
            for (int j = 0; j < count; ++j)
                set->append(j == i ? m_points[i].value : 0.0);
            set->setColor(QColor::fromRgb(PointColours[i % PointColourCount]));
            set->setLabelFont(labelFont);
            set->setLabelColor(Qt::black);
            bars->append(set);
        }
        bars->setLabelsFormat(QStringLiteral("@value"));
        bars->setLabelsPosition(QAbstractBarSeries::LabelsInsideEnd);
        bars->setLabelsVisible(m_marksVisible);
        break;
    }
    case SeriesType::Pie: {
        auto *pie = static_cast<QPieSeries *>(m_series);
        pie->clear();
        for (int i = 0; i < count; ++i) {
            const Point &point = m_points[i];
            QPieSlice *slice = pie->append(point.label, point.value);
            slice->setColor(QColor::fromRgb(PointColours[i % PointColourCount]));
            // The slice's label is replaced by the label plus its value, the same text drawnLabels
            // and the legend give for a pie.
            slice->setLabel(point.label + QStringLiteral(": ") + valueText(point.value));
            slice->setLabelFont(labelFont);
            slice->setLabelVisible(m_marksVisible);
        }
        break;
    }
    case SeriesType::Line:
    case SeriesType::Area:
    case SeriesType::Point: {
        QList<QPointF> xy;
        xy.reserve(count);
        for (int i = 0; i < count; ++i)
            xy.append(QPointF(i, m_points[i].value));
        QXYSeries *line = nullptr;
        if (m_type == SeriesType::Area) {
            auto *area = static_cast<QAreaSeries *>(m_series);
            area->setPointLabelsFormat(QStringLiteral("@yPoint"));
            area->setPointLabelsFont(labelFont);
            area->setPointLabelsVisible(m_marksVisible);
            // The points go into the area's upper line; its point-label settings were made on the
            // area itself.
            line = area->upperSeries();
        } else {
            line = static_cast<QXYSeries *>(m_series);
            line->setPointLabelsFormat(QStringLiteral("@yPoint"));
            line->setPointLabelsFont(labelFont);
            line->setPointLabelsVisible(m_marksVisible);
            if (m_type == SeriesType::Line)
                line->setPointsVisible(true);
        }
        line->replace(xy);
        break;
    }
    }
    updateLayout();
}

// Outside a pie, the separators are stripped again, so an empty label comes back empty and
// repeated labels come back equal. A pie gives each slice's "label: value" text.
QStringList DBChart::drawnLabels() const
{
    QStringList labels;
    if (m_type == SeriesType::Pie) {
        const auto slices = static_cast<QPieSeries *>(m_series)->slices();
        for (const QPieSlice *slice : slices)
            labels.append(slice->label());
        return labels;
    }
    const QStringList names = m_axisX->categories();
    for (QString name : names)
        labels.append(name.remove(Separator));
    return labels;
}

// 600 wide with side margins of 10 leaves 580. A widest entry of 100 gives (580+18)/(100+18) = 5
// columns, and 12 entries then need 3 rows. 300 high with 20-pixel lines allows 300/3/20 = 5 rows,
// so all 3 show. Width 5*100 + 4*18 = 572, left max(10, 14) = 14, top 300 - 8 - 60 = 232. Entries
// past the shown rows keep a null rect. An entry no wider than the available width is elided
// rather than overflowing.
QList<DBChart::LegendEntry> DBChart::legendEntries() const
{
    QList<LegendEntry> entries;
    switch (m_type) {
    case SeriesType::Bar:
    case SeriesType::Pie:
        for (int i = 0; i < int(m_points.size()); ++i) {
            const Point &point = m_points[i];
            const QString text =
                m_type == SeriesType::Pie ? point.label + QStringLiteral(": ") + valueText(point.value) : point.label;
            entries.append({text, QColor::fromRgb(PointColours[i % PointColourCount]), QRectF()});
        }
        break;
    case SeriesType::Line:
    case SeriesType::Area:
    case SeriesType::Point:
        if (!m_seriesTitle.isEmpty()) {
            QColor colour;
            // The area is checked first because QAreaSeries is not a QXYSeries.
            if (auto *area = qobject_cast<QAreaSeries *>(m_series))
                colour = area->color();
            else if (auto *xy = qobject_cast<QXYSeries *>(m_series))
                colour = xy->color();
            entries.append({m_seriesTitle, colour, QRectF()});
        }
        break;
    }
    if (entries.isEmpty())
        return entries;

    const QFontMetricsF metrics(chartFont(12));
    const qreal lineHeight = std::max(metrics.height(), LegendSwatch) + 4;
    qreal widest = 0;
    for (const LegendEntry &entry : std::as_const(entries))
        widest = std::max(widest, LegendSwatch + LegendSwatchGap + metrics.horizontalAdvance(entry.text));
    const qreal available = std::max<qreal>(1, width() - m_baseMargins.left() - m_baseMargins.right());
    const qreal entryWidth = std::min(widest, available);
    const int count = int(entries.size());
    const int columns = std::clamp(int((available + LegendColumnGap) / (entryWidth + LegendColumnGap)), 1, count);
    const int rows = (count + columns - 1) / columns;
    const int shownRows = std::max(1, std::min(rows, int(height() / 3 / lineHeight)));
    const qreal legendWidth = columns * entryWidth + (columns - 1) * LegendColumnGap;
    const qreal left = std::max<qreal>(m_baseMargins.left(), (width() - legendWidth) / 2);
    const qreal top = height() - LegendBottomGap - shownRows * lineHeight;
    for (int i = 0; i < count; ++i) {
        const int row = i / columns;
        if (row >= shownRows)
            break;
        const int column = i % columns;
        entries[i].rect = QRectF(left + column * (entryWidth + LegendColumnGap), top + row * lineHeight, entryWidth,
                                 lineHeight);
    }
    return entries;
}

int DBChart::categoryLabelAngle() const
{
    return m_axisX->labelsAngle();
}

// 600 wide with margins of 10 gives a plot width of 520; 10 labels give a pitch of 52. A widest
// label of 50 needs 56, which is more than 52, so the labels turn upright. A pie has no categories
// and keeps angle 0.
void DBChart::updateLayout()
{
    // Category labels: side by side while the widest fits its share of the plot's width; slanted
    // while slanted neighbours keep a line's height apart; otherwise upright.
    const QStringList labels = m_type == SeriesType::Pie ? QStringList() : m_axisX->categories();
    int angle = 0;
    if (!labels.isEmpty()) {
        const QFontMetricsF metrics(m_axisX->labelsFont());
        qreal widest = 0;
        for (const QString &label : labels)
            widest = std::max(widest, metrics.horizontalAdvance(label));
        // The value axis' labels take about 60 pixels beside the plot.
        const qreal plotWidth = width() - m_baseMargins.left() - m_baseMargins.right() - 60;
        const qreal pitch = plotWidth / labels.size();
        // Slanted labels are centred on their categories, so the outer ones would reach past the
        // plot, where the chart drops them: upright ones keep within it.
        if (widest + 6 > pitch)
            angle = -90;
    }
    if (m_axisX->labelsAngle() != angle)
        m_axisX->setLabelsAngle(angle);

    const QList<LegendEntry> entries = legendEntries();
    qreal legendHeight = 0;
    // The height runs from the top of the highest placed entry to the widget's bottom: a top of
    // 232 in a 300-high view gives 68. Adding LegendBottomGap makes a bottom margin of 76, which
    // keeps that gap between the plot and the legend.
    for (const LegendEntry &entry : entries) {
        if (!entry.rect.isNull())
            legendHeight = std::max(legendHeight, height() - entry.rect.top());
    }
    QMargins margins = m_baseMargins;
    if (legendHeight > 0)
        margins.setBottom(int(std::ceil(legendHeight)) + int(LegendBottomGap));
    if (chart()->margins() != margins)
        chart()->setMargins(margins);
    // New categories or a new angle alone do not make the chart measure its axis labels again.
    if (QGraphicsLayout *layout = chart()->layout()) {
        layout->invalidate();
        layout->activate();
    }
    viewport()->update();
}

// The base class resizes the chart first; the label angle and the legend's columns both depend on
// the new width.
void DBChart::resizeEvent(QResizeEvent *event)
{
    QChartView::resizeEvent(event);
    updateLayout();
}

// The base class paints first, so the legend lies over the chart. save and restore keep this pen,
// brush and font from reaching later painting. Each swatch is centred vertically on its row, and
// the text is elided to fit its rect.
void DBChart::drawForeground(QPainter *painter, const QRectF &rect)
{
    QChartView::drawForeground(painter, rect);
    const QList<LegendEntry> entries = legendEntries();
    if (entries.isEmpty())
        return;
    painter->save();
    const QFont font = chartFont(12);
    painter->setFont(font);
    const QFontMetricsF metrics(font);
    for (const LegendEntry &entry : entries) {
        // A null rect marks an entry whose row no longer fits, so it is not drawn.
        if (entry.rect.isNull())
            continue;
        const QRectF swatch(entry.rect.left(), entry.rect.center().y() - LegendSwatch / 2, LegendSwatch,
                            LegendSwatch);
        painter->setPen(Qt::NoPen);
        painter->setBrush(entry.colour);
        painter->drawRect(swatch);
        const QRectF textRect = entry.rect.adjusted(LegendSwatch + LegendSwatchGap, 0, 0, 0);
        painter->setPen(Qt::black);
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(entry.text, Qt::ElideRight, textRect.width()));
    }
    painter->restore();
}
