/*
 * Shows which behaviours and sources use the limits, for the last day or week. reload() reads a
 * report on a worker thread; when the read ends, the watcher's handler passes the result to
 * display(), which stores it and calls rebuild(). rebuild() makes the whole content anew from the
 * stored report and the chosen button, so switching between day and week reads nothing again. The
 * widgets and members are used on the view's own thread, and the worker gets copies.
 */
#include "platform/widgets/BehaviorsView.h"

#include "usage/Readout.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace meterling {

namespace {

constexpr int labelWidth = 190; // pixels
constexpr int valueWidth = 150;
constexpr int barGap = 8;
constexpr double dayLength = 86400;

const QString separator = readoutSeparator();

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Set before the text, so that report text with angle brackets is shown literally and not as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    return label;
}

QLabel* heading(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setWordWrap(false);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

QLabel* muted(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    QPalette colors = label->palette();
    // Fades the theme's own text colour, so the label suits light and dark themes alike.
    QColor faded = colors.color(QPalette::WindowText);
    faded.setAlphaF(0.65f);
    colors.setColor(QPalette::WindowText, faded);
    label->setPalette(colors);
    return label;
}

QString counted(std::int64_t count, const char* one, const char* many) {
    // The number is grouped by the locale: 1 gives "1 request", 0 gives "0 requests" and, in US
    // English, 1234 gives "1,234 requests".
    return QLocale().toString(static_cast<qlonglong>(count)) + u' ' +
           QString::fromLatin1(count == 1 ? one : many);
}

std::vector<ShareRow> sourceRows(const std::vector<SourceShare>& sources) {
    std::vector<ShareRow> rows;
    for (const SourceShare& source : sources)
        rows.push_back({source.name, source.percent, QString()});
    return rows;
}

} // namespace

ShareBars::ShareBars(std::vector<ShareRow> rows, QWidget* parent)
    : QWidget(parent), rows_(std::move(rows)) {
    // The height stays at the size hint, one rowHeight() for each row; only the bars gain from
    // extra width.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QStringList lines;
    // The rows are painted, not made of labels, so the accessible name is what gives a screen
    // reader their text, with labels whole that are cut short on screen.
    for (const ShareRow& row : rows_)
        lines << row.label + u' ' + valueText(row);
    setAccessibleName(lines.join(QStringLiteral("; ")));
}

QString ShareBars::valueText(const ShareRow& row) {
    return shareText(row.percent) + (row.note.isEmpty() ? QString() : separator + row.note);
}

int ShareBars::rowHeight() const {
    return fontMetrics().height() + 8;
}

QSize ShareBars::sizeHint() const {
    // 580 pixels wide, against a minimum of 420. With a font 17 pixels high a row takes 25, so
    // three rows take 75.
    return {labelWidth + valueWidth + 240, rowHeight() * static_cast<int>(rows_.size())};
}

QSize ShareBars::minimumSizeHint() const {
    return {labelWidth + valueWidth + 80, rowHeight() * static_cast<int>(rows_.size())};
}

void ShareBars::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette colors = palette();
    const QColor text = colors.color(QPalette::WindowText);
    QColor track = text;
    track.setAlphaF(0.10f);
    const QColor bar = colors.color(QPalette::Highlight);
    const int height = rowHeight();
    const double barLeft = labelWidth + barGap;
    // What the two text columns and the gaps leave over: at a width of 580 the bar starts at 198
    // and is 224 wide. The floor of 20 keeps the width positive in a very narrow view.
    const double barWidth = std::max(20.0, width() - barLeft - barGap - valueWidth);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const ShareRow& row = rows_[i];
        const QRectF line(0, static_cast<double>(i) * height, width(), height);
        painter.setPen(text);
        painter.drawText(QRectF(line.left(), line.top(), labelWidth, height),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(row.label, Qt::ElideRight, labelWidth));
        const QRectF whole(barLeft, line.top() + height * 0.25, barWidth, height * 0.5);
        // Text needs a pen and the bars must have no outline, so the pen is switched within each
        // row.
        painter.setPen(Qt::NoPen);
        painter.setBrush(track);
        painter.drawRoundedRect(whole, 3, 3);
        QRectF share = whole;
        // The clamp keeps the bar inside its track whatever the percentage, and 2 pixels remain
        // visible at 0%. On a track of 224, 45% fills 100.8.
        share.setWidth(std::max(2.0, whole.width() * std::clamp(row.percent, 0.0, 100.0) / 100));
        painter.setBrush(bar);
        painter.drawRoundedRect(share, 3, 3);
        painter.setPen(text);
        painter.drawText(QRectF(whole.right() + barGap, line.top(), valueWidth, height),
                         Qt::AlignLeft | Qt::AlignVCenter, valueText(row));
    }
}

