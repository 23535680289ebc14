// The program's bundle information: version texts compiled in as the resource ":/Info.plist",
// generated at build time from the project version ("CFBundleShortVersionString",
// "CFBundleVersion", "NSHumanReadableCopyright").
#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace tovalen::BundleInfo {

/// Where the compiled-in information lives.
inline constexpr const char* kResourcePath = ":/Info.plist";

/// The information dictionary, read once; empty when the resource is missing or malformed.
const QVariantMap& dictionary();
/// The value under KEY when it is a string; nullopt when missing or of another type.
std::optional<QString> string(const QString& key);

}  // namespace tovalen::BundleInfo
