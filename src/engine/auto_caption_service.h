// Captions from speech: the phrases spoken in a media file, with their times in the file.
//
// `AutoCaptionService::transcribe` cuts the file's sound into chunks of 25 s (starts n x 25 s
// below the file's length; a last piece of 0.5 s or less is skipped), decodes each straight to
// 16 kHz mono PCM in memory (no copy of the user's sound is written anywhere), has one
// recognizer for the whole call recognize each chunk, and groups the words into phrases of up
// to six. A chunk that fails leaves the line "⚠️ Auto Caption Error on chunk <start>: <why>" and
// the others go on. The service keeps no state between calls; its asynchronous form runs the
// calls one after another on the service's own worker and answers on the main thread.
//
// What it needs of the platform (a recognizer per locale, the file's length, its PCM) are the
// functions of `AutoCaptionService::Platform`, so tests hand it fakes.
#pragma once

#include "core/media_error.h"
#include "platform/speech/speech_recognizer.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThreadPool;

namespace tovalen {

/// A recognized phrase, timed from the start of the media file.
struct CaptionSegment {
  QString text;         ///< up to six words joined by single blanks, as recognized
  double startTime = 0; ///< seconds from the start of the file
  double duration = 0;  ///< seconds, at least 1.5
};

/// One piece of a file's sound that is recognized on its own.
struct CaptionChunk {
  double start = 0;   ///< seconds from the start of the file
  double length = 0;  ///< seconds
};

/// The chunks of a file TOTAL seconds long: starts n x 25 below TOTAL, lengths min(rest, 25),
/// pieces of 0.5 s or less left out; none for a length that is not a positive finite number.
std::vector<CaptionChunk> captionChunks(double total);

/// The phrases of WORDS (one chunk's, in order) shifted by TIMEOFFSET: a phrase closes after
/// every sixth word and at the last one, lasts from its first word's start to its last word's
/// end but at least 1.5 s; phrases that are only blanks are dropped.
std::vector<CaptionSegment> captionPhrases(const std::vector<speech::RecognizedWord>& words, double timeOffset);

class AutoCaptionService {
 public:
  struct Platform {
    /// The recognizer for a locale identifier, or null when there is none.
    std::function<std::unique_ptr<speech::SpeechRecognizer>(const QString& locale)> makeRecognizer;
    /// The file's length in seconds (not finite: treated as none), or why it cannot be read.
    std::function<MediaResult<double>(const QUrl& url)> loadDuration;
    /// START to START + LENGTH seconds of the file's first sound track as 16 kHz mono PCM.
    std::function<MediaResult<std::vector<int16_t>>(const QUrl& url, double start, double length)> extractPcm;
    /// Why a locale has no recognizer, for the user; nothing when it has one (unset: every
    /// locale counts as having one).
    std::function<std::optional<QString>(const QString& locale)> unavailableReason;
  };
  using Result = MediaResult<std::vector<CaptionSegment>>;

  /// PocketSphinx through the fixed locale table, and the media layer's reader.
  static Platform defaultPlatform();
  explicit AutoCaptionService(Platform platform = defaultPlatform());
  ~AutoCaptionService();
  /// The process-wide service, made on first use.
  static std::shared_ptr<AutoCaptionService> shared();

  /// Why LOCALE cannot be recognized, in a few words for the user; nothing when it can.
  std::optional<QString> unavailableReason(const QString& locale) const;

  /// The phrases of the whole file at URL, in chunk order. Fails with code 2 ("Speech recognizer
  /// unavailable for locale <locale>.", domain "Tovalen") when LOCALE has no recognizer, or with
  /// the error of reading the file's length. Blocks: call it from a worker.
  Result transcribe(const QUrl& url, const QString& locale) const;
  /// Runs transcribe on the service's worker, after the calls queued before it, and hands the
  /// result to DONE on the main thread while RECEIVER lives.
  void transcribe(const QUrl& url, const QString& locale, QObject* receiver, std::function<void(Result)> done);

 private:
  Platform platform_;
  std::unique_ptr<QThreadPool> queue_;
};

}  // namespace tovalen
