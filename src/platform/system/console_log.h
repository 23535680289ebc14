// Console log lines: plain UTF-8 lines on standard error, one write each.
//
// Lines keep the program's fixed form ("✅ Engine: ...", "⚠️ Engine: ...", "❌ App Error: ...").
// Values that came from outside (paths, URLs, model text) go through outside() first, so they can
// neither forge extra lines nor send terminal escape sequences.
#pragma once

#include <QString>

namespace tovalen::ConsoleLog {

/// Writes TEXT plus a line feed to standard error and flushes; safe from any thread.
void line(const QString& text);

/// Escapes C0/C1 control characters and DEL in TEXT as \n, \r, \t or \u{XX}.
QString outside(const QString& text);

/// Routes every line() to SINK instead of standard error (tests); nullptr restores stderr.
using Sink = void (*)(const QString& line);
void setSink(Sink sink);

}  // namespace tovalen::ConsoleLog
