#include "platform/DBChart.h"

#include "platform/Errors.h"
#include "platform/OdbcResultSet.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QFontDatabase>
#include <QLegend>
#include <QLineSeries>
#include <QLocale>
#include <QPieSeries>
#include <QPieSlice>
#include <QScatterSeries>
#include <QStackedBarSeries>
#include <QValueAxis>

#include <algorithm>

namespace
{

// One colour per bar, repeated after the last.
const QRgb PointColours[] = {0x4572A7, 0xAA4643, 0x89A54E, 0x80699B, 0x3D96AE, 0xDB843D, 0x92A8CD, 0xA47D7C,
                             0xB5CA92, 0xF28F43, 0x77A1E5, 0xC42525, 0xA6C96A, 0x1AADCE, 0x492970, 0xE8C547};
constexpr int PointColourCount = int(sizeof(PointColours) / sizeof(PointColours[0]));

// Category names must be unique and not empty on a category axis; invisible marks keep two
// equal or empty labels apart without changing what is drawn.
const QChar Separator(0x200B);

QFont chartFont(int pixelSize)
{
    QFont font;
    const QString family = DBChart::cjkFamily();
    if (!family.isEmpty())
        font.setFamilies({family});
    font.setPixelSize(pixelSize);
    return font;
}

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

DBChart::DBChart(QWidget *parent) : QChartView(parent)
{
    setRenderHint(QPainter::Antialiasing);
    QChart *c = chart();
    c->setTitle(QString());
    c->setTitleFont(chartFont(15));
    c->legend()->setFont(chartFont(12));
    c->legend()->setAlignment(Qt::AlignRight);
    m_axisX = new QBarCategoryAxis(c);
    m_axisY = new QValueAxis(c);
    m_axisX->setLabelsFont(chartFont(12));
    m_axisY->setLabelsFont(chartFont(12));
    m_axisY->setLabelFormat(QStringLiteral("%g"));
    c->addAxis(m_axisX, Qt::AlignBottom);
    c->addAxis(m_axisY, Qt::AlignLeft);
    buildSeries();
}

DBChart::~DBChart() = default;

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

void DBChart::setSeriesTitle(const QString &title)
{
    m_seriesTitle = title;
    if (m_series)
        m_series->setName(title);
}

DBChart::SeriesType DBChart::seriesType() const
{
    return m_type;
}

void DBChart::setSeriesType(SeriesType type)
{
    if (type == m_type)
        return;
    m_type = type;
    buildSeries();
}

QString DBChart::labelSource() const
{
    return m_labelSource;
}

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

void DBChart::setDataSource(std::unique_ptr<OdbcResultSet> data)
{
    // Owned here for the length of the call only: released on every path out.
    const std::unique_ptr<OdbcResultSet> records = std::move(data);
    QList<Point> points;
    if (records) {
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
}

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
