// libFuzzer target: the ".cube" reader, parseCubeData, which reads the lookup tables users pick.
//
// Any bytes must give either nothing (with a reason) or a table of N^3 entries, N within the
// kernel's limit, every value finite.
#include "render/lut_entry.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  QString problem;
  const std::shared_ptr<const tovalen::LUTEntry> entry = tovalen::parseCubeData(bytes, &problem);
  if (!entry) {
    if (problem.isEmpty()) std::abort();
    return 0;
  }
  const int64_t n = entry->dimension;
  if (n < 1 || n > tovalen::image::ColorCube::kMaxDimension || entry->cubeData.size() != size_t(n * n * n * 4)) {
    std::fprintf(stderr, "a table of %lld points per axis with %zu values\n", static_cast<long long>(n), entry->cubeData.size());
    std::abort();
  }
  for (const float v : entry->cubeData) {
    if (!std::isfinite(v)) std::abort();
  }
  return 0;
}
