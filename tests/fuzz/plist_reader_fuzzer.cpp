// libFuzzer target: the XML property-list reader, PlistReader::parse.
//
// Any bytes must give either a value or nothing with a description of what was wrong.
#include "platform/system/plist_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  QString error;
  const std::optional<QVariant> value = tovalen::PlistReader::parse(bytes, &error);
  if (!value && error.isEmpty()) {
    std::fprintf(stderr, "a refused property list came without a description\n");
    std::abort();
  }
  return 0;
}
