// Captions of ten minutes of speech beside PocketSphinx's own command-line recognizer.
//   ours       AutoCaptionService::transcribe of the file (25 s chunks decoded to 16 kHz PCM in
//              memory, one recognizer for the whole file)
//   reference  `pocketsphinx_continuous -infile` on the same file (16 kHz mono WAV)
// The speech is eSpeak NG reading a paragraph, repeated to ten minutes; the file is made once in
// the benchmark media folder. Each reading is the best of $TOVALEN_BENCH_REPEATS runs (1).
#include "engine/auto_caption_service.h"
#include "support/bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>

namespace {

using namespace tovalen;

QString speechFile() {
  const QString spoken = bench::spokenParagraphFile();
  if (spoken.isEmpty()) return {};
  return bench::ensureMedia(QStringLiteral("speech_10min_16k.wav"),
                            {"-stream_loop", "-1", "-i", spoken, "-t", "600", "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le"});
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString file = speechFile();
  if (file.isEmpty()) {
    std::fprintf(stderr, "could not make the speech file\n");
    return 1;
  }
  const int repeats = std::max(1, qEnvironmentVariableIntValue("TOVALEN_BENCH_REPEATS"));
  std::printf("%s\n%s\n", file.toUtf8().constData(), bench::affinityLine().c_str());
  bench::BestTimes best;
  size_t phrases = 0;
  for (int i = 0; i < repeats; ++i) {
    const auto cost = bench::measureCommand(QStringLiteral("pocketsphinx_continuous"),
                                            {QStringLiteral("-infile"), file, QStringLiteral("-logfn"), QStringLiteral("/dev/null")});
    if (cost) best.record("reference", cost->seconds);
    const AutoCaptionService service;
    QElapsedTimer t;
    t.start();
    const AutoCaptionService::Result r = service.transcribe(QUrl::fromLocalFile(file), QStringLiteral("en-US"));
    best.record("ours", double(t.nsecsElapsed()) / 1e9);
    if (!r.ok()) {
      std::fprintf(stderr, "transcription failed: %s\n", r.error().description.toUtf8().constData());
      return 1;
    }
    phrases = r->size();
  }
  std::printf("phrases: %zu\n", phrases);
  best.printRatio("ours", "reference");
  return 0;
}
