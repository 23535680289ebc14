// The playhead as a timecode: the readout text (HH:MM:SS:FF), what a typed timecode means, and
// where a drag on the readout moves the playhead. Pure functions, run the same in the window, the
// tests and the driver; no locale is ever consulted.
#pragma once

#include "core/media_time.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace tovalen::timecode {

/// The frame rate the readout counts in: FPS, or 30 when FPS is below 1.
int32_t readoutFrameRate(int32_t fps);

/// TIME as "HH:MM:SS:FF" at FPS (30 when below 1): the whole frames up to TIME, counted exactly
/// from the rational time (floor(value x fps / timescale)), then split. Hours widen past two
/// digits. A negative, invalid or non-numeric time reads 00:00:00:00.
QString format(const MediaTime& time, int32_t fps);

/// The largest time, in seconds, a seek at timescale 600 can carry.
inline constexpr double kMaxSeconds = double(INT64_MAX / 600);

/// A timecode body at FPS (30 when below 1), in seconds; nothing when TEXT is not one.
/// With ":" or ";": 2 to 4 signed integer fields (M:S, H:M:S, H:M:S:F; empty fields dropped, no
/// range limits). Otherwise digits only, read from the right as HHMMSSFF (digits beyond the
/// eighth from the right dropped). A field or total beyond 64 bits, or a total a seek at
/// timescale 600 cannot carry, is invalid.
std::optional<double> parseTimecode(QStringView text, int32_t fps);

/// What the timecode field's Return seeks to: TEXT without its leading and trailing spaces and
/// tabs, either relative ("+"/"-" then a timecode body or decimal seconds, from CURRENTSECONDS) or
/// absolute (a timecode body). A result below 0 is 0; past the timeline's end is kept. Empty text,
/// a number that is not finite or a result a seek cannot carry give nothing.
std::optional<double> parseTimecodeInput(QStringView text, double currentSeconds, int32_t fps);

/// Where a scrub of DX points from BASESECONDS lands: 0.1 s a point, at most DURATIONSECONDS, and
/// 0 unless the result is at least 0 (a duration that is negative or not a number gives 0).
double scrubTarget(double baseSeconds, double dx, double durationSeconds);

/// Points a press must move before it is a scrub rather than a click.
inline constexpr double kScrubThreshold = 3;

}  // namespace tovalen::timecode
