// The platform's analyses: dlib for faces and their landmarks, Tesseract's layout analysis for
// text lines, OpenCV saliency and GrabCut for the subject.
#include "platform/vision/vision_detectors.h"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/saliency.hpp>
#include <tesseract/baseapi.h>

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>

namespace tovalen::vision {

QRectF normalizedFromRows(const QRectF& rect, double width, double height) {
  return QRectF(rect.x() / width, (height - rect.y() - rect.height()) / height, rect.width() / width,
                rect.height() / height);
}

namespace {

// The longest side of the copy each analysis works on. Faces are found from about 80 px of that
// copy upward (the HOG window), so 1280 finds faces of about 120 px and more in a 1080p frame.
constexpr int kFaceSide = 1280;
// Tesseract's layout analysis works on a copy this large: a text line of 16 px in a 1080p frame
// is still about 10 px high there.
constexpr int kTextSide = 1280;
// Text lines lower than this in the working copy are left out: the analysis reports specks of
// texture as tiny "lines".
constexpr int kMinTextLineHeight = 6;
// GrabCut runs on a copy this large; its mask is enlarged back to the picture's size.
constexpr int kSubjectSide = 480;
// A subject covering less or more than these parts of the picture does not stand out.
constexpr double kMinSubjectShare = 0.01, kMaxSubjectShare = 0.95;

MediaError visionError(const QString& text) { return MediaError::make(kErrorDomain, -1, text); }

// GrabCut seeds its colour models with k-means drawn from the calling thread's random generator,
// whose state depends on what that thread ran before: the same picture could find its subject on
// one thread and not on another. Each cut starts from the same state instead, and the thread's
// own state is given back afterwards.
class FixedGrabCutSeed {
 public:
  FixedGrabCutSeed() : rng_(cv::theRNG()), saved_(rng_.state) { rng_.state = 0x5EED5EED5EED5EEDull; }
  ~FixedGrabCutSeed() { rng_.state = saved_; }
  FixedGrabCutSeed(const FixedGrabCutSeed&) = delete;
  FixedGrabCutSeed& operator=(const FixedGrabCutSeed&) = delete;

