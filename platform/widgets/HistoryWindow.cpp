/*
 * Draws an account's session and week usage as two burn-up charts and runs the window that holds
 * them. Bringing the window to the front settles which account is shown and starts one read of 14
 * days on a worker thread. When that read ends, its result is either shown in both charts or, if
 * the account was switched meanwhile, dropped and read again. The account shown, the account being
 * read and the time of the read are kept on the UI thread, and the worker gets copies. The charts
 * do no reading: they map the points they were last given to pixels.
 */
#include "platform/widgets/HistoryWindow.h"

#include "usage/Readout.h"

#include <QComboBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace meterling {

namespace {

// In seconds, the unit of Date::secondsSince1970, so it serves both for shifting a date and as the
// span given to burnUp.
constexpr double day = 86400.0;
constexpr int hoverReach = 12; // pixels

const QString separator = readoutSeparator();

QColor seriesColor(LimitKind kind) {
    return kind == LimitKind::session ? QColor(0x2f, 0x6f, 0xd6) : QColor(0xd9, 0x73, 0x1a);
}

} // namespace

BurnUpChart::BurnUpChart(LimitKind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    // Without tracking Qt sends move events only while a button is held, and plain hovering would
    // show nothing.
    setMouseTracking(true);
    setMinimumSize(560, 220);
}

// The scale is worked out after the chart is stored, because scaleTop reads chart_. The hovered
// point is a copy from the former chart, so it is dropped rather than drawn on the new scale.
void BurnUpChart::setChart(std::optional<BurnUp> chart, bool loading) {
    chart_ = std::move(chart);
    top_ = scaleTop();
    loading_ = loading;
    hovered_.reset();
    update();
}

// The margins leave room for the percent labels (left), the title (top) and the time labels
// (bottom). At the minimum size of 560 by 220 the plot runs from (48, 40) to (540, 190).
QRectF BurnUpChart::plotArea() const {
    return QRectF(QPointF(48, 40), QPointF(width() - 20, height() - 30));
}

// The value setChart stored, so that placing a point does not scan all the runs again. It is at
// least 100, which lets place divide by it.
double BurnUpChart::top() const {
    return top_;
}

double BurnUpChart::scaleTop() const {
    // Starting at 100 keeps the full mark on the chart however low the readings are. A highest
    // reading of 130 gives 130 / 25 = 5.2, rounded up to 6, so a top of 150; 1000 is held at 400.
    std::int64_t highest = 100;
    if (chart_) {
        for (const auto& run : chart_->runs) {
            for (const ChartPoint& point : run)
                highest = std::max(highest, point.percent);
        }
    }
    // Past 100 the scale grows in steps of 25, up to a point where the shape still reads.
    return std::min(400.0, std::ceil(static_cast<double>(highest) / 25.0) * 25.0);
}

// Needs chart_ to be set; callers check that first. The length is at least one second, so equal
// ends do not divide by zero. Percent is clamped to the scale but time is not, so a date outside
// the chart lands outside the plot and is left to the clip in paintEvent. With a top of 100 and a
// plot 150 pixels high, 50 percent lies 75 pixels above the bottom.
QPointF BurnUpChart::place(Date at, double percent) const {
    const QRectF area = plotArea();
    const double length = std::max(1.0, chart_->to - chart_->from);
    const double x = area.left() + area.width() * ((at - chart_->from) / length);
    const double y = area.bottom() - area.height() * (std::clamp(percent, -5.0, top()) / top());
    return {x, y};
}

// Only the horizontal distance counts, so the pointer may be at any height over the plot.
std::optional<ChartPoint> BurnUpChart::pointNear(int x) const {
    if (!chart_)
        return std::nullopt;
    std::optional<ChartPoint> best;
    double bestDistance = hoverReach;
    for (const auto& run : chart_->runs) {
        for (const ChartPoint& point : run) {
            const double distance =
                std::abs(place(point.at, static_cast<double>(point.percent)).x() - x);
            // The comparison includes equality: a point exactly 12 pixels away still counts, and
            // of several equally near the last one visited wins.
            if (distance <= bestDistance) {
                bestDistance = distance;
                best = point;
            }
        }
    }
    return best;
}

