// The declared shape of an ONNX network's picture input, read straight from the model file:
// OpenCV's importer keeps it to itself.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace tovalen::ml {

/// The dimensions of the first graph input of the ONNX model in BYTES that is not one of its
/// weights; 0 for a dimension left open (named, not sized). Nothing when BYTES is not a readable
/// model or has no such input.
std::optional<std::vector<int64_t>> onnxInputShape(const QByteArray& bytes);

}  // namespace tovalen::ml
