// Strip sources for tests: every request is recorded and waits until the test answers it. With
// `remember` on, an answered request is kept like the real caches keep theirs, and the same
// request later is answered at once without counting as new work.
#pragma once

#include "ui/timeline/strips/clip_strip_sources.h"

#include <QStringList>

#include <functional>
#include <vector>

namespace tovalen::test {

class FakeStripSources : public StripSources {
 public:
  struct Request {
    QString what;  // "waveform <url> <start> <duration> <audio track>" or "thumbnails <url> <start> <duration>"
    std::function<void(bool ok, const QString& error)> answer;
    bool answered = false;
  };

  bool remember = false;
  std::vector<Request> requests;  // every request that needed work, in order
  int memoryAnswers = 0;          // requests answered from what was kept
  int imageRequests = 0;
  QImage imageAnswer;  // a null image: image requests fail
  std::vector<QImage> frames = std::vector<QImage>(4, solid(Qt::darkCyan));  // every filmstrip answer

  static QImage solid(const QColor& colour) {
    QImage frame(16, 9, QImage::Format_ARGB32_Premultiplied);
    frame.fill(colour);
    return frame;
  }

  QStringList asked() const {
    QStringList out;
    for (const Request& r : requests) out.append(r.what);
    return out;
  }
  /// Answers request I: with a value, or with the error text ERROR.
  void answer(size_t i, bool ok = true, const QString& error = {}) {
    requests.at(i).answered = true;
    const auto run = requests.at(i).answer;  // answering may add requests
    run(ok, error);
  }
  /// Answers every request not answered yet, successfully.
  void answerAll() {
    for (size_t i = 0; i < requests.size(); ++i) {
      if (!requests[i].answered) answer(i);
    }
  }
  int unanswered() const {
    int n = 0;
    for (const Request& r : requests) n += r.answered ? 0 : 1;
    return n;
  }

  static QString range(const MediaTimeRange& r) {
    return QString::number(r.start.seconds()) + QLatin1Char(' ') + QString::number(r.duration.seconds());
  }

  CacheFuture<std::vector<float>> waveform(const QUrl& asset, const MediaTimeRange& r, int64_t track) override {
    const QString what = QStringLiteral("waveform ") + asset.fileName() + QLatin1Char(' ') + range(r) +
                         QLatin1Char(' ') + QString::number(track);
    return serve<std::vector<float>>(what, std::vector<float>{0.5f, 0.25f, 0.125f, 0.0f});
  }
  CacheFuture<std::vector<QImage>> thumbnails(const QUrl& asset, const MediaTimeRange& r) override {
    return serve<std::vector<QImage>>(QStringLiteral("thumbnails ") + asset.fileName() + QLatin1Char(' ') + range(r),
                                      frames);
  }
  CacheFuture<QImage> image(const QUrl&, const QSize&) override {
    ++imageRequests;
    if (imageAnswer.isNull()) return CacheFuture<QImage>::ready(MediaError::make(-1, QStringLiteral("unreadable")));
    return CacheFuture<QImage>::ready(imageAnswer);
  }

 private:
  template <typename T>
  CacheFuture<T> serve(const QString& what, T value) {
    if (remember && kept_.contains(what)) {
      ++memoryAnswers;
      return CacheFuture<T>::ready(value);
    }
    auto [future, complete] = CacheFuture<T>::create();
    requests.push_back(Request{what, [this, what, complete, value](bool ok, const QString& error) {
                                 if (ok) {
                                   kept_.append(what);
                                   complete(value);
                                 } else {
                                   complete(MediaError::make(QStringLiteral("Tovalen"), 404, error));
                                 }
                               }});
    return future;
  }
  QStringList kept_;
};

}  // namespace tovalen::test
