/*
 * Reads the JSON description of one network and refuses it unless its values are usable on their
 * own. Everything is gathered in a local descriptor and copied out only after the last check, so a
 * failed read leaves the caller's object as it was. Malformed integers travel as -2 until the
 * range checks near the end turn them into errors. Whether several networks fit one another is
 * left to the pipeline.
 */
#include "diffusion_descriptor.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace tovalen::ml {

namespace {

constexpr qint64 kMaxDescriptorBytes = 1024 * 1024;
// No tensor a network takes or gives may exceed 64 M elements (256 MB of floats).
constexpr std::int64_t kMaxTensorElements = 64ll * 1024 * 1024;

// Refuses a missing or empty list, so code holding a descriptor that was read successfully may use
// the first input and output without testing for them. On failure the list may already hold some
// entries.
bool readDescriptorTensors(const QJsonValue& value, std::vector<TensorDescriptor>* out) {
  if (!value.isArray() || value.toArray().isEmpty()) return false;
  for (const QJsonValue& entry : value.toArray()) {
    const QJsonObject object = entry.toObject();
    TensorDescriptor tensor;
    tensor.name = object.value(QLatin1String("name")).toString();
    const QString dtype = object.value(QLatin1String("dtype")).toString(QStringLiteral("float32"));
    if (dtype != QLatin1String("float32") && dtype != QLatin1String("int64")) return false;
    tensor.integer = dtype == QLatin1String("int64");
    const QJsonArray shape = object.value(QLatin1String("shape")).toArray();
    if (tensor.name.isEmpty() || shape.size() > 8) return false;
    std::int64_t count = 1;
    for (const QJsonValue& d : shape) {
      const double v = d.toDouble(-1);
      if (!d.isDouble() || v < 1 || v > double(kMaxTensorElements) || v != std::floor(v)) return false;
      tensor.shape.push_back(std::int64_t(v));
      // The product cannot overflow: both factors are at most 2^26 here, so it stays within 2^52
      // before the limit is tested.
      count *= std::int64_t(v);
      if (count > kMaxTensorElements) return false;
    }
    out->push_back(tensor);
  }
  return true;
}

// The fallback serves only an absent key. A wrong type, a fraction such as 3.5 or a number outside
// -1 to 1000000 gives -2, which every caller's check refuses; -1 has to pass because it means "no
// pooled output".
int descriptorInt(const QJsonObject& object, const char* key, int fallback) {
  const QJsonValue v = object.value(QLatin1String(key));
  if (v.isUndefined()) return fallback;
  const double d = v.toDouble(-1e18);
  return d == std::floor(d) && d >= -1 && d <= 1e6 ? int(d) : -2;
}

}  // namespace

// An empty shape counts as one element, which is how a scalar timestep is measured.
std::int64_t TensorDescriptor::elementCount() const {
  std::int64_t count = 1;
  for (std::int64_t d : shape) count *= d;
  return count;
}

// The pointer leads into the inputs list and holds only while that list is neither changed nor
// destroyed. Null means no input has that name.
const TensorDescriptor* NetDescriptor::input(const QString& name) const {
  for (const TensorDescriptor& t : inputs)
    if (t.name == name) return &t;
  return nullptr;
}

bool readNetDescriptor(const QString& path, NetDescriptor* out, QString* error) {
  auto fail = [&](const QString& why) {
    if (error) *error = QStringLiteral("The model descriptor %1 %2.").arg(path, why);
    return false;
  };
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot be read"));
  if (file.size() > kMaxDescriptorBytes) return fail(QStringLiteral("is too large"));
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return fail(QStringLiteral("is not a JSON object"));
  const QJsonObject o = doc.object();
  if (o.value(QLatin1String("format")).toString() != QLatin1String("tovalen.torchscript") ||
      descriptorInt(o, "formatVersion", 0) != 1)
    return fail(QStringLiteral("is not a TorchScript model descriptor of version 1"));
  NetDescriptor d;
  d.role = o.value(QLatin1String("role")).toString();
  d.modelFile = o.value(QLatin1String("model")).toString(QStringLiteral("model.pt"));
  // The name is later joined to the network's folder, so only a bare file name may pass; a
  // separator or ".." could lead elsewhere.
  if (d.modelFile.isEmpty() || d.modelFile.contains(QLatin1Char('/')) || d.modelFile.contains(QLatin1Char('\\')) ||
      d.modelFile == QLatin1String(".") || d.modelFile == QLatin1String(".."))
    return fail(QStringLiteral("names a model file outside its folder"));
  if (!readDescriptorTensors(o.value(QLatin1String("inputs")), &d.inputs) ||
      !readDescriptorTensors(o.value(QLatin1String("outputs")), &d.outputs))
    return fail(QStringLiteral("has inputs or outputs without a name or a valid shape"));
  d.padToken = o.value(QLatin1String("padToken")).toString(d.padToken);
  d.hiddenOutput = descriptorInt(o, "hiddenOutput", 0);
  d.pooledOutput = descriptorInt(o, "pooledOutput", -1);
  d.latentChannels = descriptorInt(o, "latentChannels", 0);
  d.latentHeight = descriptorInt(o, "latentHeight", 0);
  d.latentWidth = descriptorInt(o, "latentWidth", 0);
  // Zero stands for "not given". Only the decoder needs a factor, so the pipeline tests it there
  // and not here.
  d.scalingFactor = o.value(QLatin1String("scalingFactor")).toDouble(0);
  const QJsonObject s = o.value(QLatin1String("scheduler")).toObject();
  d.schedule.trainTimesteps = descriptorInt(s, "trainTimesteps", 1000);
  d.schedule.betaStart = s.value(QLatin1String("betaStart")).toDouble(d.schedule.betaStart);
  d.schedule.betaEnd = s.value(QLatin1String("betaEnd")).toDouble(d.schedule.betaEnd);
  d.schedule.stepsOffset = descriptorInt(s, "stepsOffset", 1);
  const QString betaSchedule = s.value(QLatin1String("betaSchedule")).toString(QStringLiteral("scaled_linear"));
  const QString prediction = s.value(QLatin1String("prediction")).toString(QStringLiteral("epsilon"));
  d.schedule.scaledLinear = betaSchedule == QLatin1String("scaled_linear");
  d.schedule.predictsVelocity = prediction == QLatin1String("v_prediction");
  if (!d.schedule.scaledLinear && betaSchedule != QLatin1String("linear"))
    return fail(QStringLiteral("names an unknown beta schedule"));
  if (!d.schedule.predictsVelocity && prediction != QLatin1String("epsilon"))
    return fail(QStringLiteral("names an unknown prediction type"));
  // The negated comparisons also refuse NaN, which fails every ordering test. Together they keep 0
  // < betaStart <= betaEnd < 1.
  if (d.schedule.trainTimesteps < 1 || d.schedule.stepsOffset < 0 || !(d.schedule.betaStart > 0) ||
      !(d.schedule.betaEnd >= d.schedule.betaStart) || !(d.schedule.betaEnd < 1))
    return fail(QStringLiteral("has an invalid noise schedule"));
  // Here a -2 from descriptorInt is caught. Latent sizes of 0 pass, since only the unet needs
  // them, and the output indexes are compared with the number of outputs in checkShapes().
  if (d.hiddenOutput < 0 || d.pooledOutput < -1 || d.latentChannels < 0 || d.latentHeight < 0 || d.latentWidth < 0)
    return fail(QStringLiteral("has a negative index or size"));
  *out = d;
  return true;
}

}  // namespace tovalen::ml
