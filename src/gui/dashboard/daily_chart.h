#pragma once

#include <utility>
#include <vector>

#include <QDate>
#include <QWidget>

namespace orsanel {

// The creations of the last days as bars: the day under each bar, its count above it. Painted by
// hand, since a charting library would be a heavy (and GPL-only) dependency for a few bars.
class DailyChart : public QWidget {
    Q_OBJECT
public:
    explicit DailyChart(QWidget* parent = nullptr);

    // One bar per day from `first` to `last`; days absent from `counts` show 0.
    void set_counts(const QDate& first, const QDate& last, const std::vector<std::pair<QDate, int>>& counts);

    const std::vector<std::pair<QDate, int>>& bars() const { return bars_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<std::pair<QDate, int>> bars_;
};

}  // namespace orsanel