BehaviorsView::BehaviorsView(std::function<Date()> now, QWidget* parent)
    : QWidget(parent), now_(std::move(now)), day_(new QPushButton(QStringLiteral("Day"), this)),
      week_(new QPushButton(QStringLiteral("Week"), this)), summary_(muted(QString(), this)),
      scroll_(new QScrollArea(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 0);
    auto* top = new QHBoxLayout;
    top->addWidget(heading(QStringLiteral("What uses your limits"), this));
    top->addStretch();
    // A button group is exclusive by default, so one of the two stays checked and showsWeek() need
    // ask only one.
    auto* choice = new QButtonGroup(this);
    for (QAbstractButton* button : {day_, week_}) {
        button->setCheckable(true);
        choice->addButton(button);
        top->addWidget(button);
    }
    day_->setToolTip(QStringLiteral("The last 24 hours"));
    week_->setToolTip(QStringLiteral("The last 7 days"));
    // Checked before the signal is connected, so this starts no rebuild; the constructor's last
    // line makes the first content.
    week_->setChecked(true);
    connect(choice, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool checked) {
        // A switch toggles both buttons, one off and one on; only the one switched on rebuilds.
        if (checked)
            rebuild();
    });
    layout->addLayout(top);
    layout->addWidget(summary_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll_, 1);
    setMinimumHeight(220);
    // The handler runs on the view's thread, where widgets may be touched, not on the worker.
    connect(&watcher_, &QFutureWatcher<std::optional<BehaviorsReport>>::finished, this, [this] {
        // Another account was asked for while this read ran: its report is not shown.
        if (std::exchange(again_, false)) {
            // The flag is already cleared and the watcher no longer running, so this starts a read
            // instead of queueing another.
            reload(pending_);
            return;
        }
        display(watcher_.result());
        emit loaded();
    });
    rebuild();
}

BehaviorsView::~BehaviorsView() {
    // The read holds no reference to the view; it only has to end before the process does.
    watcher_.waitForFinished();
}

void BehaviorsView::setReader(BehaviorsReader reader) {
    // A read under way keeps its own copy of the earlier reader; the new one serves from the next
    // reload().
    reader_ = std::move(reader);
}

void BehaviorsView::reload(const QString& account) {
    if (watcher_.isRunning()) {
        // This account's read follows the one under way.
        pending_ = account;
        // Only one account can wait: if B and then C are asked for while A is being read, C
        // replaces B.
        again_ = true;
        return;
    }
    // The task captures copies of the reader and the account, so it touches no member from the
    // worker thread. Without a reader the result is empty, which shows as "No report yet".
    watcher_.setFuture(QtConcurrent::run([read = reader_, account] {
        return read ? read(account) : std::optional<BehaviorsReport>();
    }));
}

bool BehaviorsView::loading() const {
    return watcher_.isRunning();
}

void BehaviorsView::display(const std::optional<BehaviorsReport>& report) {
    report_ = report;
    // Set even when the report is empty, which tells "read, but none there" from "not read yet".
    read_ = true;
    rebuild();
}

bool BehaviorsView::showsWeek() const {
    return week_->isChecked();
}

// Choosing the button that is checked already toggles nothing, so no rebuild follows.
void BehaviorsView::showWeek(bool week) {
    (week ? week_ : day_)->setChecked(true);
}

QString BehaviorsView::summary() const {
    return summary_->text();
}

