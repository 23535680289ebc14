#include "platform/ml/onnx_input_shape.h"

#include <set>
#include <string>
#include <string_view>

namespace tovalen::ml {

namespace {

// A reader of protocol-buffer wire format over one message, just enough to walk down to the input
// shape. Every length is checked against the bytes left, so a damaged file ends the walk.
class Fields {
 public:
  explicit Fields(std::string_view bytes) : rest_(bytes) {}

  /// Moves to the next field; false at the end or on damage.
  bool next() {
    if (rest_.empty()) return false;
    uint64_t key = 0;
    if (!varint(key)) return fail();
    number_ = key >> 3;
    type_ = static_cast<int>(key & 7);
    switch (type_) {
      case 0: return varint(value_) || fail();
      case 1: return skip(8);
      case 5: return skip(4);
      case 2: {
        uint64_t length = 0;
        if (!varint(length) || length > rest_.size()) return fail();
        payload_ = rest_.substr(0, length);
        rest_.remove_prefix(length);
        return true;
      }
      default: return fail();
    }
  }
  uint64_t number() const { return number_; }
  bool isLength() const { return type_ == 2; }
  bool isVarint() const { return type_ == 0; }
  std::string_view payload() const { return payload_; }
  uint64_t value() const { return value_; }
  bool damaged() const { return damaged_; }

 private:
  bool varint(uint64_t& out) {
    out = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (rest_.empty()) return false;
      const auto byte = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      out |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  bool skip(size_t count) {
    if (count > rest_.size()) return fail();
    rest_.remove_prefix(count);
    return true;
  }
  bool fail() {
    damaged_ = true;
    rest_ = {};
    return false;
  }

  std::string_view rest_;
  std::string_view payload_;
  uint64_t number_ = 0;
  uint64_t value_ = 0;
  int type_ = 0;
  bool damaged_ = false;
};

// Field numbers of onnx.proto.
constexpr uint64_t kModelGraph = 7;
constexpr uint64_t kGraphInitializer = 5;
constexpr uint64_t kGraphInput = 11;
constexpr uint64_t kTensorName = 8;
constexpr uint64_t kValueInfoName = 1;
constexpr uint64_t kValueInfoType = 2;
constexpr uint64_t kTypeTensor = 1;
constexpr uint64_t kTensorTypeShape = 2;
constexpr uint64_t kShapeDim = 1;
constexpr uint64_t kDimValue = 1;

// The first length-delimited field NUMBER of MESSAGE; nothing when it has none or is damaged.
std::optional<std::string_view> child(std::string_view message, uint64_t number) {
  Fields f(message);
  while (f.next()) {
    if (f.number() == number && f.isLength()) return f.payload();
  }
  return std::nullopt;
}

std::optional<std::vector<int64_t>> shapeOf(std::string_view valueInfo) {
  const auto type = child(valueInfo, kValueInfoType);
  const auto tensor = type ? child(*type, kTypeTensor) : std::nullopt;
  const auto shape = tensor ? child(*tensor, kTensorTypeShape) : std::nullopt;
  if (!shape) return std::nullopt;
  std::vector<int64_t> dims;
  Fields f(*shape);
  while (f.next()) {
    if (f.number() != kShapeDim || !f.isLength()) continue;
    int64_t size = 0;
    Fields dim(f.payload());
    while (dim.next()) {
      if (dim.number() == kDimValue && dim.isVarint()) size = static_cast<int64_t>(dim.value());
    }
    if (dim.damaged()) return std::nullopt;
    dims.push_back(size > 0 ? size : 0);
  }
  if (f.damaged()) return std::nullopt;
  return dims;
}

}  // namespace

std::optional<std::vector<int64_t>> onnxInputShape(const QByteArray& bytes) {
  const auto graph = child(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), kModelGraph);
  if (!graph) return std::nullopt;

  // Older exports list the weights among the inputs too; the picture input is the one that is not
  // a weight.
  std::set<std::string_view> weights;
  std::vector<std::string_view> inputs;
  Fields f(*graph);
  while (f.next()) {
    if (!f.isLength()) continue;
    if (f.number() == kGraphInitializer) {
      if (const auto name = child(f.payload(), kTensorName)) weights.insert(*name);
    } else if (f.number() == kGraphInput) {
      inputs.push_back(f.payload());
    }
  }
  if (f.damaged()) return std::nullopt;
  for (std::string_view input : inputs) {
    const auto name = child(input, kValueInfoName);
    if (name && weights.count(*name)) continue;
    return shapeOf(input);
  }
  return std::nullopt;
}

}  // namespace tovalen::ml
