#include "usage/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace meterling {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

qsizetype skipSpace(const QByteArray& json, qsizetype i) {
    while (i < json.size() && isSpace(json[i]))
        ++i;
    return i;
}

// The end of the string that opens at `i` (just past its closing quote).
qsizetype stringEnd(const QByteArray& json, qsizetype i) {
    for (++i; i < json.size(); ++i) {
        if (json[i] == '\\')
            ++i;
        else if (json[i] == '"')
            return i + 1;
    }
    return json.size();
}

// The end of the value that starts at `i`; the text is known to be valid JSON.
qsizetype valueEnd(const QByteArray& json, qsizetype i) {
    if (json[i] == '"')
        return stringEnd(json, i);
    if (json[i] == '{' || json[i] == '[') {
        int depth = 0;
        while (i < json.size()) {
            const char c = json[i];
            if (c == '"') {
                i = stringEnd(json, i);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return i + 1;
            ++i;
        }
        return i;
    }
    while (i < json.size() && !isSpace(json[i]) && json[i] != ',' && json[i] != '}' &&
           json[i] != ']')
        ++i;
    return i;
}

// The position of the top-level object's opening brace: past a byte-order mark and spacing.
qsizetype openingBrace(const QByteArray& json) {
    return skipSpace(json, json.startsWith("\xEF\xBB\xBF") ? 3 : 0);
}

// The position of the top-level object's closing brace.
qsizetype closingBrace(const QByteArray& json) {
    return valueEnd(json, openingBrace(json)) - 1;
}

} // namespace

std::optional<std::vector<JsonMember>> topLevelMembers(const QByteArray& json) {
    QJsonParseError error{};
    if (!QJsonDocument::fromJson(json, &error).isObject() ||
        error.error != QJsonParseError::NoError)
        return std::nullopt;
    std::vector<JsonMember> members;
    qsizetype i = openingBrace(json) + 1;
    for (;;) {
        i = skipSpace(json, i);
        if (i >= json.size() || json[i] == '}')
            break;
        if (json[i] == ',') {
            ++i;
            continue;
        }
        JsonMember member;
        member.start = i;
        const qsizetype keyEnd = stringEnd(json, i);
        member.key =
            QJsonDocument::fromJson("[" + json.mid(i, keyEnd - i) + "]").array().at(0).toString();
        i = skipSpace(json, skipSpace(json, keyEnd) + 1); // past the colon
        member.end = valueEnd(json, i);
        i = member.end;
        members.push_back(member);
    }
    return members;
}

QByteArray withMemberAdded(const QByteArray& json, const QByteArray& member) {
    const std::vector<JsonMember> members =
        topLevelMembers(json).value_or(std::vector<JsonMember>{});
    QByteArray out = json;
    if (members.empty()) {
        const qsizetype brace = closingBrace(json);
        out.insert(brace, "\n  " + member + "\n");
        // "{}" or "{ }": whatever stood between the braces goes.
        const qsizetype open = openingBrace(json);
        out.remove(open + 1, brace - open - 1);
        return out;
    }
    // The spacing before the first member: a line break and its indentation, as a rule.
    const qsizetype first = members.front().start;
    qsizetype lead = first;
    while (lead > 0 && isSpace(json[lead - 1]))
        --lead;
    const QByteArray indent = json.mid(lead, first - lead);
    out.insert(members.back().end, "," + (indent.isEmpty() ? QByteArray(" ") : indent) + member);
    return out;
}

QByteArray withMemberReplaced(const QByteArray& json, const JsonMember& member,
                              const QByteArray& replacement) {
    return QByteArray(json).replace(member.start, member.end - member.start, replacement);
}

QByteArray withMemberRemoved(const QByteArray& json, const JsonMember& member) {
    const std::vector<JsonMember> members =
        topLevelMembers(json).value_or(std::vector<JsonMember>{});
    std::size_t index = 0;
    while (index < members.size() && members[index].start != member.start)
        ++index;
    if (index == members.size())
        return json;
    QByteArray out = json;
    if (index > 0) // from the end of the one before: its comma, the spacing, the member
        return out.remove(members[index - 1].end, member.end - members[index - 1].end);
    if (members.size() > 1) // up to the next one's key
        return out.remove(member.start, members[1].start - member.start);
    // The only member: the object keeps its braces.
    const qsizetype open = openingBrace(json);
    return out.remove(open + 1, closingBrace(json) - open - 1);
}

} // namespace meterling
