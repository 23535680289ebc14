// libFuzzer target: bookmark resolution, Bookmark::resolve, which reads bookmark bytes stored in
// documents (JSON text or its Base64 form).
//
// Any bytes must give either nothing or an absolute path. Resolving only looks at the file a
// bookmark names (stat), so fuzzing touches nothing on disk.
#include "platform/system/bookmark.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  const std::optional<tovalen::ResolvedBookmark> resolved = tovalen::Bookmark::resolve(bytes);
  if (resolved && !resolved->path.startsWith(u'/')) {
    std::fprintf(stderr, "a bookmark resolved to a relative path: %s\n", qPrintable(resolved->path));
    std::abort();
  }
  return 0;
}
