/*
 * Generates images from text with a diffusion model whose encoders, denoising network and decoder
 * are TorchScript files in one folder. Loading reads the tokenizer and the networks, then checks
 * that their declared shapes fit together and keeps the sizes that the later steps rely on. A run
 * encodes the prompt and the negative prompt once; each image then starts as noise, passes through
 * the denoiser and the scheduler at every timestep, and is decoded to RGB. Loading has to succeed
 * before a run, and the factory function hands out only pipelines for which it did.
 */
#include "diffusion_pipeline.h"

#include "platform/ml/clip_tokenizer.h"
#include "platform/ml/diffusion_descriptor.h"
#include "platform/ml/diffusion_sampling.h"
#include "platform/ml/torch_script_net.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace tovalen::ml {

namespace {

constexpr int kTokenCount = ClipTokenizer::kContextLength;
constexpr std::int64_t kMaxImageSide = 4096;
constexpr int kMaxImagesPerRun = 16;

// One network with the descriptor it was checked against. The folder name is kept for error
// messages.
struct DiffusionNet {
  QString folderName;
  NetDescriptor descriptor;
  std::unique_ptr<TorchScriptNet> net;
};

// Loads the network in FOLDER/NAME, whose descriptor must say ROLE.
bool loadDiffusionNet(const QDir& folder, const QString& name, const QString& role, DiffusionNet* out,
                      QString* error) {
  const QDir dir(folder.filePath(name));
  if (!QFileInfo(dir.path()).isDir()) {
    *error = QStringLiteral("The model is incomplete: %1 is missing.").arg(name);
    return false;
  }
  const QString descriptorPath = dir.filePath(QStringLiteral("descriptor.json"));
  // A folder of this kind may hold a Core ML model instead, so a missing descriptor gets a message
  // of its own, not the reader's "cannot be read".
  if (!QFileInfo(descriptorPath).isFile()) {
    *error = QStringLiteral(
                 "%1 holds no TorchScript model (descriptor.json and model.pt); Core ML models are "
                 "not supported on this system.")
                 .arg(name);
    return false;
  }
  out->folderName = name;
  if (!readNetDescriptor(descriptorPath, &out->descriptor, error)) return false;
  // Catches folders that were swapped, such as a second text encoder placed where the first
  // belongs, before the larger network file is loaded.
  if (out->descriptor.role != role) {
    *error = QStringLiteral("%1 holds a %2 network where a %3 network belongs.")
                 .arg(name, out->descriptor.role.isEmpty() ? QStringLiteral("nameless") : out->descriptor.role, role);
    return false;
  }
  // The reader has already refused names with separators, so this path stays inside the network's
  // folder.
  const QString modelPath = dir.filePath(out->descriptor.modelFile);
  if (!QFileInfo(modelPath).isFile()) {
    *error = QStringLiteral(
                 "%1 holds no TorchScript model (%2); Core ML models are not supported on this system.")
                 .arg(name, out->descriptor.modelFile);
    return false;
  }
  std::string why;
  out->net = TorchScriptNet::load(QFile::encodeName(modelPath).toStdString(), &why);
  if (!out->net) {
    *error = QStringLiteral("The network in %1 cannot be loaded: %2").arg(name, QString::fromStdString(why));
    return false;
  }
  return true;
}

// The number of dimensions must agree as well as their values: {77} does not equal {1, 77}.
bool shapeIs(const std::vector<std::int64_t>& shape, std::initializer_list<std::int64_t> expected) {
  return shape == std::vector<std::int64_t>(expected);
}

// load() and the private methods write to error without testing it, so they need a real string.
// generate() and loadDiffusionPipeline() pass a local one and copy it to the caller only if the
// caller gave a pointer.
class TorchDiffusionPipeline final : public DiffusionPipeline {
 public:
  // The number of encoders is the only record of the model family; load() sets it before any check
  // asks.
  bool isXL() const override { return encoders_.size() == 2; }

  bool load(const QString& folderPath, bool xl, QString* error);

  QList<QImage> generate(const DiffusionSettings& settings, const DiffusionProgress& progress,
                         QString* error) override;

