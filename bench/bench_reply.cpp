#include "claude/Reply.h"

#include <QByteArray>
#include <benchmark/benchmark.h>

using namespace meterling;

namespace {

// A signed-in answer as the tool prints it: five-hour, seven-day and per-model limits.
const QByteArray answerLine = QByteArrayLiteral(
    R"({"type":"control_response","response":{"subtype":"success","request_id":"1","response":)"
    R"({"session":{"total_cost_usd":0,"total_api_duration_ms":0,"total_duration_ms":512,)"
    R"("total_lines_added":0,"total_lines_removed":0,"model_usage":{}},"subscription_type":"max",)"
    R"("rate_limits_available":true,"rate_limits":{"five_hour":{"utilization":42.7,)"
    R"("resets_at":"2025-06-01T15:00:00.250Z"},"seven_day":{"utilization":40,)"
    R"("resets_at":"2025-06-04T12:00:00.000Z"},"seven_day_oauth_apps":null,"seven_day_opus":null,)"
    R"("seven_day_sonnet":{"utilization":12.5,"resets_at":"2025-06-04T12:00:00.000Z"},)"
    R"("model_scoped":[{"display_name":"Sonnet","utilization":12.5,)"
    R"("resets_at":"2025-06-04T12:00:00.000Z"},{"display_name":"Fable","utilization":3.9,)"
    R"("resets_at":"2025-06-04T12:00:00.000Z"}]},"behaviors":null}}})");

// The stream-json start-up line the tool prints before any answer.
const QByteArray initLine = QByteArrayLiteral(
    R"({"type":"system","subtype":"init","cwd":"/tmp","session_id":)"
    R"("5f0c8a52-3b1e-4c7d-9a61-2f4e8b7d1c03","tools":["Task","Bash","Glob","Grep","LS",)"
    R"("ExitPlanMode","Read","Edit","MultiEdit","Write","NotebookEdit","WebFetch","TodoWrite",)"
    R"("WebSearch","BashOutput","KillShell"],"mcp_servers":[],"model":"claude-sonnet-4-5",)"
    R"("permissionMode":"default","slash_commands":["compact","context","cost","init",)"
    R"("review","security-review"],"apiKeySource":"none","output_style":"default",)"
    R"("agents":["general-purpose"],"uuid":"0b9d7c1e-6a2f-4e38-8c55-1d3f9e7a2b64"})");

// The answer to the second request with every list at its bound: two windows of 20 behaviors,
// recommendations and sources each, texts near their bounds.
QByteArray fullBehaviorsLine(int entries, int textBytes) {
    const QByteArray text(textBytes, 'x');
    QByteArray window = R"({"request_count":1480,"session_count":37)";
    for (const char* list :
         {"behaviors", "recommendations", "agents", "skills", "plugins", "mcp_servers"}) {
        window += ",\"" + QByteArray(list) + "\":[";
        for (int i = 0; i < entries; ++i) {
            window += (i ? "," : "") + QByteArray(R"({"key":"k)") + QByteArray::number(i) +
                      R"(","name":")" + text + R"(","title":")" + text + R"(","detail":")" + text +
                      R"(","pct":)" + QByteArray::number(i % 100) + R"(,"count":7})";
        }
        window += "]";
    }
    window += "}";
    return R"({"type":"control_response","response":{"subtype":"success","request_id":"2",)"
           R"("response":{"rate_limits_available":true,"behaviors":{"day":)" +
           window + R"(,"week":)" + window + "}}}}";
}

void behaviors(benchmark::State& state, const QByteArray& line) {
    for (auto _ : state) {
        std::optional<BehaviorsAnswer> answer = parseBehaviorsReply(line);
        benchmark::DoNotOptimize(answer);
        if (!answer || !answer->behaviors) {
            state.SkipWithError("no report read");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * line.size());
}

// As the tool gives it: texts of a few words, 20 entries a list.
void BM_parseBehaviorsReply_full(benchmark::State& state) {
    behaviors(state, fullBehaviorsLine(20, 40));
}
// Near the output line's bound (1 MiB): 300 entries a list with texts of 60 bytes, of which 20
// are kept.
void BM_parseBehaviorsReply_oversize(benchmark::State& state) {
    static const QByteArray line = fullBehaviorsLine(300, 60);
    behaviors(state, line);
}

// `want` is the outcome the line must give: a result of that kind, or none.
void run(benchmark::State& state, const QByteArray& line, std::optional<UsageResult::Case> want) {
    for (auto _ : state) {
        std::optional<UsageResult> result = parseReply(line);
        benchmark::DoNotOptimize(result);
        if (result.has_value() != want.has_value() || (result && result->kind() != *want)) {
            state.SkipWithError("unexpected parse outcome");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * line.size());
}

void BM_parseReply_answer(benchmark::State& state) {
    run(state, answerLine, UsageResult::Case::ok);
}
void BM_parseReply_initLine(benchmark::State& state) {
    run(state, initLine, std::nullopt);
}

} // namespace

BENCHMARK(BM_parseReply_answer);
BENCHMARK(BM_parseReply_initLine);
BENCHMARK(BM_parseBehaviorsReply_full);
BENCHMARK(BM_parseBehaviorsReply_oversize);

BENCHMARK_MAIN();
