// Locale-free number texts.
//
// Numbers in files, log lines and the program's own messages must read the same whatever the
// user's locale is (Qt sets the C library locale from the environment, so printf("%.1f") would
// print "1,5" in German). Everything here works on std::to_chars / std::from_chars, which never
// look at the locale.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace tovalen {

/// Shortest text that reads back to the same double: plain decimal with at least one fractional
/// digit ("0.0", "2.5", "10.0", "0.0001"), exponential form with a signed two-digit exponent when
/// |x| < 0.0001 or |x| > 2^53 ("1e-05", "1e+16"); "-0.0" for negative zero; "nan", "inf", "-inf".
QString formatDouble(double x);

/// Shortest text that reads back to the same float, written as formatDouble writes ("29.97",
/// "30.0", "23.976025").
QString formatFloat(float x);

/// X with exactly DECIMALS fractional digits, as printf("%.Nf") in the C locale ("-0.0" kept).
QString formatFixed(double x, int decimals);

/// The whole of TEXT as a finite decimal number with a point ("2.5", "-1e-3"); no blanks, no
/// leading '+', no hex, no "inf"/"nan", nothing out of range.
std::optional<double> parseDouble(QStringView text);

/// The whole of TEXT as a decimal 64-bit integer with an optional leading '-'; no blanks.
std::optional<int64_t> parseInt64(QStringView text);

}  // namespace tovalen
