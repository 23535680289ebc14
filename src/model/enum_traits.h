// Closed string enumerations: each lists its cases with their raw (stored) string values in
// declaration order; parsing accepts only an exact, case-sensitive raw value.
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace tovalen {

/// Closed string enumerations: each specialises this with its cases and raw values in order.
/// `static constexpr std::array<std::pair<E, std::string_view>, N> cases;`
template <typename E>
struct EnumTraits;

/// The raw (stored) string of an enumeration case.
template <typename E>
std::string_view rawValueUtf8(E value) {
  for (const auto& [c, raw] : EnumTraits<E>::cases) {
    if (c == value) return raw;
  }
  return {};
}

/// The raw string of an enumeration case as a QString.
template <typename E>
QString rawValueString(E value) {
  const std::string_view raw = rawValueUtf8(value);
  return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
}

/// The case whose raw value equals TEXT exactly (case-sensitive, no trimming), or no value.
template <typename E>
std::optional<E> enumFromRawUtf8(std::string_view text) {
  for (const auto& [c, raw] : EnumTraits<E>::cases) {
    if (raw == text) return c;
  }
  return std::nullopt;
}

/// The case whose raw value equals TEXT exactly (case-sensitive, no trimming), or no value.
template <typename E>
std::optional<E> enumFromRawValue(QStringView text) {
  return enumFromRawUtf8<E>(text.toUtf8().toStdString());
}

/// Every case of an enumeration in declaration order.
template <typename E>
auto enumAllCases() {
  constexpr auto n = EnumTraits<E>::cases.size();
  std::array<E, n> out{};
  for (std::size_t i = 0; i < n; ++i) out[i] = EnumTraits<E>::cases[i].first;
  return out;
}

}  // namespace tovalen
