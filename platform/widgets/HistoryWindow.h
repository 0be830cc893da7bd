#pragma once

#include "platform/Application.h"
#include "platform/History.h"
#include "usage/Chart.h"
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
