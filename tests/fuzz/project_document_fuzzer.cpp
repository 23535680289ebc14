// libFuzzer target: the ".nolt" project document reader, NoltProjectManifest::decode.
#include "decode_round_trip.h"
#include "model/project_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tovalen::fuzz::decodeRoundTrip<tovalen::NoltProjectManifest>(data, size);
}
