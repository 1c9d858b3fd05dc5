/*
 * Draws a bar chart of daily counts with QPainter. set_counts() turns a sparse list of counts into
 * one entry per consecutive day and asks for a repaint; paintEvent() works out the geometry from
 * those entries and the current widget size each time, so a resize needs no new data. The tooltip
 * lists the same days as text.
 */
#include "gui/dashboard/daily_chart.h"

#include <algorithm>
#include <map>

#include <QPainter>
#include <QPainterPath>

namespace orsanel {

namespace {
const QColor ACCENT(0x0f, 0x76, 0x6e);
const QColor AXIS(0xd3, 0xdb, 0xe7);
const QColor TEXT(0x33, 0x41, 0x55);
}  // namespace

DailyChart::DailyChart(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("dailyChart"));
    setMinimumHeight(150);
    setAccessibleName(QStringLiteral("Creations par jour"));
}

QSize DailyChart::sizeHint() const { return {600, 170}; }

void DailyChart::set_counts(const QDate& first, const QDate& last, const std::vector<std::pair<QDate, int>>& counts)
{
    // The map keeps the first count when a day is given twice. Days outside the range are never
    // looked up and so are dropped.
    std::map<QDate, int> by_day(counts.begin(), counts.end());
    bars_.clear();
    // An invalid bound, or a last day before the first, leaves no bars, and the chart then paints
    // as a blank white area.
    if (first.isValid() && last.isValid()) {
        for (QDate day = first; day <= last; day = day.addDays(1)) {
            auto it = by_day.find(day);
            bars_.emplace_back(day, it == by_day.end() ? 0 : it->second);
        }
    }
    QStringList parts;
    for (const auto& [day, count] : bars_) parts << day.toString(QStringLiteral("dd/MM")) + QStringLiteral(" : ") + QString::number(count);
    setToolTip(parts.join(QLatin1Char('\n')));
    update();
}

void DailyChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Qt::white);
    if (bars_.empty()) return;

    const QFontMetrics metrics(font());
    const int text_h = metrics.height();
    // Leaves room above the tallest bar for its count and below the axis for the day labels. With
    // a text height of 16 and a widget 170 high, the bars get 170 - 24 - 26 = 120 pixels.
    const QRect area = rect().adjusted(12, text_h + 8, -12, -(text_h + 10));
    if (area.width() <= 0 || area.height() <= 0) return;

    // Starting at 1 keeps the height division below valid when every count is 0.
    int top = 1;
    for (const auto& bar : bars_) top = std::max(top, bar.second);
    // Each day gets an equal slot and its bar 62% of it. At a width of 600 with 15 days, the slot
    // is 576 / 15 = 38.4 and the bar about 23.8 wide; the minimum of 4 applies once slots fall
    // below about 6.5.
    const double slot = double(area.width()) / double(bars_.size());
    const double bar_w = std::max(4.0, slot * 0.62);

    painter.setPen(AXIS);
    painter.drawLine(area.left(), area.bottom(), area.right(), area.bottom());

    for (size_t i = 0; i < bars_.size(); ++i) {
        const auto& [day, count] = bars_[i];
        const double centre = area.left() + slot * (double(i) + 0.5);
        // Heights are relative to the largest count: with a largest of 8, a count of 2 takes a
        // quarter of the area. A zero day draws no bar but still gets its "0" just above the axis.
        const double h = double(area.height()) * double(count) / double(top);
        const QRectF bar(centre - bar_w / 2, area.bottom() - h, bar_w, h);
        if (count > 0) {
            QPainterPath path;
            path.addRoundedRect(bar, 3, 3);
            painter.fillPath(path, ACCENT);
        }
        painter.setPen(TEXT);
        const QString value = QString::number(count);
        painter.drawText(QRectF(centre - slot / 2, bar.top() - text_h - 2, slot, text_h), Qt::AlignCenter, value);
        // Narrow slots show every other day so the labels never overlap.
        const QString label = day.toString(QStringLiteral("dd/MM"));
        if (metrics.horizontalAdvance(label) + 4 <= slot || i % 2 == 0) {
            painter.drawText(QRectF(centre - slot, area.bottom() + 4, slot * 2, text_h), Qt::AlignHCenter | Qt::AlignTop,
                             label);
        }
    }
}

}  // namespace orsanel
