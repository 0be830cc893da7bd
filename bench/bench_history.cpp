// The cost of the usage history on a year of readings taken every 150 seconds (about 210,000
// rows): what one reading adds to a refresh, `meterling --history --days 7`, and opening the
// history window. `bench_history --make-year PATH` only writes such a year to PATH.

#include "platform/linux/SqliteHistory.h"
#include "platform/widgets/HistoryWindow.h"
#include "usage/HistoryFormat.h"
#include "usage/Pace.h"

#include <QApplication>
#include <QFileInfo>
#include <QPixmap>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace meterling;

namespace {

constexpr double every = 150, day = 86400;
const double now = std::floor(static_cast<double>(QDateTime::currentSecsSinceEpoch()));

class QuietLog : public Log {
public:
    void write(LogLevel, const QString& message) override {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
};
QuietLog quiet;
QString yearPath;

Usage usageAt(double t) {
    const double session = std::fmod(t, 5 * 3600) / (5 * 3600) * 80;
    const double week = std::fmod(t, 7 * day) / (7 * day) * 90;
    const double sessionReset = (std::floor(t / (5 * 3600)) + 1) * 5 * 3600;
    const double weekReset = (std::floor(t / (7 * day)) + 1) * 7 * day;
    return Usage{Limit{std::llround(session), Date{sessionReset}},
                 Limit{std::llround(week), Date{weekReset}}, Limit{3, Date{weekReset}}};
}

void makeYear(const QString& path) {
    SqliteHistory history(path, quiet);
    for (double t = now - 365 * day; t <= now; t += every)
        history.record(Date{t}, usageAt(t), QString());
}

// One refresh's share: store the reading, read the last week back and work out the forecast,
// as the controller and --print do.
void BM_RecordAndForecast(benchmark::State& state) {
    SqliteHistory history(yearPath, quiet);
    double t = now;
    for (auto _ : state) {
        t += 0.001;
        const Usage usage = usageAt(now);
        history.record(Date{t}, usage, QString());
        benchmark::DoNotOptimize(
            forecast(history.readings(Date{t - paceLookbackSeconds}, Date{t}, QString()),
                     readingOf(Date{t}, usage)));
    }
}
BENCHMARK(BM_RecordAndForecast)->Unit(benchmark::kMillisecond);

void BM_RecordOnly(benchmark::State& state) {
    SqliteHistory history(yearPath, quiet);
    double t = now;
    for (auto _ : state) {
        t += 0.001;
        history.record(Date{t}, usageAt(now), QString());
    }
}
BENCHMARK(BM_RecordOnly)->Unit(benchmark::kMillisecond);

// `meterling --history --days 7` less the process start: open, read a week, write the text.
void BM_HistoryCommand(benchmark::State& state) {
    const auto format = state.range(0) ? HistoryFormat::json : HistoryFormat::csv;
    for (auto _ : state) {
        SqliteHistory history(yearPath, quiet, SqliteDatabase::Mode::readOnly);
        HistoryWriter writer(format);
        QByteArray out = writer.begin();
        history.forEachReading(
            Date{now - 7 * 86400.0}, Date{1e14}, std::nullopt,
            [&](const QString&, const Reading& reading) { out += writer.add(reading, QString()); });
        out += writer.end();
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_HistoryCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Opening the chart: a fresh connection reads 14 days (on the worker thread), then both charts
// are worked out and the window drawn once.
void BM_OpenChart(benchmark::State& state) {
    for (auto _ : state) {
        HistoryWindow window([] { return std::make_unique<SqliteHistory>(yearPath, quiet); },
                             [] { return Date{now}; }, [] { return HistoryAccounts{}; });
        window.reload();
        QEventLoop loop;
        QObject::connect(&window, &HistoryWindow::loaded, &loop, &QEventLoop::quit);
        loop.exec();
        QPixmap pixmap(window.size());
        window.render(&pixmap);
        benchmark::DoNotOptimize(pixmap);
    }
}
BENCHMARK(BM_OpenChart)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--make-year") == 0) {
        makeYear(QString::fromLocal8Bit(argv[2]));
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    yearPath = dir.filePath(QStringLiteral("history.sqlite"));
    makeYear(yearPath);
    {
        SqliteHistory history(yearPath, quiet);
        const auto rows = history.readings(Date{0}, Date{now}, QString()).size();
        std::printf("year of readings: %zu rows, %.1f MiB (%s)\n", rows,
                    static_cast<double>(QFileInfo(yearPath).size()) / (1024.0 * 1024.0),
                    "history.sqlite, after its log was folded in");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
