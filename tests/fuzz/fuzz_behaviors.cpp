// libFuzzer target: any output line of the tool goes through the reader of what uses the limits
// without a crash, a sanitizer report or a hang, and what it keeps holds to its bounds: shares
// from 0 to 100, largest first, short lists, short texts without control or bidirectional
// characters, and a stored form that reads back as it was.
#include "claude/Reply.h"
#include "usage/Behaviors.h"
#include "usage/BehaviorsJson.h"

#include <QByteArray>
#include <QTextBoundaryFinder>
#include <cstddef>
#include <cstdint>

namespace {

using namespace meterling;

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// Its own list, apart from the reader's: C0, C1, and the bidirectional formatting characters.
void checkText(const QString& text, qsizetype bound, bool mayBeEmpty) {
    check(mayBeEmpty || !text.isEmpty());
    qsizetype characters = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() >= 0)
        ++characters;
    check(characters <= bound);
    check(text == text.trimmed());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        check(u > 0x1F && !(u >= 0x7F && u <= 0x9F));
        check(u != 0x061C && u != 0x200E && u != 0x200F && !(u >= 0x202A && u <= 0x202E) &&
              !(u >= 0x2066 && u <= 0x2069));
    }
}

template <typename Entry> void checkList(const std::vector<Entry>& entries, bool sorted) {
    check(static_cast<qsizetype>(entries.size()) <= behaviorsBounds::listEntries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if constexpr (requires { entries[i].percent + 0.0; }) {
            check(entries[i].percent >= 0 && entries[i].percent <= 100);
            check(!sorted || i == 0 || entries[i - 1].percent >= entries[i].percent);
        }
    }
}

void checkWindow(const BehaviorsWindow& window) {
    checkList(window.behaviors, true);
    for (const BehaviorShare& share : window.behaviors) {
        checkText(share.key, behaviorsBounds::keyCharacters, false);
        check(!share.count || *share.count >= 0);
    }
    checkList(window.recommendations, false);
    for (const Recommendation& one : window.recommendations) {
        checkText(one.title, behaviorsBounds::titleCharacters, false);
        checkText(one.key, behaviorsBounds::keyCharacters, true);
        checkText(one.detail, behaviorsBounds::detailCharacters, true);
        check(!one.percent || (*one.percent >= 0 && *one.percent <= 100));
    }
    for (const auto* sources :
         {&window.agents, &window.skills, &window.plugins, &window.mcpServers}) {
        checkList(*sources, true);
        for (const SourceShare& source : *sources)
            checkText(source.name, behaviorsBounds::nameCharacters, false);
    }
    check(!window.requestCount || *window.requestCount >= 0);
    check(!window.sessionCount || *window.sessionCount >= 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray line(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)parseReply(line);
    const std::optional<BehaviorsAnswer> answer = parseBehaviorsReply(line);
    if (!answer || !answer->behaviors)
        return 0;
    const Behaviors& behaviors = *answer->behaviors;
    check(behaviors.day || behaviors.week);
    for (const auto* window : {&behaviors.day, &behaviors.week}) {
        if (*window)
            checkWindow(**window);
    }
    check(behaviorsFromJson(behaviorsJson(behaviors), meterlingBehaviorsNames) ==
          std::optional(behaviors));
    const Date now{1'750'000'000.0};
    const QStringList lines =
        withBehaviorsLines({QStringLiteral("Updated")}, BehaviorsReport{behaviors, now}, now,
                           BehaviorsLines::mostlyAndRecommendation);
    check(lines.size() <= 3 && lines.last() == QStringLiteral("Updated"));
    return 0;
}