 private:
  // One prompt as the unet takes it. The hidden states lie token after token, each token holding
  // the widths of all encoders side by side.
  struct EncodedText {
    std::vector<float> hidden;  // kTokenCount x hiddenWidth_
    std::vector<float> pooled;  // pooledWidth_, the larger family only
  };
  bool checkShapes(QString* error);
  bool encode(const QString& text, EncodedText* out, QString* error) const;
  std::vector<NetTensor> unetInputs(int batch, const std::vector<float>& latents, int timestep,
                                    const EncodedText* first, const EncodedText* second) const;
  bool denoise(const std::vector<float>& latents, int timestep, const EncodedText& uncond, const EncodedText& cond,
               float guidance, std::vector<float>* prediction, QString* error) const;
  bool decode(const std::vector<float>& latents, QImage* image, QString* error) const;

  ClipTokenizer tokenizer_;
  std::vector<DiffusionNet> encoders_;
  DiffusionNet unet_;
  DiffusionNet decoder_;
  // The sum of all encoders' widths, for example 768 + 1280 = 2048 with two encoders.
  std::int64_t hiddenWidth_ = 0;
  std::int64_t pooledWidth_ = 0;
  // How many samples the unet takes in one run. With 2, the unconditional and conditional
  // predictions come from a single run; with 1, denoise() runs the network twice.
  int unetBatch_ = 2;
  // The values in one latent, without the batch: 4 x 64 x 64 gives 16384.
  std::int64_t latentCount_ = 0;
  // The image size is taken from the decoder's declared output and not computed from the latent
  // size.
  std::int64_t imageWidth_ = 0;
  std::int64_t imageHeight_ = 0;
};

bool TorchDiffusionPipeline::load(const QString& folderPath, bool xl, QString* error) {
  const QDir folder(folderPath);
  if (!QFileInfo(folderPath).isDir()) {
    *error = QStringLiteral("The model folder %1 does not exist.").arg(folderPath);
    return false;
  }
  // The tokenizer must be loaded before checkShapes(), which looks up each encoder's padding token
  // in its vocabulary.
  if (!tokenizer_.load(folder.filePath(QStringLiteral("vocab.json")), folder.filePath(QStringLiteral("merges.txt")), error))
    return false;
  // This settles isXL(), on which the shape checks depend.
  encoders_.resize(xl ? 2 : 1);
  if (!loadDiffusionNet(folder, QStringLiteral("TextEncoder.mlmodelc"), QStringLiteral("text_encoder"), &encoders_[0], error))
    return false;
  if (xl && !loadDiffusionNet(folder, QStringLiteral("TextEncoder2.mlmodelc"), QStringLiteral("text_encoder_2"),
                              &encoders_[1], error))
    return false;
  if (!loadDiffusionNet(folder, QStringLiteral("Unet.mlmodelc"), QStringLiteral("unet"), &unet_, error) ||
      !loadDiffusionNet(folder, QStringLiteral("VAEDecoder.mlmodelc"), QStringLiteral("vae_decoder"), &decoder_, error))
    return false;
  return checkShapes(error);
}

// The networks must fit one another: token ids in, the encoders' widths into the unet's
// context, the unet's latent into the decoder, an image of a sane size out.
bool TorchDiffusionPipeline::checkShapes(QString* error) {
  auto mismatch = [&](const DiffusionNet& net, const QString& what) {
    *error = QStringLiteral("The network in %1 does not fit this model: %2.").arg(net.folderName, what);
    return false;
  };
  // The width is summed over the encoders below, so it has to start from zero.
  hiddenWidth_ = 0;
  for (std::size_t k = 0; k < encoders_.size(); ++k) {
    const DiffusionNet& enc = encoders_[k];
    const NetDescriptor& d = enc.descriptor;
    if (d.inputs.size() != 1 || !shapeIs(d.inputs[0].shape, {1, kTokenCount}) || !d.inputs[0].integer)
      return mismatch(enc, QStringLiteral("its input must be 1 x 77 int64 token ids"));
    // encode() uses this id without testing it, so a missing token has to be refused here, or -1
    // would be used as padding.
    if (tokenizer_.idOf(d.padToken) < 0) return mismatch(enc, QStringLiteral("its padding token is not in the vocabulary"));
    // Only the upper bound needs a test, as the reader has refused negative indexes.
    if (d.hiddenOutput >= int(d.outputs.size())) return mismatch(enc, QStringLiteral("it has no such hidden output"));
    const auto& hidden = d.outputs[d.hiddenOutput].shape;
    if (hidden.size() != 3 || hidden[0] != 1 || hidden[1] != kTokenCount)
      return mismatch(enc, QStringLiteral("its hidden states must be 1 x 77 x width"));
    hiddenWidth_ += hidden[2];
    // Only the larger family has a second encoder. Its pooled index is -1 when the descriptor
    // leaves it out, which is refused here.
    if (k == 1) {
      if (d.pooledOutput < 0 || d.pooledOutput >= int(d.outputs.size()) || d.outputs[d.pooledOutput].shape.size() != 2 ||
          d.outputs[d.pooledOutput].shape[0] != 1)
        return mismatch(enc, QStringLiteral("it must give pooled states of 1 x width"));
      pooledWidth_ = d.outputs[d.pooledOutput].shape[1];
    }
  }
  const NetDescriptor& u = unet_.descriptor;
  const std::int64_t c = u.latentChannels, h = u.latentHeight, w = u.latentWidth;
  const TensorDescriptor* sample = u.input(QStringLiteral("sample"));
  // The order matters: the sample is tested for null before its shape is read, and the shape for
  // four dimensions before they are indexed. Latent sizes missing from the descriptor are 0 and
  // fail first.
  if (c < 1 || h < 1 || w < 1 || !sample || sample->shape.size() != 4 || (sample->shape[0] != 1 && sample->shape[0] != 2) ||
      sample->shape[1] != c || sample->shape[2] != h || sample->shape[3] != w)
    return mismatch(unet_, QStringLiteral("its sample must be 1 or 2 x latent channels x latent height x latent width"));
  unetBatch_ = int(sample->shape[0]);
  // This cannot overflow, because the sizes equal those of the sample, whose element count the
  // reader has limited.
  latentCount_ = c * h * w;
  const TensorDescriptor* timestep = u.input(QStringLiteral("timestep"));
  // Counting elements lets a scalar, a list of one and a list of one per sample all pass;
  // unetInputs() fills whichever was declared.
  if (!timestep || (timestep->elementCount() != 1 && timestep->elementCount() != unetBatch_))
    return mismatch(unet_, QStringLiteral("it needs a timestep of one value or one per sample"));
  const TensorDescriptor* context = u.input(QStringLiteral("encoder_hidden_states"));
  if (!context || !shapeIs(context->shape, {unetBatch_, kTokenCount, hiddenWidth_}))
    return mismatch(unet_, QStringLiteral("its encoder_hidden_states must be batch x 77 x %1").arg(hiddenWidth_));
  // An input that unetInputs() does not know would be passed without values, so it is refused at
  // load time. In the smaller family that includes text_embeds and time_ids.
  for (const TensorDescriptor& in : u.inputs) {
    const bool known = in.name == QLatin1String("sample") || in.name == QLatin1String("timestep") ||
                       in.name == QLatin1String("encoder_hidden_states") ||
                       (isXL() && (in.name == QLatin1String("text_embeds") || in.name == QLatin1String("time_ids")));
    if (!known) return mismatch(unet_, QStringLiteral("its input %1 is not one this program provides").arg(in.name));
  }
  if (isXL()) {
    const TensorDescriptor* embeds = u.input(QStringLiteral("text_embeds"));
    const TensorDescriptor* timeIds = u.input(QStringLiteral("time_ids"));
    if (!embeds || !shapeIs(embeds->shape, {unetBatch_, pooledWidth_}) || !timeIds ||
        !shapeIs(timeIds->shape, {unetBatch_, 6}))
      return mismatch(unet_, QStringLiteral("it needs text_embeds of batch x %1 and time_ids of batch x 6").arg(pooledWidth_));
  }
  // Each descriptor has a first output, since the reader refuses an empty list.
  if (u.outputs[0].elementCount() != sample->elementCount())
    return mismatch(unet_, QStringLiteral("its output must have the sample's shape"));
  const NetDescriptor& v = decoder_.descriptor;
  // The decoder takes one latent at a time, even where the unet works on two samples.
  if (v.inputs.size() != 1 || !shapeIs(v.inputs[0].shape, {1, c, h, w}))
    return mismatch(decoder_, QStringLiteral("its input must be one latent of 1 x %1 x %2 x %3").arg(c).arg(h).arg(w));
  const auto& image = v.outputs[0].shape;
  // The layout is batch, colour, height, width. Sizes below 1 cannot occur here because the reader
  // refuses them.
  if (image.size() != 4 || image[0] != 1 || image[1] != 3 || image[2] > kMaxImageSide || image[3] > kMaxImageSide)
    return mismatch(decoder_, QStringLiteral("its output must be one RGB image of at most 4096 x 4096"));
  // decode() divides by this factor, and a descriptor that leaves it out gives 0.
  if (!(v.scalingFactor > 0) || !std::isfinite(v.scalingFactor))
    return mismatch(decoder_, QStringLiteral("it needs a positive scaling factor"));
  imageHeight_ = image[2];
  imageWidth_ = image[3];
  return true;
}

// Runs every encoder on the same text. Tokenizing is repeated for each one because their padding
// tokens may differ.
bool TorchDiffusionPipeline::encode(const QString& text, EncodedText* out, QString* error) const {
  std::vector<std::vector<float>> hiddenParts;
  for (std::size_t k = 0; k < encoders_.size(); ++k) {
    const DiffusionNet& enc = encoders_[k];
    const NetDescriptor& d = enc.descriptor;
    NetTensor ids;
    ids.shape = {1, kTokenCount};
    ids.integer = true;
    for (std::int64_t id : tokenizer_.encode(text, tokenizer_.idOf(d.padToken))) ids.values.push_back(float(id));
    std::vector<NetTensor> outputs;
    std::string why;
    if (!enc.net->run({ids}, &outputs, &why)) {
      *error = QStringLiteral("The text encoder failed: %1").arg(QString::fromStdString(why));
      return false;
    }
    const std::int64_t width = d.outputs[d.hiddenOutput].shape[2];
    // The network may return something other than its descriptor declares, and the joining below
    // and the unet rely on these counts. The number of outputs is tested before any of them is
    // indexed.
    if (int(outputs.size()) <= d.hiddenOutput || outputs[d.hiddenOutput].elementCount() != kTokenCount * width ||
        (k == 1 && (int(outputs.size()) <= d.pooledOutput || outputs[d.pooledOutput].elementCount() != pooledWidth_))) {
      *error = QStringLiteral("The text encoder in %1 gave states of another shape than its descriptor says.").arg(enc.folderName);
      return false;
    }
    hiddenParts.push_back(std::move(outputs[d.hiddenOutput].values));
    // This cannot take the tensor moved just above: checkShapes() wants three dimensions for the
    // hidden output and two for the pooled one, so the indexes differ.
    if (k == 1) out->pooled = std::move(outputs[d.pooledOutput].values);
  }
  // The larger family joins both encoders' states token by token.
  out->hidden.clear();
  out->hidden.reserve(std::size_t(kTokenCount * hiddenWidth_));
  // Placing the arrays end to end would mix up the tokens, so each token's slices are joined in
  // turn. With widths 768 and 1280, token 1 takes values 768 to 1535 of the first part and 1280 to
  // 2559 of the second, and fills 2048 to 4095 of the result.
  for (int t = 0; t < kTokenCount; ++t) {
    for (const auto& part : hiddenParts) {
      const std::size_t width = part.size() / kTokenCount;
      out->hidden.insert(out->hidden.end(), part.begin() + t * width, part.begin() + (t + 1) * width);
    }
  }
  return true;
}

// Builds the unet's inputs in the order the descriptor lists them, which is the order the network
// takes them in. The batch must be the one the unet declares, as the shapes are copied from the
// descriptor.
std::vector<NetTensor> TorchDiffusionPipeline::unetInputs(int batch, const std::vector<float>& latents, int timestep,
                                                          const EncodedText* first, const EncodedText* second) const {
  std::vector<NetTensor> inputs;
  for (const TensorDescriptor& in : unet_.descriptor.inputs) {
    NetTensor t;
    t.shape = in.shape;
    t.integer = in.integer;
    // The second text may be null when the batch is 1, because only entries below the batch are
    // used.
    const EncodedText* parts[2] = {first, second};
    for (int b = 0; b < batch; ++b) {
      if (in.name == QLatin1String("sample")) {
        // Every sample in the batch gets the same latent; the samples differ only in their text.
        t.values.insert(t.values.end(), latents.begin(), latents.end());
      } else if (in.name == QLatin1String("encoder_hidden_states")) {
        t.values.insert(t.values.end(), parts[b]->hidden.begin(), parts[b]->hidden.end());
      } else if (in.name == QLatin1String("text_embeds")) {
        t.values.insert(t.values.end(), parts[b]->pooled.begin(), parts[b]->pooled.end());
      } else if (in.name == QLatin1String("time_ids")) {
        // Original size, crop origin, target size: the image size, uncropped.
        const float h = float(imageHeight_), w = float(imageWidth_);
        // Height comes before width in each pair, so an image 768 wide and 512 high gives 512,
        // 768, 0, 0, 512, 768.
        t.values.insert(t.values.end(), {h, w, 0.f, 0.f, h, w});
      }
    }
    // Filled outside the batch loop because its length follows the descriptor: one value, or one
    // per sample.
    if (in.name == QLatin1String("timestep")) t.values.assign(std::size_t(in.elementCount()), float(timestep));
    inputs.push_back(std::move(t));
  }
  return inputs;
}

// Predicts the noise or velocity for one timestep, once with the negative prompt and once with the
// prompt, and blends the two by the guidance scale.
bool TorchDiffusionPipeline::denoise(const std::vector<float>& latents, int timestep, const EncodedText& uncond,
                                     const EncodedText& cond, float guidance, std::vector<float>* prediction,
                                     QString* error) const {
  std::vector<float> joined;  // uncond then cond
  const std::size_t n = std::size_t(latentCount_);
  // Both forms put the unconditional result first, which the split below depends on. Reversing a
  // pair would hand the guidance the prompt and the negative prompt the wrong way round.
  const std::vector<std::pair<const EncodedText*, const EncodedText*>> runs =
      unetBatch_ == 2 ? std::vector<std::pair<const EncodedText*, const EncodedText*>>{{&uncond, &cond}}
                      : std::vector<std::pair<const EncodedText*, const EncodedText*>>{{&uncond, nullptr}, {&cond, nullptr}};
  for (const auto& [a, b] : runs) {
    std::vector<NetTensor> outputs;
    std::string why;
    if (!unet_.net->run(unetInputs(unetBatch_, latents, timestep, a, b), &outputs, &why)) {
      *error = QStringLiteral("The denoising network failed: %1").arg(QString::fromStdString(why));
      return false;
    }
    // Afterwards the joined list holds exactly 2n values, from one run of 2n or two runs of n, so
    // the pointer to its second half is valid.
    if (outputs.empty() || outputs[0].values.size() != n * std::size_t(unetBatch_)) {
      *error = QStringLiteral("The denoising network gave an output of another shape than its sample.");
      return false;
    }
    joined.insert(joined.end(), outputs[0].values.begin(), outputs[0].values.end());
  }
  // A single NaN or infinity would enter the latents and spread through the remaining steps, so
  // the run stops here.
  if (!std::all_of(joined.begin(), joined.end(), [](float x) { return std::isfinite(x); })) {
    *error = QStringLiteral("The denoising network gave values that are not numbers.");
    return false;
  }
  *prediction = guidedPrediction(joined.data(), joined.data() + n, n, guidance);
  return true;
}

bool TorchDiffusionPipeline::decode(const std::vector<float>& latents, QImage* image, QString* error) const {
  NetTensor z;
  z.shape = decoder_.descriptor.inputs[0].shape;
  const float scale = float(decoder_.descriptor.scalingFactor);
  z.values.reserve(latents.size());
  // Undoes the scaling that the denoiser's latents carry: with a factor of 0.18215, a latent value
  // of 0.5 becomes about 2.745.
  for (float x : latents) z.values.push_back(x / scale);
  std::vector<NetTensor> outputs;
  std::string why;
  if (!decoder_.net->run({z}, &outputs, &why)) {
    *error = QStringLiteral("The image decoder failed: %1").arg(QString::fromStdString(why));
    return false;
  }
  const std::int64_t plane = imageWidth_ * imageHeight_;
  // The pixel loop reads three full planes, so any other count must be refused first.
  if (outputs.empty() || outputs[0].elementCount() != 3 * plane) {
    *error = QStringLiteral("The image decoder gave an image of another size than its descriptor says.");
    return false;
  }
  const float* rgb = outputs[0].values.data();
  QImage out(int(imageWidth_), int(imageHeight_), QImage::Format_RGB32);
  if (out.isNull()) {
    *error = QStringLiteral("Not enough memory for the generated image.");
    return false;
  }
  // The decoder's colours run from -1 to 1.
  auto channel = [](float v) {
    // -1 gives 0, 0 gives 128 (127.5 rounded up) and 1 gives 255. Values outside the range are
    // clamped, and those that are not finite turn black in that channel.
    const float x = std::isfinite(v) ? (v + 1.f) * 0.5f : 0.f;
    return int(std::lround(std::clamp(x, 0.f, 1.f) * 255.f));
  };
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      // The colours lie in separate planes, red, green, then blue. In a 512 x 512 image, the pixel
      // at x = 3, y = 1 has index 515 and is read from 515, 262659 and 524803.
      const std::int64_t i = std::int64_t(y) * imageWidth_ + x;
      line[x] = qRgb(channel(rgb[i]), channel(rgb[plane + i]), channel(rgb[2 * plane + i]));
    }
  }
  *image = out;
  return true;
}