 private:
  cv::RNG& rng_;
  const uint64_t saved_;
};

// PICTURE as 8-bit RGBA in a Mat that shares its pixels (PICTURE must stay alive).
cv::Mat rgbaMat(const QImage& picture) {
  return cv::Mat(picture.height(), picture.width(), CV_8UC4, const_cast<uchar*>(picture.constBits()),
                 size_t(picture.bytesPerLine()));
}

QImage rgbaOf(const QImage& picture) {
  if (picture.format() == QImage::Format_RGBA8888_Premultiplied || picture.format() == QImage::Format_RGBA8888 ||
      picture.format() == QImage::Format_RGBX8888)
    return picture;
  return picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

// The factor that brings a W x H picture's longest side down to SIDE (1 when it already fits).
double reduction(int width, int height, int side) { return std::min(1.0, double(side) / std::max(width, height)); }

// PICTURE in grey, reduced by FACTOR.
cv::Mat greyCopy(const QImage& rgba, double factor) {
  cv::Mat grey;
  cv::cvtColor(rgbaMat(rgba), grey, cv::COLOR_RGBA2GRAY);
  if (factor < 1) {
    cv::Mat small;
    cv::resize(grey, small, cv::Size(), factor, factor, cv::INTER_AREA);
    return small;
  }
  return grey;
}

dlib::array2d<unsigned char> dlibImage(const cv::Mat& grey) {
  dlib::array2d<unsigned char> out(grey.rows, grey.cols);
  for (int y = 0; y < grey.rows; ++y) std::copy_n(grey.ptr<uchar>(y), grey.cols, &out[y][0]);
  return out;
}

// Each thread's face detector (dlib's detectors keep scratch buffers: one per thread).
dlib::frontal_face_detector& faceDetector() {
  thread_local dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
  return detector;
}

// The landmark model, read once per process and used under a lock.
struct LandmarkModel {
  std::mutex lock;
  dlib::shape_predictor predictor;
  QString error;  // why it could not be read; empty when it was
};

LandmarkModel& landmarkModel() {
  static LandmarkModel model;
  static std::once_flag once;
  std::call_once(once, [] {
    const QString path = QStringLiteral(TOVALEN_FACE_LANDMARK_MODEL);
    if (!QFileInfo(path).isFile()) {
      model.error = QStringLiteral("The face landmark model is missing: ") + path;
      return;
    }
    try {
      dlib::deserialize(path.toStdString()) >> model.predictor;
    } catch (const std::exception& e) {
      model.error = QStringLiteral("The face landmark model cannot be read: ") + QString::fromUtf8(e.what());
    }
  });
  return model;
}

// Each thread's layout analyser (it needs no language data).
tesseract::TessBaseAPI* textAnalyser() {
  struct Analyser {
    tesseract::TessBaseAPI api;
    Analyser() {
      api.InitForAnalysePage();
      api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    }
  };
  thread_local Analyser analyser;
  return &analyser.api;
}

// The face boxes of a grey working copy, in its pixels.
std::vector<dlib::rectangle> findFaces(const dlib::array2d<unsigned char>& image) {
  return faceDetector()(image);
}

QRectF boxOf(const dlib::rectangle& r, double factor, const QImage& picture) {
  const QRectF rows(r.left() / factor, r.top() / factor, (r.width()) / factor, (r.height()) / factor);
  return normalizedFromRows(rows.intersected(QRectF(0, 0, picture.width(), picture.height())), picture.width(),
                            picture.height());
}

class PlatformDetectors final : public Detectors {
 public:
  MediaResult<std::vector<QRectF>> faceRectangles(const QImage& picture) const override {
    if (picture.isNull()) return visionError(QStringLiteral("The picture is empty."));
    try {
      const QImage rgba = rgbaOf(picture);
      const double factor = reduction(rgba.width(), rgba.height(), kFaceSide);
      const dlib::array2d<unsigned char> image = dlibImage(greyCopy(rgba, factor));
      std::vector<QRectF> boxes;
      for (const dlib::rectangle& r : findFaces(image)) boxes.push_back(boxOf(r, factor, rgba));
      return boxes;
    } catch (const std::exception& e) {
      return visionError(QStringLiteral("Face detection failed: ") + QString::fromUtf8(e.what()));
    }
  }

  MediaResult<std::vector<QRectF>> textRectangles(const QImage& picture) const override {
    if (picture.isNull()) return visionError(QStringLiteral("The picture is empty."));
    try {
      const QImage rgba = rgbaOf(picture);
      const double factor = reduction(rgba.width(), rgba.height(), kTextSide);
      const cv::Mat grey = greyCopy(rgba, factor);
      tesseract::TessBaseAPI* api = textAnalyser();
      api->SetImage(grey.data, grey.cols, grey.rows, 1, int(grey.step));
      api->SetSourceResolution(300);
      std::unique_ptr<tesseract::PageIterator> it(api->AnalyseLayout());
      std::vector<QRectF> boxes;
      if (it) {  // no iterator: the page holds no text
        do {
          int left = 0, top = 0, right = 0, bottom = 0;
          if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
          if (bottom - top < kMinTextLineHeight || right <= left) continue;
          // One pixel of the working copy more on every side: what the reduction rounded away
          // (the overshoot of round letters) stays inside the line.
          const QRectF rows((left - 1) / factor, (top - 1) / factor, (right - left + 2) / factor, (bottom - top + 2) / factor);
          boxes.push_back(normalizedFromRows(rows.intersected(QRectF(0, 0, rgba.width(), rgba.height())), rgba.width(),
                                             rgba.height()));
        } while (it->Next(tesseract::RIL_TEXTLINE));
      }
      api->Clear();
      return boxes;
    } catch (const std::exception& e) {
      return visionError(QStringLiteral("Text detection failed: ") + QString::fromUtf8(e.what()));
    }
  }

  MediaResult<std::vector<FaceObservation>> faceLandmarks(const QImage& picture) const override {
    if (picture.isNull()) return visionError(QStringLiteral("The picture is empty."));
    LandmarkModel& model = landmarkModel();
    if (!model.error.isEmpty()) return visionError(model.error);
    try {
      const QImage rgba = rgbaOf(picture);
      const double factor = reduction(rgba.width(), rgba.height(), kFaceSide);
      const dlib::array2d<unsigned char> image = dlibImage(greyCopy(rgba, factor));
      const double w = rgba.width(), h = rgba.height();
      std::vector<FaceObservation> faces;
      for (const dlib::rectangle& r : findFaces(image)) {
        FaceObservation face;
        face.boundingBox = boxOf(r, factor, rgba);
        dlib::full_object_detection shape;
        {
          const std::lock_guard<std::mutex> hold(model.lock);
          shape = model.predictor(image, r);
        }
        const QRectF& b = face.boundingBox;
        // The 68-point model's regions: brows 17-21 and 22-26, nose 27-35, eyes 36-41 and
        // 42-47, the mouth's outline 48-59 (the subject's right on the picture's left).
        const auto pointsOf = [&](unsigned first, unsigned count, std::vector<QPointF>& out) {
          if (shape.num_parts() < first + count || b.width() <= 0 || b.height() <= 0) return;
          for (unsigned i = first; i < first + count; ++i) {
            const dlib::point p = shape.part(i);
            if (p == dlib::OBJECT_PART_NOT_PRESENT) continue;
            const double nx = (p.x() + 0.5) / factor / w, ny = 1.0 - (p.y() + 0.5) / factor / h;
            out.emplace_back((nx - b.x()) / b.width(), (ny - b.y()) / b.height());
          }
        };
        pointsOf(36, 6, face.leftEye);
        pointsOf(42, 6, face.rightEye);
        pointsOf(17, 5, face.leftEyebrow);
        pointsOf(22, 5, face.rightEyebrow);
        pointsOf(27, 9, face.nose);
        pointsOf(48, 12, face.outerLips);
        faces.push_back(std::move(face));
      }
      return faces;
    } catch (const std::exception& e) {
      return visionError(QStringLiteral("Face landmark detection failed: ") + QString::fromUtf8(e.what()));
    }
  }

  MediaResult<std::optional<QImage>> foregroundMask(const QImage& picture) const override {
    if (picture.isNull()) return visionError(QStringLiteral("The picture is empty."));
    try {
      const QImage rgba = rgbaOf(picture);
      const double factor = reduction(rgba.width(), rgba.height(), kSubjectSide);
      cv::Mat work;
      cv::cvtColor(rgbaMat(rgba), work, cv::COLOR_RGBA2BGR);
      if (factor < 1) cv::resize(work, work, cv::Size(), factor, factor, cv::INTER_AREA);
      cv::Mat grey;
      cv::cvtColor(work, grey, cv::COLOR_BGR2GRAY);
      cv::Scalar mean, deviation;
      cv::meanStdDev(grey, mean, deviation);
      if (deviation[0] < 1.0) return std::optional<QImage>();  // a flat picture has no subject

      // Seeds: the salient regions, holes filled, as probable subject; a margin around them as
      // probable background; the rest as background.
      cv::Ptr<cv::saliency::StaticSaliencySpectralResidual> saliency = cv::saliency::StaticSaliencySpectralResidual::create();
      cv::Mat salient;
      if (!saliency->computeSaliency(work, salient) || salient.empty())
        return visionError(QStringLiteral("The saliency of the picture could not be computed."));
      cv::Mat salient8;
      cv::normalize(salient, salient8, 0, 255, cv::NORM_MINMAX, CV_8U);
      cv::Mat seeds;
      cv::threshold(salient8, seeds, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
      std::vector<std::vector<cv::Point>> contours;
      cv::findContours(seeds, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
      if (contours.empty()) return std::optional<QImage>();
      cv::drawContours(seeds, contours, -1, cv::Scalar(255), cv::FILLED);
      const cv::Rect core = cv::boundingRect(seeds);
      if (core.area() == 0) return std::optional<QImage>();
      const int mx = std::max(2, core.width / 10), my = std::max(2, core.height / 10);
      const cv::Rect region = cv::Rect(core.x - mx, core.y - my, core.width + 2 * mx, core.height + 2 * my) &
                              cv::Rect(0, 0, work.cols, work.rows);
      cv::Mat mask(work.size(), CV_8U, cv::Scalar(cv::GC_BGD));
      mask(region).setTo(cv::GC_PR_BGD);
      mask.setTo(cv::GC_PR_FGD, seeds);
      cv::Mat backgroundModel, subjectModel;
      const FixedGrabCutSeed seed;
      cv::grabCut(work, mask, region, backgroundModel, subjectModel, 2, cv::GC_INIT_WITH_MASK);
      cv::Mat subject = (mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD);
      const double share = double(cv::countNonZero(subject)) / double(subject.total());
      if (share < kMinSubjectShare || share > kMaxSubjectShare) return std::optional<QImage>();

      QImage out(rgba.width(), rgba.height(), QImage::Format_Grayscale8);
      if (out.isNull()) return visionError(QStringLiteral("Out of memory for the subject mask."));
      cv::Mat full(out.height(), out.width(), CV_8U, out.bits(), size_t(out.bytesPerLine()));
      if (factor < 1)
        cv::resize(subject, full, full.size(), 0, 0, cv::INTER_LINEAR);
      else
        subject.copyTo(full);
      return std::optional<QImage>(std::move(out));
    } catch (const std::exception& e) {
      return visionError(QStringLiteral("Subject detection failed: ") + QString::fromUtf8(e.what()));
    }
  }
};

}  // namespace

std::shared_ptr<const Detectors> platformDetectors() {
  static const std::shared_ptr<const Detectors> instance = std::make_shared<PlatformDetectors>();
  return instance;
}

}  // namespace tovalen::vision
