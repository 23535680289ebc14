// Strict percent-decoding of URL text (paths in session manifests and deep links).
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace tovalen {

/// TEXT with every "%XX" sequence replaced by its byte, the bytes read as UTF-8; nothing when a
/// '%' is not followed by two hexadecimal digits or the bytes are not valid UTF-8. Characters
/// other than escapes ('+' included) are kept as they are.
std::optional<QString> percentDecoded(QStringView text);

/// Whether TEXT holds a control character (C0, DEL or C1). A path holding one is refused: a NUL
/// ends it where the system reads it, so the file opened would not be the one named and checked.
bool hasControlCharacter(QStringView text);

}  // namespace tovalen
