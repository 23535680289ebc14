// The hosted image clients, as the storyboard calls them: one image from a prompt, written to a
// file. The keys come from the driver's secret store (set-api-key), the hosts from the settings
// ("hosts/replicate", "hosts/siliconFlowChina", "hosts/siliconFlowIntl", "hosts/deepInfra"), the
// waits follow time-scale.
//
//   replicate-generate-image OUT PROMPT SCHNELL RATIO|none
//   siliconflow-generate-image OUT PROMPT MODEL RATIO|none [REF]   MODEL: kolors, fluxDev or
//                                                                   kontextDev; REF: a picture file
//   deepinfra-generate-image OUT PROMPT SCHNELL RATIO|none
//
// Each prints {"result": {"path": OUT, "bytes": N}} once the image's bytes are in OUT, or
// {"error": {"domain", "code", "description"[, "statusCode"]}}. An error is an answer, not a failure of the
// script; nothing is written then. No key is ever printed.
#include "driver.h"

#include "ai/deep_infra_service.h"
#include "ai/replicate_service.h"
#include "ai/silicon_flow_service.h"
#include "platform/system/atomic_file.h"

#include <QImage>
#include <QImageReader>

namespace {

using namespace tovalen;
using namespace tovalen::driver;

std::optional<QString> ratioArgument(const QString& text) {
  if (text == QStringLiteral("none")) return std::nullopt;
  return text;
}

// Waits for the generation START begins and writes its image to OUT.
void generateInto(const QString& out, const std::function<ai::ServiceCallHandle(ai::ImageDone)>& start) {
  std::optional<ai::ServiceResult<QByteArray>> result;
  const ai::ServiceCallHandle call = start([&result](ai::ServiceResult<QByteArray> r) { result.emplace(std::move(r)); });
  while (!result) runEventLoopFor(5);
  if (!result->ok()) {
    const MediaError& e = result->error();
    nlohmann::ordered_json error{{"domain", e.domain.toStdString()}, {"code", e.code}, {"description", e.description.toStdString()}};
    if (result->statusCode()) error["statusCode"] = *result->statusCode();
    printJson({{"error", error}});
    return;
  }
  const QString path = resolvePath(out);
  QString why;
  if (!AtomicFile::write(path, result->value(), &why)) throw CommandError{QStringLiteral("cannot write ") + path + QStringLiteral(": ") + why};
  printJson({{"result", {{"path", path.toStdString()}, {"bytes", result->value().size()}}}});
}

Command replicateGenerate("replicate-generate-image", "OUT PROMPT SCHNELL RATIO|none", 4, 4, [](const QStringList& args) {
  ai::ReplicateService service;
  generateInto(args[0], [&](ai::ImageDone done) {
    return service.generateImage(args[1], parseFlag(args[2]), ratioArgument(args[3]), std::move(done));
  });
});

Command siliconFlowGenerate("siliconflow-generate-image", "OUT PROMPT MODEL RATIO|none [REF]", 4, 5, [](const QStringList& args) {
  const std::optional<ai::SiliconFlowService::Model> model = ai::SiliconFlowService::modelNamed(args[2]);
  if (!model) throw CommandError{QStringLiteral("expected kolors, fluxDev or kontextDev, got ") + args[2]};
  std::optional<QImage> reference;
  if (args.size() > 4) {
    QImageReader reader(resolvePath(args[4]));
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) throw CommandError{QStringLiteral("cannot read the picture ") + args[4] + QStringLiteral(": ") + reader.errorString()};
    reference = std::move(image);
  }
  ai::SiliconFlowService service;
  generateInto(args[0], [&](ai::ImageDone done) {
    return service.generateImage(args[1], *model, ratioArgument(args[3]), reference, std::move(done));
  });
});

Command deepInfraGenerate("deepinfra-generate-image", "OUT PROMPT SCHNELL RATIO|none", 4, 4, [](const QStringList& args) {
  ai::DeepInfraService service;
  generateInto(args[0], [&](ai::ImageDone done) {
    return service.generateImage(args[1], parseFlag(args[2]), ratioArgument(args[3]), std::move(done));
  });
});

}  // namespace
