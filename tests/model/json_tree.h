// Documents as editable trees, for tests that take a valid document apart and put it back
// together: nlohmann's ordered tree and its compact text. The model itself never builds a tree.
#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <string>

namespace tovalen {

using Json = nlohmann::ordered_json;

/// The tree of TEXT, which must be valid JSON.
inline Json parseJsonTree(const QByteArray& text) { return Json::parse(text.constBegin(), text.constEnd()); }

/// Compact text of TREE.
inline QByteArray dumpJsonCompact(const Json& tree) { return QByteArray::fromStdString(tree.dump()); }

}  // namespace tovalen