void BehaviorsView::rebuild() {
    // Made without a parent and filled first; the scroll area takes ownership at the end, and the
    // labels and bars are deleted together with it.
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 4, 0, 8);
    layout->setSpacing(6);
    const bool week = showsWeek();
    // Two kinds of absence: a null pointer means there is no report, an empty optional that the
    // report has nothing for this period. Both are checked before the contents are used.
    const std::optional<BehaviorsWindow>* window =
        report_ ? &(week ? report_->behaviors.week : report_->behaviors.day) : nullptr;
    if (!read_) {
        summary_->setText(QStringLiteral("Reading the report\u2026"));
    } else if (!report_) {
        summary_->setText(QStringLiteral("No report yet"));
        layout->addWidget(muted(
            QStringLiteral("Claude Code tells what uses the limits of a claude.ai subscription "
                           "from its transcripts on this computer. Meterling asks it now and then "
                           "while it refreshes, and keeps what it said here."),
            content));
    } else {
        const Date now = now_();
        const QLocale locale;
        // Goes by age, not by calendar day: a report from 23:00 seen at 09:00 is 36,000 s old and
        // shows only its time, while one two days old shows the weekday too.
        const bool today = now - report_->at < dayLength;
        QStringList summary;
        if (*window) {
            // A count the report lacks is left out, not shown as 0.
            if ((*window)->requestCount)
                summary << counted(*(*window)->requestCount, "request", "requests");
            if ((*window)->sessionCount)
                summary << counted(*(*window)->sessionCount, "session", "sessions");
        }
        summary << QStringLiteral("taken ") +
                       timeOfDay(report_->at, locale,
                                 today ? ClockStyle::time : ClockStyle::weekdayAndTime);
        summary << QStringLiteral("approximate, this computer only");
        summary_->setText(summary.join(separator));
    }
    if (window && !*window) {
        layout->addWidget(muted(week
                                    ? QStringLiteral("Claude Code said nothing of the last 7 days.")
                                    : QStringLiteral("Claude Code said nothing of the last 24 "
                                                     "hours."),
                                content));
    } else if (window) {
        const BehaviorsWindow& shown = **window;
        // Tells at the end whether a section was added, so that a report with empty lists still
        // shows a line.
        bool any = false;
        if (!shown.behaviors.empty()) {
            any = true;
            layout->addWidget(heading(QStringLiteral("Behaviors"), content));
            std::vector<ShareRow> rows;
            for (const BehaviorShare& share : shown.behaviors)
                rows.push_back(
                    {behaviorWords(share.key), share.percent,
                     share.count ? counted(*share.count, "request", "requests") : QString()});
            layout->addWidget(new ShareBars(std::move(rows), content));
            layout->addWidget(
                muted(QStringLiteral("They overlap: the shares do not add up to 100%."), content));
        }
        // Points at the lists in report_, which does not change during the loop; the order here is
        // the order on screen.
        const std::pair<const char*, const std::vector<SourceShare>*> sources[] = {
            {"Agents", &shown.agents},
            {"Skills", &shown.skills},
            {"Plugins", &shown.plugins},
            {"MCP servers", &shown.mcpServers},
        };
        for (const auto& [title, list] : sources) {
            if (list->empty())
                continue;
            any = true;
            layout->addWidget(heading(QString::fromLatin1(title), content));
            // The bars own a copy of their rows, so a later repaint does not depend on report_.
            layout->addWidget(new ShareBars(sourceRows(*list), content));
        }
        if (!shown.recommendations.empty()) {
            any = true;
            layout->addWidget(heading(QStringLiteral("Recommendations"), content));
            for (const Recommendation& one : shown.recommendations) {
                QString title = one.title;
                if (one.percent)
                    title += separator + shareText(*one.percent);
                layout->addWidget(plainLabel(title, content));
                if (!one.detail.isEmpty())
                    layout->addWidget(muted(one.detail, content));
            }
        }
        if (!any)
            layout->addWidget(muted(QStringLiteral("Nothing stood out."), content));
    }
    // Takes up the spare height, so that a short report stays at the top instead of spreading out.
    layout->addStretch();
    // The old content goes with the scroll area's replacement.
    scroll_->setWidget(content);
}

} // namespace meterling