void BurnUpChart::mouseMoveEvent(QMouseEvent* event) {
    const std::optional<ChartPoint> near = pointNear(qRound(event->position().x()));
    // Points are told apart by their time, so moving the pointer within reach of the same point
    // does not repaint the chart.
    const bool changed =
        near.has_value() != hovered_.has_value() || (near && !(near->at == hovered_->at));
    hovered_ = near;
    if (changed)
        update();
}

void BurnUpChart::leaveEvent(QEvent*) {
    if (hovered_) {
        hovered_.reset();
        update();
    }
}

void BurnUpChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette colors = palette();
    const QColor text = colors.color(QPalette::WindowText);
    QColor faint = text;
    faint.setAlphaF(0.18f);
    QColor muted = text;
    muted.setAlphaF(0.6f);
    const QColor series = seriesColor(kind_);
    const QLocale locale;

    // Title, left, and the latest figure with its forecast, right.
    QFont titleFont = font();
    titleFont.setBold(true);
    painter.setFont(titleFont);
    painter.setPen(text);
    const QString title = kind_ == LimitKind::session
                              ? QStringLiteral("Session \u2014 last 24 hours")
                              : QStringLiteral("Week \u2014 last 14 days");
    painter.drawText(QRectF(12, 8, width() - 24, 24), Qt::AlignLeft | Qt::AlignVCenter, title);
    painter.setFont(font());

    const QRectF area = plotArea();
    // all_of is true for an empty list, so a chart without runs also counts as empty. That is why
    // runs.back() below can be used once empty is false.
    const bool empty = !chart_ || std::all_of(chart_->runs.begin(), chart_->runs.end(),
                                              [](const auto& run) { return run.empty(); });
    // The newest run may be empty while older ones hold points; then there is no present figure to
    // show, though the chart is still drawn.
    if (!empty && !chart_->runs.back().empty()) {
        const ChartPoint& last = chart_->runs.back().back();
        QString summary = QString::number(last.percent) + QStringLiteral("% now");
        if (chart_->pace && chart_->pace->fullBeforeReset())
            summary += separator + fullAtText(chart_->pace->fullAt, kind_, locale);
        painter.setPen(muted);
        painter.drawText(QRectF(12, 8, width() - 32, 24), Qt::AlignRight | Qt::AlignVCenter,
                         summary);
    }

    if (empty) {
        painter.setPen(muted);
        const QString message = loading_ ? QStringLiteral("Reading the history\u2026")
                                : chart_ ? (kind_ == LimitKind::session
                                                ? QStringLiteral("No readings in the last 24 hours")
                                                : QStringLiteral("No readings in the last 14 days"))
                                         : QStringLiteral("No readings yet");
        QString detail;
        if (!loading_)
            detail = QStringLiteral("\nMeterling keeps a reading each time it refreshes; the "
                                    "chart fills in as they come.");
        // Without data there is no scale to show: only the message, framed.
        painter.setPen(QPen(faint, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(area, 6, 6);
        QFont headline = font();
        headline.setPointSizeF(headline.pointSizeF() * 1.2);
        painter.setFont(headline);
        painter.setPen(text);
        // The message sits at the bottom of the upper half and the detail at the top of the lower
        // half; both rectangles meet 4 pixels below the middle, so the texts stay together at any
        // height.
        painter.drawText(area.adjusted(16, 0, -16, -area.height() / 2 + 4),
                         Qt::AlignHCenter | Qt::AlignBottom, message);
        painter.setFont(font());
        painter.setPen(muted);
        painter.drawText(area.adjusted(16, area.height() / 2 + 4, -16, 0),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, detail.trimmed());
        // From here on chart_ is set and at least one run has a point; the drawing below
        // dereferences chart_ without asking again.
        return;
    }

    // The percent grid.
    painter.setPen(QPen(faint, 1));
    const double highest = chart_ ? top() : 100.0;
    // The half percent of slack keeps the topmost line despite floating-point comparison. A top of
    // 150 gives seven lines, 0 to 150.
    for (double percent = 0; percent <= highest + 0.5; percent += 25) {
        const double y = area.bottom() - area.height() * (percent / highest);
        painter.setPen(
            QPen(percent == 100 ? muted : faint, 1, percent == 100 ? Qt::DashLine : Qt::SolidLine));
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        painter.setPen(muted);
        painter.drawText(QRectF(0, y - 9, area.left() - 6, 18), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(percent) + u'%');
    }

    // Time labels along the bottom: every three hours, or every second midnight.
    for (const AxisTick& tick : timeAxis(*chart_, kind_, locale)) {
        const double x = place(tick.at, 0).x();
        painter.setPen(QPen(faint, 1));
        painter.drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() + 4));
        painter.setPen(muted);
        painter.drawText(QRectF(x - 40, area.bottom() + 6, 80, 18), Qt::AlignCenter, tick.label);
    }

    painter.save();
    // Keeps runs, resets and the pace from being drawn over the labels around the plot. The extra
    // pixel on each side spares lines that lie right on its edge.
    painter.setClipRect(area.adjusted(-1, -1, 1, 1));
    // Resets: dotted lines where a window ended.
    QColor resetColor = text;
    resetColor.setAlphaF(0.45f);
    for (const Date reset : chart_->resets) {
        const double x = place(reset, 0).x();
        painter.setPen(QPen(resetColor, 1, Qt::DotLine));
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
    // Each window's run: a filled area under a line.
    QColor fill = series;
    fill.setAlphaF(0.16f);
    for (const auto& run : chart_->runs) {
        if (run.empty())
            continue;
        // Of the points that fall on one pixel column only the latest is drawn: a fortnight
        // holds thousands of readings for a few hundred columns.
        QPolygonF line;
        for (const ChartPoint& point : run) {
            const QPointF placed = place(point.at, static_cast<double>(point.percent));
            // The comparison is with the point before the last, so the last one is replaced until
            // it is a full pixel away. For x of 10.0, 10.3, 10.6 and 11.2, 10.6 replaces 10.3 and
            // 11.2 is added, leaving 10.0, 10.6 and 11.2. The first and the latest point of a run
            // are kept in any case.
            if (line.size() > 1 && placed.x() - line[line.size() - 2].x() < 1.0)
                line.back() = placed;
            else
                line << placed;
        }
        QPolygonF areaShape = line;
        // Two corners on the baseline, right then left, close the outline under the line. They go
        // into a copy, so the line itself is stroked without them.
        areaShape << QPointF(line.back().x(), area.bottom())
                  << QPointF(line.front().x(), area.bottom());
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawPolygon(areaShape);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(series, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // A polyline needs two points to show anything, so a run with a single reading is drawn as
        // a dot.
        if (line.size() == 1)
            painter.drawEllipse(line.front(), 2, 2);
        else
            painter.drawPolyline(line);
    }
    // The pace: dashed from the last reading to the reset, or to where it leaves the chart.
    if (chart_->pace) {
        const Pace& p = *chart_->pace;
        const double last = static_cast<double>(p.lastPercent);
        double end = std::min(p.resetsAt.secondsSince1970, chart_->to.secondsSince1970);
        // Shortens the line to where it meets the top, since place would otherwise clamp its end
        // and change the slope. From 80 percent at 0.01 percent a second with a top of 100, the
        // line ends (100 - 80) / 0.01 = 2000 seconds after the last reading.
        if (last + p.percentPerSecond * (end - p.lastAt.secondsSince1970) > top())
            end = p.lastAt.secondsSince1970 + (top() - last) / p.percentPerSecond;
        painter.setPen(QPen(series, 1.6, Qt::DashLine));
        painter.drawLine(
            place(p.lastAt, last),
            place(Date{end}, last + p.percentPerSecond * (end - p.lastAt.secondsSince1970)));
        // The dot marks where the forecast reaches 100 percent, and is left out when that moment
        // lies beyond the chart's right end.
        if (p.fullBeforeReset() && p.fullAt.secondsSince1970 <= chart_->to.secondsSince1970) {
            const QPointF full = place(p.fullAt, 100);
            painter.setBrush(series);
            painter.drawEllipse(full, 3.5, 3.5);
            painter.setBrush(Qt::NoBrush);
        }
    }
    // Ends the clip before the hover label is drawn, which may reach past the plot.
    painter.restore();

    // The hovered point: a ring and a label with its time and value.
    if (hovered_) {
        const QPointF at = place(hovered_->at, static_cast<double>(hovered_->percent));
        painter.setPen(QPen(faint, 1));
        painter.drawLine(QPointF(at.x(), area.top()), QPointF(at.x(), area.bottom()));
        painter.setPen(QPen(series, 2));
        painter.setBrush(colors.color(QPalette::Base));
        painter.drawEllipse(at, 4.5, 4.5);
        const QString label = pointLabel(*hovered_, kind_, locale);
        const QRectF box = painter.fontMetrics().boundingRect(label).adjusted(-6, -3, 6, 3);
        // boundingRect measures from the text's baseline, so its left and top are not zero; taking
        // them off puts the box's corner 10 pixels right of the point and 28 above it.
        QRectF placed = box.translated(at.x() + 10 - box.left(), at.y() - 28 - box.top());
        if (placed.right() > area.right())
            placed.moveRight(at.x() - 10);
        // A point on the plot's top edge at y = 40 would put the box at 12, over the title, so it
        // goes below the point, to 50.
        if (placed.top() < area.top())
            placed.moveTop(at.y() + 10);
        painter.setPen(QPen(faint, 1));
        painter.setBrush(colors.color(QPalette::ToolTipBase));
        painter.drawRoundedRect(placed, 4, 4);
        painter.setPen(colors.color(QPalette::ToolTipText));
        painter.drawText(placed, Qt::AlignCenter, label);
    }
}

// The behaviors view gets now_, not the parameter, which has been moved from by then; this relies
// on now_ being declared before behaviors_. Likewise choice_ must come before accountBox_, its
// child.
HistoryWindow::HistoryWindow(std::function<std::unique_ptr<History>()> open,
                             std::function<Date()> now, std::function<HistoryAccounts()> accounts,
                             QWidget* parent)
    : QWidget(parent), open_(std::move(open)), now_(std::move(now)), accounts_(std::move(accounts)),
      choice_(new QWidget(this)), accountBox_(new QComboBox(choice_)),
      session_(new BurnUpChart(LimitKind::session, this)),
      week_(new BurnUpChart(LimitKind::week, this)), behaviors_(new BehaviorsView(now_, this)) {
    setWindowTitle(QStringLiteral("Usage History"));
    auto* choiceRow = new QHBoxLayout(choice_);
    choiceRow->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("Account:"), choice_);
    label->setBuddy(accountBox_);
    choiceRow->addWidget(label);
    choiceRow->addWidget(accountBox_);
    choiceRow->addStretch();
    choice_->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    layout->addWidget(choice_);
    layout->addWidget(session_);
    layout->addWidget(week_);
    layout->addWidget(behaviors_, 1);
    resize(760, 780);
    // Both charts start as loading, so they say that the history is being read rather than that
    // there is none.
    session_->setChart(std::nullopt, true);
    week_->setChart(std::nullopt, true);
    connect(&watcher_, &QFutureWatcher<std::vector<Reading>>::finished, this,
            &HistoryWindow::arrived);
    // Qt emits activated only when the user picks an entry, so the setCurrentIndex calls in offer
    // and showAccount do not come back here.
    connect(accountBox_, &QComboBox::activated, this,
            [this](int index) { showAccount(names_.value(index)); });
}

