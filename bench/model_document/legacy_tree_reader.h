// The project document reader as the model had it before it read through simdjson, kept here
// only so that the benchmark can time the two side by side; the program never uses it. The whole
// document is parsed into an nlohmann::ordered_json tree (whose objects check every new key
// against all earlier ones), then converted by the same strict rules, each list reserving room
// for its array's count before reading an element. The depth pre-scan of the input is left out,
// which flatters this reader by a few per cent.
#pragma once

#include "model/project_document.h"

#include <QByteArray>

namespace tovalen::legacy {

/// The document in BYTES read through a tree, or a decoding JsonCodingError.
NoltProjectManifest decodeProjectThroughTree(const QByteArray& bytes);

}  // namespace tovalen::legacy
