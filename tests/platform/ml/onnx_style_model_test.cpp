// The ONNX style model on small networks written at test time: one 1x1 convolution and a ReLU,
// so every output pixel is known (R' = 0.5 B + 0.1, G' = max(G - 0.5, 0), B' = R).
#include "platform/ml/onnx_style_model.h"
#include "platform/ml/style_model.h"
#include "support/program_run.h"
#include "style_test_support.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tovalen {
namespace {

using ml::OnnxStyleModel;

// The network's bytes with input size HEIGHT x WIDTH (0: left open).
QByteArray convNetwork(int height, int width) {
  // The folder is deleted when the function returns, so the network is handed on as bytes and not
  // as a path.
  QTemporaryDir dir;
  const QString path = dir.filePath("style.onnx");
  const test::ProgramRun run =
      test::runProgram(TOVALEN_PYTHON, {TOVALEN_CONV_MODEL_SCRIPT, path, QString::number(height), QString::number(width)},
                       test::ErrorOutput::merged, 60000);
  // Recorded without stopping, as the function has a result. If the script fails, the output, with
  // its error stream merged in, explains why, and the bytes returned may be empty.
  EXPECT_TRUE(run.succeeded()) << run.output.toStdString();
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string digestOf(const QByteArray& bytes) {
  // toHex writes lower-case digits, the only form the model accepts: the load test below expects
  // the same digest in upper case to be refused.
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

std::shared_ptr<const OnnxStyleModel> loaded(const QByteArray& bytes) { return OnnxStyleModel::load(bytes, digestOf(bytes)); }

// What the network makes of one straight 8-bit colour.
QColor convolved(const QColor& c) {
  // Many results fall exactly between two codes: (90, 200, 10) gives R' = 5 + 25.5 = 30.5 and G' =
  // 200 - 127.5 = 72.5. The network's own floats may round the other way, which is why callers
  // allow at least one code of difference.
  const auto byte = [](double v) { return std::clamp(static_cast<int>(std::lround(v * 255.0)), 0, 255); };
  return QColor(byte(0.5 * c.blueF() + 0.1), byte(std::max(c.greenF() - 0.5, 0.0)), byte(c.redF()));
}

bool near(const QColor& a, const QColor& b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

TEST(OnnxStyleModelTest, LoadsOnlyAReadableNetworkWithTheRecordedDigest) {
  const QByteArray network = convNetwork(8, 6);
  ASSERT_FALSE(network.isEmpty());
  // Garbage and the cut-off network are also tried with their own correct digests, so their
  // refusal must come from reading the network and not from the digest check.
  const QByteArray garbage = QByteArray("not a network at all ").repeated(20);
  const QByteArray truncated = network.left(network.size() / 2);
  struct Case {
    const char* what;
    QByteArray bytes;
    std::string digest;
    bool loads;
  } cases[] = {
      {"the network with its digest", network, digestOf(network), true},
      {"the network with another digest", network, digestOf(garbage), false},
      {"the network with an upper-case digest", network, QByteArray::fromStdString(digestOf(network)).toUpper().toStdString(), false},
      {"the network with no recorded digest", network, "", false},
      {"garbage with its own digest", garbage, digestOf(garbage), false},
      {"a cut-off network with its own digest", truncated, digestOf(truncated), false},
      {"no bytes with their digest", QByteArray(), digestOf(QByteArray()), false},
  };
  for (const Case& c : cases) {
    const auto model = OnnxStyleModel::load(c.bytes, c.digest);
    EXPECT_EQ(model != nullptr, c.loads) << c.what;
    if (model) {
      EXPECT_TRUE(model->stylize(test::pictureOf({6, 8}, [](int, int) { return QColor(Qt::red); })).has_value());
    }
  }
}

TEST(OnnxStyleModelTest, RunsTheNetworkOnThePictureStretchedToItsInputSize) {
  const auto model = loaded(convNetwork(8, 6));
  ASSERT_TRUE(model);
  // The script takes height before width, while QSize holds width first: convNetwork(8, 6) is a
  // picture 6 wide and 8 high.
  EXPECT_EQ(model->inputSize(), QSize(6, 8));

  // At the input size, every pixel goes through the network as it is.
  const auto pattern = [](int x, int y) { return QColor(30 * x + 10, 20 * y + 60, 40 * x + 5 * y); };
  // The pattern stays within 0 to 255 (its largest blue is 40 * 5 + 5 * 7 = 235), and its green
  // runs from 60 to 200. Rows 0 to 3 fall below the 127.5 where the ReLU cuts off and the others
  // lie above, so both sides of it are tested.
  const std::optional<QImage> out = model->stylize(test::pictureOf({6, 8}, pattern));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), QSize(6, 8));
  EXPECT_EQ(out->format(), QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_TRUE(near(out->pixelColor(x, y), convolved(pattern(x, y)), 1)) << x << "," << y;

  // Any other size is stretched to the input size; the source's coverage is kept.
  const QColor halfCovered(200, 180, 40, 128);
  // From 40 x 10 to 6 x 8 the proportions change. One flat colour keeps resampling from altering
  // any pixel, so the expected colour is still exact.
  const std::optional<QImage> wide = model->stylize(test::pictureOf({40, 10}, [&](int, int) { return halfCovered; }));
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->size(), QSize(6, 8));
  QColor expected = convolved(halfCovered);
  // convolved returns an opaque colour, so the source's alpha is put back for the comparison. At
  // alpha 128 one premultiplied code is worth about two straight ones, hence the wider tolerance
  // of 3.
  expected.setAlpha(128);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_TRUE(near(wide->pixelColor(x, y), expected, 3)) << x << "," << y;
}

TEST(OnnxStyleModelTest, AnOpenInputSizeTakesThePictureScaledToFitInMultiplesOfEight) {
  const auto model = loaded(convNetwork(0, 0));
  ASSERT_TRUE(model);
  EXPECT_TRUE(model->inputSize().isEmpty());
  const struct {
    QSize source;
    QSize worked;
  } cases[] = {{{1024, 256}, {512, 128}}, {{100, 30}, {104, 32}}, {{3, 2}, {8, 8}}, {{256, 1920}, {72, 512}}};
  // A longer side above 512 is brought down to 512, then both sides go to multiples of 8, with 8
  // the least. 256 x 1920 scales to about 68.3 x 512 and becomes 72 x 512; 100 x 30 is not
  // enlarged to 512 and only moves to 104 x 32.
  for (const auto& c : cases) {
    const auto out = model->stylize(test::pictureOf(c.source, [](int, int) { return QColor(90, 200, 10); }));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), c.worked) << c.source.width() << "x" << c.source.height();
    EXPECT_TRUE(near(out->pixelColor(0, 0), convolved(QColor(90, 200, 10)), 1));
  }
  EXPECT_FALSE(model->stylize(QImage()).has_value());
}

TEST(OnnxStyleModelTest, ConcurrentCallsGiveWhatEachCallGivesAlone) {
  const auto model = loaded(convNetwork(16, 16));
  ASSERT_TRUE(model);
  std::vector<QImage> pictures;
  // The pictures differ in width, colour and coverage, but all are stretched to the same 16 x 16
  // input. Results swapped between threads would therefore show in the pixels, not in the size.
  for (int i = 0; i < 4; ++i)
    pictures.push_back(test::pictureOf({20 + i, 12}, [i](int x, int y) { return QColor(10 * x, 15 * y + i, 60 * i, 255 - 30 * i); }));
  EXPECT_TRUE(test::sameResultsWhenConcurrent(*model, pictures, 6, 5));
}

}  // namespace
}  // namespace tovalen
