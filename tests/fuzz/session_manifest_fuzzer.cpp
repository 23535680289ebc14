// libFuzzer target: the ".noltmeta" session manifest reader, NoltMeta::decode.
#include "decode_round_trip.h"
#include "model/session_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tovalen::fuzz::decodeRoundTrip<tovalen::NoltMeta>(data, size);
}
