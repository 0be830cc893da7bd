#pragma once

#include "platform/Application.h"
#include "platform/History.h"
#include "usage/Pace.h"

#include <QFutureWatcher>
#include <QLocale>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace meterling {

/// One point of a burn-up chart.
struct ChartPoint {
    Date at;
    std::int64_t percent = 0;
};

/// What one burn-up chart shows: the limit's readings from `from` to `to`, split into the runs
/// of one window each, the reset times that fall in the span, and the pace of the current window.
struct BurnUp {
    Date from;
    Date to;
    std::vector<std::vector<ChartPoint>> runs;
    std::vector<Date> resets;
    std::optional<Pace> pace;
};

/// The burn-up chart of `kind` over the `span` seconds before `now` from `readings` (oldest
/// first). The chart reaches on to the current window's reset when that is later than `now`,
/// but never more than one window's length (windowLength) past `now`: a reset time far off (a
/// "never" such as 9999-12-31) is clipped there, and so are the resets marked.
BurnUp burnUp(const std::vector<Reading>& readings, LimitKind kind, Date now, double span);

/// One mark of a chart's time axis.
struct AxisTick {
    Date at;
    QString label;
};

/// The time axis of `chart` from its start to its end: every third hour on the hour for the
/// session ("09:00", hours and minutes as timeOfDay shows them), every second local midnight
/// for the week ("Tue 15"). At most 16 marks, whatever the chart's length.
std::vector<AxisTick> timeAxis(const BurnUp& chart, LimitKind kind, const QLocale& locale);

/// The hover label of `point`: its local time through timeOfDay (with the weekday on the week's
/// chart) and its percent, e.g. "14:05 · 42%" or "Tue 14:05 · 40%".
QString pointLabel(const ChartPoint& point, LimitKind kind, const QLocale& locale);

/// One chart of the history window: a title, percent over time, resets as dotted lines, the
/// pace as a dashed line to the reset; hovering shows the nearest point's time and value.
class BurnUpChart : public QWidget {
    Q_OBJECT
public:
    BurnUpChart(LimitKind kind, QWidget* parent = nullptr);
    /// Shows `chart`; with none, the empty state.
    void setChart(std::optional<BurnUp> chart, bool loading);
    /// The point nearest to `x` (in widget coordinates) within a few pixels, if any.
    std::optional<ChartPoint> pointNear(int x) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRectF plotArea() const;
    QPointF place(Date at, double percent) const;
    double top() const;
    double scaleTop() const;

    LimitKind kind_;
    std::optional<BurnUp> chart_;
    double top_ = 100;
    bool loading_ = true;
    std::optional<ChartPoint> hovered_;
};

/// The "Usage History" window: the session over the last 24 hours and the week over the last
/// 14 days. Each time it is brought to the front it reads the history again on a worker thread,
/// through a connection of its own made by `open`, and shows the result when it arrives: the
/// UI never waits for the database.
class HistoryWindow : public QWidget, public Window {
    Q_OBJECT
public:
    /// `open` makes a history connection (called on the worker thread); `now` tells the time.
    HistoryWindow(std::function<std::unique_ptr<History>()> open, std::function<Date()> now,
                  QWidget* parent = nullptr);
    ~HistoryWindow() override;

    /// Places the window in the middle of the primary screen's available area.
    void center() override;
    /// Shows the window in front and starts reading the history afresh.
    void makeKeyAndOrderFront() override;
    /// Starts reading the history; the charts follow when it is read.
    void reload();
    /// Whether a read is under way.
    bool loading() const;

signals:
    /// The charts show the readings of the last reload.
    void loaded();

private:
    void display(const std::vector<Reading>& readings, Date now);

    std::function<std::unique_ptr<History>()> open_;
    std::function<Date()> now_;
    BurnUpChart* session_;
    BurnUpChart* week_;
    QFutureWatcher<std::vector<Reading>> watcher_;
    Date loadingAt_;
};

} // namespace meterling