HistoryWindow::~HistoryWindow() {
    // The read holds no reference to the window; it only has to end before the process does.
    watcher_.waitForFinished();
}

void HistoryWindow::center() {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void HistoryWindow::makeKeyAndOrderFront() {
    // Comes before reload, which reads for the account settled here, and before show, because
    // isVisible must still tell whether the window was hidden.
    offer(accounts_ ? accounts_() : HistoryAccounts{}, !isVisible());
    reload();
    // Clears only the minimized flag; a maximized window stays maximized.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    QWidget::show();
    raise();
    activateWindow();
}

// Keeps a rule that reload and reloadBehaviors rely on when they index offered_ unchecked: names_
// is never empty, runs parallel to offered_ and contains account_. If "b" was chosen and the
// window is still open, "b" stays while it is offered; otherwise the account named by shown is
// taken, or the first one if that is not offered.
void HistoryWindow::offer(const HistoryAccounts& accounts, bool followBar) {
    offered_ = accounts.accounts.empty() ? std::vector<Account>{Account{}} : accounts.accounts;
    names_.clear();
    for (const Account& one : offered_)
        names_ << one.name;
    if (followBar || !names_.contains(account_))
        account_ = names_.contains(accounts.shown) ? accounts.shown : names_.constFirst();
    accountBox_->clear();
    for (const QString& name : std::as_const(names_))
        accountBox_->addItem(name.isEmpty() ? QStringLiteral("Default account") : name);
    accountBox_->setCurrentIndex(static_cast<int>(names_.indexOf(account_)));
    choice_->setVisible(names_.size() > 1);
}

QString HistoryWindow::account() const {
    return account_;
}

// An unknown name is ignored, which keeps account_ among the names offered.
void HistoryWindow::showAccount(const QString& account) {
    if (!names_.contains(account) || account == account_)
        return;
    account_ = account;
    accountBox_->setCurrentIndex(static_cast<int>(names_.indexOf(account_)));
    // The charts are emptied at once, so one account's readings do not stand under another's name
    // while the new read runs.
    session_->setChart(std::nullopt, true);
    week_->setChart(std::nullopt, true);
    reload();
}

// Covers the readings only; the behaviors view has a loading state of its own.
bool HistoryWindow::loading() const {
    return watcher_.isRunning();
}

void HistoryWindow::reloadBehaviors() {
    // An account kept nowhere has no report.
    if (const std::optional<QString> stored =
            offered_[static_cast<std::size_t>(names_.indexOf(account_))].storedName())
        behaviors_->reload(*stored);
    else
        behaviors_->display(std::nullopt);
}

void HistoryWindow::setBehaviorsReader(BehaviorsReader reader) {
    behaviors_->setReader(std::move(reader));
}

// The watch must not be null. The window owns it, and a second call replaces the first watch.
// Changes heard while the window is hidden are skipped, as bringing it to the front reads the
// report anyway. The charts' readings are not read again here.
void HistoryWindow::followStore(std::unique_ptr<StoreWatch> watch) {
    store_ = std::move(watch);
    store_->follow([this] {
        if (isVisible())
            reloadBehaviors();
    });
}

void HistoryWindow::reload() {
    // A read under way is followed by one for the account shown then (see arrived).
    reloadBehaviors();
    // The report above is asked for even when the readings are still being read. A second call for
    // the same account starts no further read of the readings.
    if (watcher_.isRunning())
        return;
    // Kept for arrived, which compares the account and draws the charts up to the same moment the
    // query ended at.
    loadingAt_ = now_();
    loadingAccount_ = account_;
    const Date to = loadingAt_;
    // One read of 14 days serves both charts, since the session's 24 hours lie within it.
    const Date from{to.secondsSince1970 - 14 * day};
    // The account shown is always one of those offered (the default one before the first).
    const std::optional<QString> stored =
        offered_[static_cast<std::size_t>(names_.indexOf(account_))].storedName();
    // The task captures copies and not the window, so it touches no widget or member. The
    // connection is opened, used and closed on the worker thread.
    watcher_.setFuture(QtConcurrent::run([open = open_, from, to, stored] {
        // This tests whether there is a stored name, not whether it is empty: an empty name is
        // still read. With no name, no opener or no connection the result is an empty list.
        const std::unique_ptr<History> history = stored && open ? open() : nullptr;
        return history ? history->readings(from, to, *stored) : std::vector<Reading>{};
    }));
}

// Called on the UI thread when a read finishes. Switching from one account to another and back
// during the read leaves both names equal, so that result is shown.
void HistoryWindow::arrived() {
    // Another account was chosen while this one's readings were read: they are not shown.
    if (loadingAccount_ != account_) {
        reload();
        return;
    }
    display(watcher_.result(), loadingAt_);
}

// Without any reading the charts get none and say "No readings yet"; a chart whose runs are all
// empty names its period instead. The signal comes last, when both charts hold the new data.
void HistoryWindow::display(const std::vector<Reading>& readings, Date now) {
    session_->setChart(readings.empty()
                           ? std::nullopt
                           : std::optional(burnUp(readings, LimitKind::session, now, day)),
                       false);
    week_->setChart(readings.empty()
                        ? std::nullopt
                        : std::optional(burnUp(readings, LimitKind::week, now, 14 * day)),
                    false);
    emit loaded();
}

} // namespace meterling
