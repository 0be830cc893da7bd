/*
 * Turns a JSON behaviors object into bounded, sorted structs and writes such structs back as JSON.
 * Reading goes from the whole object to its two windows, then to the lists of each window, and
 * every list passes through one template that takes a small reader for a single entry. A reader
 * answers none for an entry it cannot use, so one bad entry costs only itself and never the window
 * around it. The names that differ between JSON forms arrive in a BehaviorsNames, while the writer
 * uses fixed names that must stay equal to meterlingBehaviorsNames for its output to be readable
 * again.
 */
#include "usage/BehaviorsJson.h"

#include "usage/PrintableText.h"

#include <QJsonArray>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

namespace meterling {

namespace {

// Up to here a double holds every whole number exactly, and JSON numbers are read and written as
// doubles.
constexpr double exactLimit = 9007199254740992.0; // 2^53

// `text` as any view may show it (printableText), one space between words, at most `bound`
// characters (user-perceived ones, so that a cut never splits one), the last of them "…" when it
// was cut.
QString displayText(const QString& text, qsizetype bound) {
    // Enough for any cut below: a character is a few code units at most. Reading on would only
    // cost time on a huge text.
    const qsizetype read = bound * 16;
    // Cleaning comes before counting, so characters that are removed or merged do not use up the
    // bound.
    const QString out = printableText(text.left(read)).simplified();
    bool cut = text.size() > read;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, out);
    qsizetype characters = 0;
    qsizetype kept = 0; // where the characters before the ellipsis end
    while (finder.toNextBoundary() >= 0) {
        // The ellipsis takes the last place, so a cut text keeps one character less than the
        // bound: with a bound of 64 and 65 characters, kept stops after the 63rd. A text of
        // exactly 64 is returned whole, because only a count above the bound sets cut.
        if (++characters == bound - 1)
            kept = finder.position();
    }
    if (characters > bound)
        cut = true;
    if (!cut || out.isEmpty())
        return out;
    // Trimming drops a space that the cut left in front of the ellipsis, so the result can be
    // shorter than the bound.
    return out.left(kept).trimmed() + u'\u2026';
}

std::optional<QString> textOf(const QJsonObject& object, const char* key, qsizetype bound) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return std::nullopt;
    QString text = displayText(value.toString(), bound);
    // The emptiness test follows the cleaning, so a text of nothing but spaces counts as missing
    // too.
    return text.isEmpty() ? std::nullopt : std::optional(std::move(text));
}

std::optional<double> shareOf(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    const double share = value.toDouble();
    // A share out of range is dropped and not clamped: 100.5 gives none, not 100.
    return share >= 0 && share <= 100 ? std::optional(share) : std::nullopt;
}

std::optional<std::int64_t> countOf(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    // The fraction goes before the range is tested, so 12.9 becomes 12 and -0.5 becomes 0, while
    // -1 is refused. The test has to stay ahead of the cast below, since converting a double that
    // the integer type cannot hold is undefined.
    const double count = std::trunc(value.toDouble());
    if (!(count >= 0 && count <= exactLimit))
        return std::nullopt;
    return static_cast<std::int64_t>(count);
}

// The entries `read` makes of the array `key` of `object`, up to the bound.
template <typename Entry, typename Read>
std::vector<Entry> listOf(const QJsonObject& object, const char* key, Read read) {
    std::vector<Entry> entries;
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isArray())
        return entries;
    for (const QJsonValue element : value.toArray()) {
        if (!element.isObject())
            continue;
        if (std::optional<Entry> entry = read(element.toObject()))
            entries.push_back(*std::move(entry));
        // Only accepted entries count towards the bound: with 25 elements of which the first 5 are
        // unusable, the other 20 are all kept. The loop stops before any sorting, so the order in
        // the JSON decides which entries stay.
        if (static_cast<qsizetype>(entries.size()) == behaviorsBounds::listEntries)
            break;
    }
    return entries;
}

// The comparison must stay strict, as the sort requires; with >= equal shares would each claim to
// come first. Stability keeps equal shares in the order they were read.
template <typename Entry> void largestFirst(std::vector<Entry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.percent > b.percent; });
}

std::vector<SourceShare> sourcesOf(const QJsonObject& window, const char* key,
                                   const BehaviorsNames& names) {
    std::vector<SourceShare> sources = listOf<SourceShare>(
        window, key, [&](const QJsonObject& entry) -> std::optional<SourceShare> {
            const std::optional<QString> name =
                textOf(entry, "name", behaviorsBounds::nameCharacters);
            const std::optional<double> share = shareOf(entry, names.share);
            // Both members are required, because an entry without a share could be neither ranked
            // nor shown as a part of the usage.
            if (!name || !share)
                return std::nullopt;
            return SourceShare{*name, *share};
        });
    largestFirst(sources);
    return sources;
}

