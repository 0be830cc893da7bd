#pragma once

#include "usage/Behaviors.h"

#include <QFutureWatcher>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QScrollArea;

namespace meterling {

/// Reads the newest report of what uses the limits of an account (its stored name; empty: the
/// default account's). Called on a worker thread.
using BehaviorsReader = std::function<std::optional<BehaviorsReport>(const QString& account)>;

/// One row of ShareBars: a label, a share of 0 to 100 and what follows the share ("402
/// requests"; may be empty).
struct ShareRow {
    QString label;
    double percent = 0;
    QString note;
};

/// Shares as horizontal bars on a scale of 0 to 100, one row each: the label, the bar, the
/// share in words ("31% · 402 requests").
class ShareBars : public QWidget {
    Q_OBJECT
public:
    explicit ShareBars(std::vector<ShareRow> rows, QWidget* parent = nullptr);
    /// The rows shown.
    const std::vector<ShareRow>& rows() const { return rows_; }
    /// A row's share and note as shown: "31% · 402 requests".
    static QString valueText(const ShareRow& row);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int rowHeight() const;

    std::vector<ShareRow> rows_;
};

/// The history window's part "What uses your limits": Claude Code's report for the last 24 hours
/// or the last 7 days (the choice above it): how many requests and sessions, when it was taken,
/// the behaviors and the named sources (agents, skills, plugins, MCP servers) as bars with their
/// shares, and the recommendations with their details. Every text from the report is shown as
/// plain text. The report is read on a worker thread; the UI never waits for it.
class BehaviorsView : public QWidget {
    Q_OBJECT
public:
    /// `now` tells the time; nothing is read until a reader is set.
    explicit BehaviorsView(std::function<Date()> now, QWidget* parent = nullptr);
    ~BehaviorsView() override;

    /// Where reports are read from.
    void setReader(BehaviorsReader reader);
    /// Reads the report of `account` afresh; the view follows when it is read.
    void reload(const QString& account);
    /// Shows `report` (none: the empty state).
    void display(const std::optional<BehaviorsReport>& report);
    /// Whether a read is under way.
    bool loading() const;
    /// Whether the last 7 days are shown (else the last 24 hours).
    bool showsWeek() const;
    /// Shows the last 7 days or the last 24 hours.
    void showWeek(bool week);
    /// The line under the title: the counts and when the report was taken, or why there is none.
    QString summary() const;

signals:
    /// The view shows the report of the last reload.
    void loaded();

private:
    void rebuild();

    std::function<Date()> now_;
    BehaviorsReader reader_;
    std::optional<BehaviorsReport> report_;
    bool read_ = false;
    QAbstractButton* day_;
    QAbstractButton* week_;
    QLabel* summary_;
    QScrollArea* scroll_;
    QFutureWatcher<std::optional<BehaviorsReport>> watcher_;
    QString pending_;
    bool again_ = false;
};

} // namespace meterling
