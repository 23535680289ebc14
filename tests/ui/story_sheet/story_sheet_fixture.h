// What the storyboard sheet's tests share: the director and the four hosted clients on the local
// HTTP stub with keys in memory, open panels that answer from a queue, and a run of the director
// that leaves given scenes and characters.
#pragma once

#include "ai/ai_director_service.h"
#include "ai/deep_infra_service.h"
#include "ai/gemini_service.h"
#include "ai/replicate_service.h"
#include "ai/silicon_flow_service.h"
#include "ai_test_support.h"
#include "platform/system/clock.h"
#include "platform/system/secret_store.h"
#include "support/http_stub.h"
#include "support/wait_until.h"
#include "ui/story_sheet/ai_batch_sheet_model.h"

#include <QStringList>

#include <deque>
#include <memory>

#include <nlohmann/json.hpp>

namespace tovalen::storytest {

inline const QByteArray kDirectorPath = test::geminiModelPath(QStringLiteral("gemini-3-flash-preview"));

/// Open panels that hand out the queued answers in order, recording every request.
class QueuedPanels : public StoryFilePanels {
 public:
  std::deque<std::optional<QString>> answers;
  QList<QPair<Kind, QString>> asked;
  std::optional<QString> openFile(Kind kind, const QString& message) override {
    asked.append({kind, message});
    if (answers.empty()) return std::nullopt;
    std::optional<QString> a = answers.front();
    answers.pop_front();
    return a;
  }
};

/// COUNT cues of one second each, "c0", "c1", ...
inline QList<SubtitleCue> storyCues(qsizetype count) {
  QList<SubtitleCue> out;
  for (qsizetype i = 0; i < count; ++i) out.append({QStringLiteral("c%1").arg(i), double(i), double(i) + 1});
  return out;
}

struct StoryRig {
  test::HttpStub stub;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::unique_ptr<ai::GeminiService> gemini;
  std::unique_ptr<ai::ReplicateService> replicate;
  std::unique_ptr<ai::DeepInfraService> deepInfra;
  std::unique_ptr<ai::SiliconFlowService> siliconFlow;
  std::unique_ptr<ai::AIDirectorService> director;
  std::shared_ptr<QueuedPanels> panels = std::make_shared<QueuedPanels>();
  int dismissed = 0;

  StoryRig() {
    auto clock = std::make_shared<ManualClock>();
    ai::GeminiService::Services g;
    g.secrets = secrets;
    g.host = stub.url();
    g.timing = ai::ServiceTiming(clock);
    gemini = std::make_unique<ai::GeminiService>(g);
    ai::HostedImageClient::Services h;
    h.secrets = secrets;
    h.timing = ai::ServiceTiming(clock);
    replicate = std::make_unique<ai::ReplicateService>(h);
    deepInfra = std::make_unique<ai::DeepInfraService>(h);
    siliconFlow = std::make_unique<ai::SiliconFlowService>(h);
    director = std::make_unique<ai::AIDirectorService>(*gemini);
  }

  AIBatchSheetInputs inputs(QList<SubtitleCue> preloaded = {}, std::optional<int64_t> layer = std::nullopt) {
    AIBatchSheetInputs in;
    in.director = director.get();
    in.gemini = gemini.get();
    in.replicate = replicate.get();
    in.deepInfra = deepInfra.get();
    in.siliconFlow = siliconFlow.get();
    in.dismissAction = [this] { ++dismissed; };
    in.preloadedCues = std::move(preloaded);
    in.sourceTextLayerIndex = layer;
    return in;
  }

  /// Runs the director so that it holds CHARACTERS (joined as its "CHARACTERS:" line) and one
  /// scene per prompt of PROMPTS.
  void runDirector(const QStringList& characters, const QStringList& prompts) {
    if (!gemini->hasAPIKey()) gemini->setApiKey(QStringLiteral("g-key"));
    stub.enqueue(kDirectorPath, test::jsonReply(200, test::geminiTextAnswer(
                                                         QStringLiteral("CHARACTERS: ") + characters.join(QStringLiteral(" | ")))));
    nlohmann::json scenes = nlohmann::json::array();
    for (qsizetype i = 0; i < prompts.size(); ++i) {
      scenes.push_back({{"start", double(i)}, {"end", double(i) + 1}, {"text", "t"}, {"prompt", prompts[i].toStdString()}});
    }
    stub.enqueue(kDirectorPath, test::jsonReply(200, test::geminiTextAnswer(QString::fromStdString(scenes.dump()))));
    bool done = false;
    director->generateScenePrompts(storyCues(qMax<qsizetype>(prompts.size(), 1)), std::nullopt, std::nullopt,
                                   QStringLiteral("3-8"), false, [&done] { done = true; });
    test::waitUntil([&] { return done; });
  }
};

}  // namespace tovalen::storytest
