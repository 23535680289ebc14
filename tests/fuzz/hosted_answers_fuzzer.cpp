// libFuzzer target: the readers of the hosted AI services' answers: Gemini's text and image
// answers, the director's reply of scenes, and the JSON answers of the Replicate, SiliconFlow and
// DeepInfra image clients. The first byte picks the reader, the rest is the answer's body.
//
// Any bytes must give either the reader's result or its error, within the reader's limits.
#include "ai/ai_director_service.h"
#include "ai/gemini_wire.h"
#include "ai/hosted_json.h"
#include "platform/system/console_log.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovalen;
  using namespace tovalen::ai;
  static const bool quiet = [] {
    // The image reader logs what it could not use; a line per input would fill the run's log.
    tovalen::ConsoleLog::setSink([](const QString&) {});
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  const QByteArray body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
  switch (data[0] % 6) {
    case 0: {
      const ServiceResult<QString> text = geminiwire::readTextAnswer(body);
      if (text && text.value().isEmpty()) std::abort();  // an empty text is the emptyResponse error
      break;
    }
    case 1: {
      const ServiceResult<QByteArray> image = geminiwire::readImageAnswer(body);
      if (image && image.value().size() > body.size()) std::abort();  // Base64 only ever shrinks
      break;
    }
    case 2: {
      const MediaResult<QList<AIDirectorService::RawScenePrompt>> scenes =
          AIDirectorService::decodeScenes(AIDirectorService::cleanJSONResponse(QString::fromUtf8(body)));
      if (!scenes) break;
      if (scenes->size() > AIDirectorService::kMaxScenesPerBlock) std::abort();
      for (const AIDirectorService::RawScenePrompt& scene : *scenes) {
        if (!std::isfinite(scene.start) || !std::isfinite(scene.end)) {
          std::fprintf(stderr, "a scene with a time that is not finite\n");
          std::abort();
        }
      }
      break;
    }
    case 3: {
      const MediaResult<Prediction> prediction = decodePrediction(body);
      if (prediction && prediction->getUrl && !prediction->hasUrls) std::abort();
      break;
    }
    case 4: (void)firstImageAddress(body); break;
    case 5: (void)firstDeepInfraImage(body); break;
  }
  return 0;
}
