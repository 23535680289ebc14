/*
 * Reads the compiled-in property list on first use, keeps its dictionary for the life of the
 * program and looks up single text values in it.
 */
#include "app/bundle_info.h"

#include "platform/system/plist_reader.h"

namespace tovalen::BundleInfo {

const QVariantMap& dictionary() {
  static const QVariantMap info = [] {
    const std::optional<QVariant> root = PlistReader::readFile(QString::fromLatin1(kResourcePath));
    return root && root->typeId() == QMetaType::QVariantMap ? root->toMap() : QVariantMap();
  }();
  return info;
}

std::optional<QString> string(const QString& key) {
  const auto it = dictionary().constFind(key);
  // A number or a boolean under KEY gives nullopt, not converted text.
  if (it == dictionary().constEnd() || it->typeId() != QMetaType::QString) return std::nullopt;
  return it->toString();
}

}  // namespace tovalen::BundleInfo
