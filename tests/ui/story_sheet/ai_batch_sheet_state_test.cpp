// The sheet's vocabulary and defaults: raw-value lookups, the time format and the shared state.
#include "ui/story_sheet/ai_batch_sheet_state.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovalen {
namespace {

using State = AIBatchSheetState;

// Minutes are not folded into hours: 3725 seconds are 62 × 60 + 5, shown as 62:05. Fractions are
// cut, so 59.99 stays 0:59.
TEST(AIBatchSheetStateTest, FormatTimeTruncatesToMinutesAndSeconds) {
  const std::pair<double, const char*> cases[] = {
      {0, "0:00"}, {5, "0:05"}, {59.99, "0:59"}, {61, "1:01"}, {600, "10:00"}, {3725, "62:05"}, {61.2, "1:01"},
  };
  for (auto [seconds, text] : cases) EXPECT_EQ(State::formatTime(seconds), QString::fromLatin1(text)) << seconds;
  // Converting NaN to an integer is undefined in C++, so it needs a result of its own, 0:00.
  EXPECT_EQ(State::formatTime(std::nan("")), QStringLiteral("0:00"));
  // Far beyond any integer type; only some text is required, not a certain one.
  EXPECT_FALSE(State::formatTime(1e300).isEmpty());
}

// The loops go through the full lists, so an added value is covered by itself. Lookups are exact:
// wrong case, an empty string or a step outside the range gives nullopt, not a default.
TEST(AIBatchSheetStateTest, RawValuesRoundTripAndStrangersGiveNothing) {
  for (State::Step step : State::allSteps()) EXPECT_EQ(State::stepFromRaw(State::rawValue(step)), step);
  EXPECT_FALSE(State::stepFromRaw(3).has_value());
  EXPECT_FALSE(State::stepFromRaw(-1).has_value());
  for (auto level : State::allDetailLevels()) EXPECT_EQ(State::detailLevelFromRaw(State::rawValue(level)), level);
  for (auto backend : State::allImageBackends())
    EXPECT_EQ(State::imageBackendFromRaw(State::rawValue(backend)), backend);
  EXPECT_FALSE(State::detailLevelFromRaw(u"medium").has_value());
  EXPECT_FALSE(State::imageBackendFromRaw(u"flux dev").has_value());
  EXPECT_FALSE(State::imageBackendFromRaw(u"").has_value());
}

TEST(AIBatchSheetStateTest, OnlyTheFluxBackendsAreTokenLimited) {
  for (auto backend : State::allImageBackends()) {
    // Takes the expectation from the raw name, so renaming a backend or adding one with "Flux" in
    // its name affects this check.
    const bool flux = State::rawValue(backend).contains(QStringLiteral("Flux"));
    EXPECT_EQ(State::isTokenLimited(backend), flux) << State::rawValue(backend).toStdString();
  }
  // These two backends use different SiliconFlow keys, so one key does not serve both.
  EXPECT_EQ(State::keyUsed(State::ImageBackend::kontextDev), State::BackendKey::siliconFlowIntl);
  EXPECT_EQ(State::keyUsed(State::ImageBackend::kolors), State::BackendKey::siliconFlowChina);
}

TEST(AIBatchSheetStateTest, ANewStateStartsFromTheDefaults) {
  State state;
  EXPECT_EQ(state.currentStep(), State::Step::setup);
  EXPECT_TRUE(state.transcriptCues().isEmpty());
  EXPECT_FALSE(state.transcriptFileName().has_value());
  EXPECT_EQ(state.imageBackend(), State::ImageBackend::fluxDev);
  EXPECT_EQ(state.detailLevel(), State::DetailLevel::medium);
  EXPECT_EQ(state.imageAspectRatio(), QStringLiteral("16:9"));
  EXPECT_EQ(state.crossfadeDuration(), 1.0);
  EXPECT_TRUE(state.styleGuide().isEmpty());
  // Minus one, since zero is a valid index.
  EXPECT_EQ(state.generatingIndex(), -1);
  EXPECT_FALSE(state.isBatchGenerating());
  EXPECT_EQ(state.batchTask(), nullptr);

  int changes = 0;
  // Connected after the default checks; of the two calls below only the one that changes the value
  // may count.
  QObject::connect(&state, &State::changed, [&] { ++changes; });
  state.setImageBackend(State::ImageBackend::fluxDev);  // unchanged: no signal
  state.setImageBackend(State::ImageBackend::kolors);
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace tovalen
