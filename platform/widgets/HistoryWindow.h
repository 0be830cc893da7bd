#pragma once

#include "platform/Application.h"
#include "platform/History.h"
#include "platform/StoreWatch.h"
#include "platform/widgets/BehaviorsView.h"
#include "usage/Account.h"
#include "usage/Chart.h"
#include "usage/Pace.h"

#include <QFutureWatcher>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;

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

/// The accounts whose history the window offers.
struct HistoryAccounts {
    /// The accounts followed, in order; none stands for the default account alone. Each is
    /// shown under its name and read under the name its readings are stored under.
    std::vector<Account> accounts;
    /// The name of the one to show when the window comes to the front: the one the bar text
    /// shows.
    QString shown;
};

/// The "Usage History" window: one account's session over the last 24 hours and week over the
/// last 14 days, and what uses its limits (BehaviorsView). Each time it is brought to the front
/// it asks `accounts` which accounts there are (a choice of them is shown where there are
/// several) and shows the one the bar text shows, and reads the history again on a worker
/// thread, through a connection of its own made by `open` (and the report of what uses the
/// limits through the reader set), and shows the result when it arrives: the UI never waits for
/// the database.
class HistoryWindow : public QWidget, public Window {
    Q_OBJECT
public:
    /// `open` makes a history connection (called on the worker thread); `now` tells the time;
    /// `accounts` tells the accounts (called on the main thread).
    HistoryWindow(std::function<std::unique_ptr<History>()> open, std::function<Date()> now,
                  std::function<HistoryAccounts()> accounts, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    /// Places the window in the middle of the primary screen's available area.
    void center() override;
    /// Shows the window in front with the accounts as they are now, and starts reading the
    /// history afresh. A window that was hidden shows the account the bar text shows; one still
    /// open keeps the account chosen in it, while it is offered.
    void makeKeyAndOrderFront() override;
    /// Starts reading the shown account's history; the charts follow when it is read.
    void reload();
    /// Whether a read is under way.
    bool loading() const;
    /// The account whose readings the charts show or are about to show (empty: the default).
    QString account() const;
    /// Shows the readings of `account`, one of those offered, as choosing it in the window does.
    void showAccount(const QString& account);
    /// Where the report of what uses the limits is read from (on a worker thread); without one
    /// that part shows no report.
    void setBehaviorsReader(BehaviorsReader reader);
    /// From now on, while the window is shown, each change of the store `watch` hears of reads
    /// the report of what uses the limits again (a scan asked for as the window opened shows
    /// when it comes).
    void followStore(std::unique_ptr<StoreWatch> watch);
    /// The part that shows what uses the limits.
    BehaviorsView& behaviors() { return *behaviors_; }

signals:
    /// The charts show the readings of the last reload.
    void loaded();

private:
    void offer(const HistoryAccounts& accounts, bool followBar);
    void arrived();
    void display(const std::vector<Reading>& readings, Date now);
    void reloadBehaviors();

    std::function<std::unique_ptr<History>()> open_;
    std::function<Date()> now_;
    std::function<HistoryAccounts()> accounts_;
    QWidget* choice_;
    QComboBox* accountBox_;
    BurnUpChart* session_;
    BurnUpChart* week_;
    BehaviorsView* behaviors_;
    std::unique_ptr<StoreWatch> store_;
    QFutureWatcher<std::vector<Reading>> watcher_;
    std::vector<Account> offered_{Account{}};
    QStringList names_{QString()};
    QString account_;
    QString loadingAccount_;
    Date loadingAt_;
};

} // namespace meterling
