#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace meterling {

/// Where one member of a JSON text's top-level object stands: from its key's opening quote to
/// the end of its value, in bytes.
struct JsonMember {
    QString key;
    qsizetype start = 0;
    qsizetype end = 0;
};

/// The members of the top-level object of `json`, in the order they are written (a key may
/// come more than once: a reader takes the last); none when `json` is not valid JSON whose top
/// level is an object. A UTF-8 byte-order mark before the object is read past, as JSON readers
/// do; positions count from the first byte, the mark's own.
std::optional<std::vector<JsonMember>> topLevelMembers(const QByteArray& json);

/// `json` (valid, its top level an object) with `member` (a whole `"key": value` text) added
/// after its last member, indented as its first member is; every other byte stays as it was.
QByteArray withMemberAdded(const QByteArray& json, const QByteArray& member);

/// `json` with `member` (one of its topLevelMembers) replaced by `replacement` (a whole
/// `"key": value` text) where it stands; every other byte stays as it was.
QByteArray withMemberReplaced(const QByteArray& json, const JsonMember& member,
                              const QByteArray& replacement);

/// `json` without `member` (one of its topLevelMembers) and the comma that set it apart;
/// every other byte stays as it was.
QByteArray withMemberRemoved(const QByteArray& json, const JsonMember& member);

} // namespace meterling
