// The Gemini client's commands, as the storyboard and the image sheet call it. The key comes from
// the driver's secret store (set-api-key), the host from the setting "hosts/gemini", the waits
// from the time scale (time-scale).
//
//   generate-text PROMPT MODEL                          the text of the answer, through the chain
//   gemini-generate-image OUT PROMPT RATIO|none [REF...] writes the generated image's bytes to OUT;
//                                                       each REF an image file (one that cannot be
//                                                       read is skipped, as the client skips it)
//   extract-style-from-file PATH                        the art style of the image file at PATH
//
// Each prints {"result": ...} or {"error": {"domain", "code", "description"[, "statusCode"]}};
// an error is an answer, not a failure of the script. The key is never printed.
#include "driver.h"

#include "ai/gemini_service.h"
#include "platform/system/atomic_file.h"

#include <QImageReader>

namespace {

using namespace tovalen;
using namespace tovalen::driver;

nlohmann::ordered_json geminiErrorJson(const ai::ServiceFailure& failure) {
  nlohmann::ordered_json e;
  e["domain"] = failure.error.domain.toStdString();
  e["code"] = failure.error.code;
  e["description"] = failure.error.description.toStdString();
  if (failure.statusCode) e["statusCode"] = *failure.statusCode;
  return {{"error", e}};
}

// Runs the event loop until DONE is set; the client's own time-outs bound every wait.
void waitForGemini(const bool& done) {
  while (!done) runEventLoopFor(5);
}

void printGeminiText(const ai::ServiceResult<QString>& result) {
  printJson(result ? nlohmann::ordered_json{{"result", result.value().toStdString()}} : geminiErrorJson(result.failure()));
}

Command generateText("generate-text", "PROMPT MODEL", 2, 2, [](const QStringList& args) {
  ai::GeminiService service;
  bool done = false;
  std::optional<ai::ServiceResult<QString>> answer;
  service.generateText(args[0], args[1], [&](ai::ServiceResult<QString> r) {
    answer = std::move(r);
    done = true;
  });
  waitForGemini(done);
  printGeminiText(*answer);
});

Command geminiGenerateImage("gemini-generate-image", "OUT PROMPT RATIO|none [REF...]", 3, -1, [](const QStringList& args) {
  const QString out = resolvePath(args[0]);
  std::optional<QString> ratio;
  if (args[2] != QStringLiteral("none")) ratio = args[2];
  QList<QImage> references;
  for (qsizetype i = 3; i < args.size(); ++i) {
    QImageReader reader(resolvePath(args[i]));
    reader.setAutoTransform(true);
    references << reader.read();  // a null picture is skipped by the client
  }
  ai::GeminiService service;
  bool done = false;
  std::optional<ai::ServiceResult<QByteArray>> answer;
  service.generateImage(args[1], ratio, references, [&](ai::ServiceResult<QByteArray> r) {
    answer = std::move(r);
    done = true;
  });
  waitForGemini(done);
  if (!*answer) return printJson(geminiErrorJson(answer->failure()));
  QString why;
  if (!AtomicFile::write(out, answer->value(), &why)) throw CommandError{why};
  printJson({{"result", {{"path", out.toStdString()}, {"bytes", answer->value().size()}}}});
});

Command extractStyleFromFile("extract-style-from-file", "PATH", 1, 1, [](const QStringList& args) {
  ai::GeminiService service;
  bool done = false;
  std::optional<ai::ServiceResult<QString>> answer;
  service.extractStyleFromFile(resolvePath(args[0]), [&](ai::ServiceResult<QString> r) {
    answer = std::move(r);
    done = true;
  });
  waitForGemini(done);
  printGeminiText(*answer);
});

}  // namespace