// An empty list means failure or cancellation. The error text tells them apart: it is set on
// failure and stays empty when the progress callback stops the run. Images already finished are
// dropped in both cases.
QList<QImage> TorchDiffusionPipeline::generate(const DiffusionSettings& settings, const DiffusionProgress& progress,
                                               QString* error) {
  QString why;
  QList<QImage> images;
  auto failed = [&]() {
    if (error) *error = why;
    return QList<QImage>();
  };
  if (error) error->clear();
  const NoiseSchedule& schedule = unet_.descriptor.schedule;
  // The sampler visits a selection of the training timesteps, so it cannot take more steps than
  // there are.
  if (settings.stepCount < 1 || settings.stepCount > schedule.trainTimesteps) {
    why = QStringLiteral("The step count must be between 1 and %1.").arg(schedule.trainTimesteps);
    return failed();
  }
  if (!std::isfinite(settings.guidanceScale)) {
    why = QStringLiteral("The guidance scale must be a number.");
    return failed();
  }
  if (settings.imageCount < 1 || settings.imageCount > kMaxImagesPerRun) {
    why = QStringLiteral("The image count must be between 1 and %1.").arg(kMaxImagesPerRun);
    return failed();
  }
  EncodedText cond;
  EncodedText uncond;
  // The texts do not change during a run, so they are encoded once and shared by all images and
  // steps. An empty negative prompt still gives a full row of ids.
  if (!encode(settings.prompt, &cond, &why) || !encode(settings.negativePrompt, &uncond, &why)) return failed();
  const DdimScheduler scheduler(schedule, settings.stepCount);
  // The loop follows the scheduler's own list, so an index can never pass its end.
  const int steps = int(scheduler.timesteps().size());
  // One generator serves the whole run, and each image draws after the one before it. Creating it
  // inside the loop would start every image from the same seed.
  DiffusionNoise noise(settings.seed);
  for (int image = 0; image < settings.imageCount; ++image) {
    // DDIM starts from unit noise.
    std::vector<float> latents = noise.next(std::size_t(latentCount_));
    for (int step = 0; step < steps; ++step) {
      std::vector<float> prediction;
      if (!denoise(latents, scheduler.timesteps()[step], uncond, cond, settings.guidanceScale, &prediction, &why))
        return failed();
      // Advances the latents in place; the next prediction must see the result, so the steps
      // cannot be reordered or run side by side.
      scheduler.step(step, prediction, &latents);
      // The count starts again at 1 for each image. Returning false stops the whole run, not just
      // the current image.
      if (progress && !progress(step + 1, steps)) return {};
    }
    QImage decoded;
    if (!decode(latents, &decoded, &why)) return failed();
    images << decoded;
  }
  return images;
}

}  // namespace

// The caller's error is written only on failure and may be null. A pipeline that failed to load is
// destroyed here and never handed out.
std::unique_ptr<DiffusionPipeline> loadDiffusionPipeline(const QString& folder, bool xl, QString* error) {
  auto pipeline = std::make_unique<TorchDiffusionPipeline>();
  QString why;
  if (!pipeline->load(folder, xl, &why)) {
    if (error) *error = why;
    return nullptr;
  }
  return pipeline;
}

}  // namespace tovalen::ml