// Any object makes a window, even an empty one: its counts are then none and its lists empty. Only
// a value of another kind, such as null, gives none.
std::optional<BehaviorsWindow> windowOf(const QJsonValue& value, const BehaviorsNames& names) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    BehaviorsWindow window;
    window.requestCount = countOf(object, names.requestCount);
    window.sessionCount = countOf(object, names.sessionCount);
    window.behaviors = listOf<BehaviorShare>(
        object, "behaviors", [&](const QJsonObject& entry) -> std::optional<BehaviorShare> {
            const std::optional<QString> key = textOf(entry, "key", behaviorsBounds::keyCharacters);
            const std::optional<double> share = shareOf(entry, names.share);
            if (!key || !share)
                return std::nullopt;
            return BehaviorShare{*key, *share, countOf(entry, "count")};
        });
    largestFirst(window.behaviors);
    // Not sorted, unlike the other lists: a share may be absent here, so the order of the JSON is
    // kept. Only the title is required; a missing key or detail becomes an empty text.
    window.recommendations = listOf<Recommendation>(
        object, "recommendations", [&](const QJsonObject& entry) -> std::optional<Recommendation> {
            const std::optional<QString> title =
                textOf(entry, "title", behaviorsBounds::titleCharacters);
            if (!title)
                return std::nullopt;
            return Recommendation{
                textOf(entry, "key", behaviorsBounds::keyCharacters).value_or(QString()),
                shareOf(entry, names.share), *title,
                textOf(entry, "detail", behaviorsBounds::detailCharacters).value_or(QString())};
        });
    window.agents = sourcesOf(object, "agents", names);
    window.skills = sourcesOf(object, "skills", names);
    window.plugins = sourcesOf(object, "plugins", names);
    window.mcpServers = sourcesOf(object, names.mcpServers, names);
    return window;
}

// An unknown count is written as null, which countOf takes as missing because it is not a number.
// Counts that came through countOf are at most 2^53, so the cast loses nothing.
QJsonValue optionalCount(std::optional<std::int64_t> count) {
    return count ? QJsonValue(static_cast<double>(*count)) : QJsonValue(QJsonValue::Null);
}

QJsonArray sourcesJson(const std::vector<SourceShare>& sources) {
    QJsonArray array;
    for (const SourceShare& source : sources)
        array.append(QJsonObject{{QStringLiteral("name"), source.name},
                                 {QStringLiteral("percent"), source.percent}});
    return array;
}

// Null stands for a missing window and reads back as one, whereas a window with nothing in it is
// written as an object and stays present.
QJsonValue windowJson(const std::optional<BehaviorsWindow>& window) {
    if (!window)
        return QJsonValue::Null;
    QJsonArray behaviors;
    // The "name" member is for readers of the JSON alone; windowOf takes only the key, from which
    // the words can be made again.
    for (const BehaviorShare& share : window->behaviors)
        behaviors.append(QJsonObject{{QStringLiteral("key"), share.key},
                                     {QStringLiteral("name"), behaviorWords(share.key)},
                                     {QStringLiteral("percent"), share.percent},
                                     {QStringLiteral("count"), optionalCount(share.count)}});
    QJsonArray recommendations;
    for (const Recommendation& one : window->recommendations)
        recommendations.append(QJsonObject{
            {QStringLiteral("key"), one.key},
            {QStringLiteral("percent"),
             one.percent ? QJsonValue(*one.percent) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("title"), one.title},
            {QStringLiteral("detail"), one.detail},
        });
    return QJsonObject{
        {QStringLiteral("requestCount"), optionalCount(window->requestCount)},
        {QStringLiteral("sessionCount"), optionalCount(window->sessionCount)},
        {QStringLiteral("behaviors"), behaviors},
        {QStringLiteral("recommendations"), recommendations},
        {QStringLiteral("agents"), sourcesJson(window->agents)},
        {QStringLiteral("skills"), sourcesJson(window->skills)},
        {QStringLiteral("plugins"), sourcesJson(window->plugins)},
        {QStringLiteral("mcpServers"), sourcesJson(window->mcpServers)},
    };
}

} // namespace

std::optional<Behaviors> behaviorsFromJson(const QJsonValue& value, const BehaviorsNames& names) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    Behaviors behaviors{windowOf(object.value(QLatin1String("day")), names),
                        windowOf(object.value(QLatin1String("week")), names)};
    // One readable window is enough; the other then stays none.
    if (!behaviors.day && !behaviors.week)
        return std::nullopt;
    return behaviors;
}

QJsonObject behaviorsJson(const Behaviors& behaviors) {
    return QJsonObject{{QStringLiteral("day"), windowJson(behaviors.day)},
                       {QStringLiteral("week"), windowJson(behaviors.week)}};
}

} // namespace meterling
