#include "platform/ml/onnx_style_model.h"

#include "platform/ml/onnx_input_shape.h"
#include "platform/ml/style_pixels.h"

#include <QCryptographicHash>

#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace tovalen::ml {

struct OnnxStyleModel::Networks {
  QByteArray bytes;   // the model file, to read further networks from
  QSize inputSize;    // declared, or empty when open
  std::mutex mutex;   // guards idle
  std::vector<cv::dnn::Net> idle;

  std::optional<cv::dnn::Net> read() const {
    try {
      cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.constData(), static_cast<size_t>(bytes.size()));
      if (net.empty()) return std::nullopt;
      net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
      net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
      return net;
    } catch (const cv::Exception&) {
      return std::nullopt;
    }
  }

  std::optional<cv::dnn::Net> take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        cv::dnn::Net net = idle.back();
        idle.pop_back();
        return net;
      }
    }
    return read();
  }

  void giveBack(cv::dnn::Net net) {
    std::lock_guard lock(mutex);
    idle.push_back(std::move(net));
  }

  QSize sizeFor(QSize source) const {
    if (!inputSize.isEmpty()) return inputSize;
    const double scale = std::min(1.0, static_cast<double>(kOpenSide) / std::max(source.width(), source.height()));
    const auto side = [scale](int length) {
      return std::max(8, static_cast<int>(std::lround(length * scale / 8.0)) * 8);
    };
    return {side(source.width()), side(source.height())};
  }
};

namespace {

// One forward pass of NET on straight colour RGB (CV_8UC3); the output as straight CV_8UC3
// colour, or nothing when the network did not return a three-channel picture.
std::optional<cv::Mat> runNetwork(cv::dnn::Net& net, const cv::Mat& rgb) {
  const cv::Mat blob = cv::dnn::blobFromImage(rgb, 1.0 / 255.0, cv::Size(), cv::Scalar(), false, false, CV_32F);
  net.setInput(blob);
  const cv::Mat out = net.forward();
  if (out.dims != 4 || out.size[0] != 1 || out.size[1] != 3 || out.size[2] < 1 || out.size[3] < 1 ||
      out.type() != CV_32F)
    return std::nullopt;
  const int height = out.size[2], width = out.size[3];
  std::vector<cv::Mat> planes;
  for (int c = 0; c < 3; ++c) {
    cv::Mat plane(height, width, CV_32F, const_cast<float*>(out.ptr<float>(0, c)));
    cv::Mat bytes;
    plane.convertTo(bytes, CV_8U, 255.0);  // saturates: values outside 0..1 are clipped
    planes.push_back(bytes);
  }
  cv::Mat merged;
  cv::merge(planes, merged);
  return merged;
}

}  // namespace

OnnxStyleModel::OnnxStyleModel(std::unique_ptr<Networks> networks) : networks_(std::move(networks)) {}

OnnxStyleModel::~OnnxStyleModel() = default;

std::shared_ptr<const OnnxStyleModel> OnnxStyleModel::load(const QByteArray& bytes, std::string_view expectedDigest) {
  const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
  if (expectedDigest.empty() || digest != QByteArray(expectedDigest.data(), static_cast<qsizetype>(expectedDigest.size())))
    return nullptr;

  const auto shape = onnxInputShape(bytes);
  if (!shape || shape->size() != 4 || (*shape)[1] != 3) return nullptr;
  auto networks = std::make_unique<Networks>();
  networks->bytes = bytes;
  const int64_t height = (*shape)[2], width = (*shape)[3];
  constexpr int64_t kLargestSide = 8192;
  if (height > kLargestSide || width > kLargestSide) return nullptr;
  if (height > 0 && width > 0) networks->inputSize = QSize(static_cast<int>(width), static_cast<int>(height));

  std::optional<cv::dnn::Net> net = networks->read();
  if (!net) return nullptr;
  std::shared_ptr<const OnnxStyleModel> model(new OnnxStyleModel(std::move(networks)));
  // One pass on a grey picture proves the network turns a picture into a picture; a network that
  // cannot is refused now rather than failing on every frame.
  QImage probe(model->networks_->sizeFor(QSize(kOpenSide, kOpenSide)), QImage::Format_RGBA8888_Premultiplied);
  probe.fill(QColor(128, 128, 128));
  model->networks_->giveBack(std::move(*net));
  if (!model->stylize(probe)) return nullptr;
  return model;
}

QSize OnnxStyleModel::inputSize() const { return networks_->inputSize; }

std::optional<QImage> OnnxStyleModel::stylize(const QImage& source) const {
  if (source.isNull() || source.width() < 1 || source.height() < 1) return std::nullopt;
  const StraightPixels pixels = scaledStraightPixels(source, networks_->sizeFor(source.size()));
  std::optional<cv::dnn::Net> net = networks_->take();
  if (!net) return std::nullopt;
  std::optional<cv::Mat> rgb;
  try {
    rgb = runNetwork(*net, pixels.rgb);
  } catch (const cv::Exception&) {
    // A failed pass leaves the network as it was; the next frame tries again.
  }
  networks_->giveBack(std::move(*net));
  if (!rgb) return std::nullopt;
  QImage out = joinPremultiplied(*rgb, pixels.alpha);
  if (out.isNull()) return std::nullopt;
  return out;
}

}  // namespace tovalen::ml
