// The check shared by the fuzz targets of the JSON documents: any bytes must either read into a
// RECORD or fail with a JsonCodingError, and nothing else may escape. A record that reads must
// write and read back to the same record, because the program saves what it opened.
#pragma once

#include "model/json_coding_fwd.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tovalen::fuzz {

/// Decodes DATA as a Record and checks the round trip; aborts (a finding) when it fails.
template <typename Record>
int decodeRoundTrip(const uint8_t* data, size_t size) {
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  Record record;
  try {
    record = Record::decode(bytes);
  } catch (const JsonCodingError&) {
    return 0;
  }
  // A record that was read holds finite numbers only, so writing it cannot fail.
  const QByteArray written = record.encode();
  if (!(Record::decode(written) == record)) {
    std::fprintf(stderr, "the record changed on a write and read back:\n%s\n", written.constData());
    std::abort();
  }
  return 0;
}

}  // namespace tovalen::fuzz
