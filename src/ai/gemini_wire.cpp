/*
 * Turns prompts and pictures into request bodies, and answer bodies into text, image bytes or a
 * MediaError. Reading an answer runs in stages: parseObject yields a JSON object, field and
 * requireObjects check types while the values are picked out, and only then does the reader weigh
 * API errors, safety blocks and empty results. The helpers report a malformed document by throwing
 * GeminiJsonError, which readTextAnswer and readImageAnswer catch and return as an error value. No
 * state is kept between calls, so each result depends on the arguments alone.
 */
#include "ai/gemini_wire.h"

#include "ai/hosted_json.h"
#include "platform/system/console_log.h"

#include <QBuffer>
#include <QImageReader>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

namespace tovalen::ai::geminiwire {

using Json = nlohmann::ordered_json;

namespace {

// Thrown by the reading helpers and caught in both answer readers; a new caller of those helpers
// needs the same catch.
struct GeminiJsonError {
  std::string what;
};

MediaError geminiJsonError(const std::string& what) {
  return MediaError::make(QStringLiteral("Tovalen.JSON"), 3840,
                          QStringLiteral("The data couldn't be read because it isn't in the correct format. (") +
                              QString::fromStdString(what) + QStringLiteral(")"));
}

// Returns the text with its quotes and escapes, ready to splice into a hand-written body: a"b
// comes back as the six characters "a\"b".
std::string quoteJson(const QString& text) { return Json(text.toStdString()).dump(); }

enum class Kind { string, object, array, integer };

bool hasKind(const Json& value, Kind kind) {
  switch (kind) {
    case Kind::string: return value.is_string();
    case Kind::object: return value.is_object();
    case Kind::array: return value.is_array();
    case Kind::integer:
      if (value.is_number_integer()) return true;
      if (value.is_number_float()) {
        const double d = value.get<double>();
        // A whole number written as a float counts as an integer: 503.0 passes, 503.5 does not.
        // The floor of an infinity equals itself, so isfinite is what turns that down.
        return std::isfinite(d) && std::floor(d) == d;
      }
      return false;
  }
  return false;
}

// KEY of OBJ when it is there and not null, checked to be of KIND (else the reading fails).
const Json* field(const Json& obj, const char* key, Kind kind) {
  const auto it = obj.find(key);
  // Absent and null give the same nullptr, so callers need one test; only a present value of
  // another type throws.
  if (it == obj.end() || it->is_null()) return nullptr;
  if (!hasKind(*it, kind)) throw GeminiJsonError{std::string("\"") + key + "\" has the wrong type"};
  // The pointer leads into OBJ and is good only while that document lives.
  return &*it;
}

// The elements of ARRAY, each required to be an object.
void requireObjects(const Json& array, const char* what) {
  // A lookup in a value that is not an object finds nothing, so without this check a stray string
  // or number in the array would pass for an element with no keys.
  for (const Json& element : array) {
    if (!element.is_object()) throw GeminiJsonError{std::string("an element of \"") + what + "\" is not an object"};
  }
}

Json parseObject(const QByteArray& body) {
  // Read answers are walked recursively (withCamelKeys): their nesting is bounded first.
  if (!jsonNestingWithin(body)) throw GeminiJsonError{"nested too deeply"};
  // With exceptions turned off, bad input gives a discarded value instead of nlohmann's own
  // exception, which the readers' catch blocks do not handle.
  Json doc = Json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded()) throw GeminiJsonError{"not JSON"};
  if (!doc.is_object()) throw GeminiJsonError{"not a JSON object"};
  return doc;
}

// "error": message or "Unknown API error", when the answer has one.
std::optional<QString> apiErrorMessage(const Json& doc) {
  const Json* error = field(doc, "error", Kind::object);
  if (!error) return std::nullopt;
  // The result is dropped on purpose: the call is there for its type check, so a "code" sent as a
  // string fails the whole reading.
  field(*error, "code", Kind::integer);
  const Json* message = field(*error, "message", Kind::string);
  return message ? QString::fromStdString(message->get<std::string>()) : QStringLiteral("Unknown API error");
}

QString stringOf(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// ---- image answers ----

struct InlineImage {
  QString mimeType;
  // Still the base64 text from the answer; readImageAnswer decodes it.
  QByteArray data;
};

struct ImagePart {
  bool hasText = false;
  std::optional<InlineImage> inlineData;
};

struct ImageCandidate {
  std::optional<QString> finishReason;
  bool hasContent = false;
  // Unset when the answer has no "parts", empty when it has an empty array. The first ends as
  // emptyResponse, the second as noImageInResponse.
  std::optional<std::vector<ImagePart>> parts;
};

struct ImageAnswer {
  std::optional<QString> errorMessage;
  std::optional<std::vector<ImageCandidate>> candidates;
};

std::optional<InlineImage> readInline(const Json& part, const char* key) {
  const Json* inline_ = field(part, key, Kind::object);
  if (!inline_) return std::nullopt;
  const Json* data = field(*inline_, "data", Kind::string);
  // An inline object without data fails the whole document rather than being skipped as a part.
  if (!data) throw GeminiJsonError{std::string("\"") + key + "\" has no \"data\""};
  InlineImage image;
  image.data = QByteArray::fromStdString(data->get<std::string>());
  if (const Json* m = field(*inline_, "mimeType", Kind::string)) {
    image.mimeType = stringOf(*m);
  } else if (const Json* snake = field(*inline_, "mime_type", Kind::string)) {
    image.mimeType = stringOf(*snake);
  } else {
    image.mimeType = QStringLiteral("image/png");
  }
  return image;
}

// Reads all candidates although readImageAnswer uses just the first, so a wrong type in a later
// one still fails the answer.
ImageAnswer readImageDocument(const Json& doc) {
  ImageAnswer answer;
  answer.errorMessage = apiErrorMessage(doc);
  if (const Json* candidates = field(doc, "candidates", Kind::array)) {
    requireObjects(*candidates, "candidates");
    answer.candidates.emplace();
    for (const Json& c : *candidates) {
      ImageCandidate candidate;
      if (const Json* reason = field(c, "finishReason", Kind::string)) candidate.finishReason = stringOf(*reason);
      if (const Json* content = field(c, "content", Kind::object)) {
        candidate.hasContent = true;
        if (const Json* parts = field(*content, "parts", Kind::array)) {
          requireObjects(*parts, "parts");
          candidate.parts.emplace();
          for (const Json& p : *parts) {
            ImagePart part;
            part.hasText = field(p, "text", Kind::string) != nullptr;
            part.inlineData = readInline(p, "inlineData");
            // The snake case spelling is looked at only when the camel case one is absent or null.
            if (!part.inlineData) part.inlineData = readInline(p, "inline_data");
            candidate.parts->push_back(std::move(part));
          }
        }
      }
      answer.candidates->push_back(std::move(candidate));
    }
  }
  return answer;
}

// Rebuilds the value with renamed keys and leaves strings and numbers as they are. Document order
// settles a clash: when "mime_type" comes before "mimeType", the value of "mime_type" is kept.
Json withCamelKeys(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string key = snakeToCamel(QString::fromStdString(it.key())).toStdString();
      if (!out.contains(key)) out[key] = withCamelKeys(it.value());  // the first of clashing keys wins
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(withCamelKeys(element));
    return out;
  }
  return value;
}

// Appends the standard base64 of DATA (with padding) to OUT, written in place.
void appendGeminiBase64(QByteArray& out, const QByteArray& data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const qsizetype at = out.size();
  const qsizetype n = data.size();
  // Each started group of three bytes takes four characters: 5 bytes give (5 + 2) / 3 * 4 = 8.
  out.resize(at + (n + 2) / 3 * 4);
  // Taken after the resize, which may move the buffer; an earlier pointer could dangle.
  char* o = out.data() + at;
  const auto* in = reinterpret_cast<const unsigned char*>(data.constData());
  qsizetype i = 0;
  // Three bytes make 24 bits, cut into four indexes of 6 bits: "Man" becomes "TWFu". The top index
  // needs no mask, as nothing lies above bit 23.
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  }
  // One or two bytes are left over, and missing ones count as zero bits: "M" becomes "TQ==" and
  // "Ma" becomes "TWE=".
  if (i < n) {
    const uint32_t v = (uint32_t(in[i]) << 16) | (i + 1 < n ? uint32_t(in[i + 1]) << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
}

}  // namespace

QStringList modelsToTry(const QString& preferred, const QStringList& chain) {
  // With a chain of A, B, C, preferring B gives B, C, so A is not tried; preferring an unlisted X
  // gives X, A, B, C.
  const qsizetype at = chain.indexOf(preferred);
  if (at >= 0) return chain.mid(at);
  return QStringList{preferred} + chain;
}

QByteArray textRequestBody(const QList<GeminiService::Part>& parts) {
  Json list = Json::array();
  for (const GeminiService::Part& part : parts) {
    if (part.isInline) {
      list.push_back({{"inline_data",
                       {{"mime_type", part.mimeType.toStdString()}, {"data", part.data.toBase64().toStdString()}}}});
    } else {
      list.push_back({{"text", part.text.toStdString()}});
    }
  }
  // nlohmann chooses between object and array by the shape of a braced list; Json::array settles
  // that "contents" is an array holding one object.
  const Json body = {{"contents", Json::array({{{"parts", list}}})}};
  return QByteArray::fromStdString(body.dump());
}

// Writes the JSON text directly, so each picture's base64 lands in the final buffer without a JSON
// tree holding another copy. Base64 characters need no escaping; the prompt and the ratio do, and
// go through quoteJson.
QByteArray imageRequestBody(const QString& prompt, const std::optional<QString>& aspectRatio,
                            const std::vector<QByteArray>& pngImages) {
  const std::string promptJson = quoteJson(prompt);
  qsizetype size = static_cast<qsizetype>(promptJson.size()) + 200;
  // The exact base64 length plus room for the 52 characters wrapped around each picture. The total
  // is only a reservation: a longer body would still be right, at the cost of a reallocation.
  for (const QByteArray& png : pngImages) size += (png.size() + 2) / 3 * 4 + 64;
  QByteArray out;
  out.reserve(size);
  out += "{\"contents\":[{\"parts\":[{\"text\":";
  out += promptJson;
  out += '}';
  for (const QByteArray& png : pngImages) {
    out += ",{\"inline_data\":{\"mime_type\":\"image/png\",\"data\":\"";
    appendGeminiBase64(out, png);
    out += "\"}}";
  }
  out += "]}],\"generationConfig\":{\"responseModalities\":[\"TEXT\",\"IMAGE\"]";
  if (aspectRatio) {
    out += ",\"image_config\":{\"aspect_ratio\":";
    out += quoteJson(*aspectRatio);
    out += '}';
  }
  // Closes "generationConfig" and then the body, whether or not "image_config" was written.
  out += "}}";
  return out;
}

namespace {
std::optional<QString> strictUtf8(const QByteArray& bytes) {
  // The flag keeps a leading byte order mark in the text, where the decoder would otherwise drop
  // it.
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}
}  // namespace

QString utf8OrNoBody(const QByteArray& body) { return strictUtf8(body).value_or(QStringLiteral("No body")); }

QString preview(const QByteArray& body) {
  const std::optional<QString> text = strictUtf8(body);
  if (!text) return QStringLiteral("nil");
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, *text);
  qsizetype end = 0;
  // Counting clusters rather than code units keeps the cut from splitting an emoji or a letter
  // from its accent.
  for (int i = 0; i < 500; ++i) {
    const qsizetype next = graphemes.toNextBoundary();
    // No further boundary means the text ran out before 500 clusters, so it is returned whole;
    // empty text ends here on the first turn.
    if (next < 0) return *text;
    end = next;
  }
  return text->left(end);
}

std::optional<QByteArray> strictBase64(const QByteArray& text) {
  // Padding is required: "TQ" is refused, while "TQ==" gives one byte.
  if (text.size() % 4 != 0) return std::nullopt;
  qsizetype padding = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      ++padding;
    } else if (!alphabet || padding > 0) {
      // Once a "=" was seen, only more of them may follow, so "TQ=A" is refused here.
      return std::nullopt;
    }
  }
  // Catches what the scan lets through, such as "A===".
  if (padding > 2) return std::nullopt;
  auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

QString snakeToCamel(const QString& key) {
  qsizetype first = 0;
  while (first < key.size() && key[first] == u'_') ++first;
  // A key that is empty or all underscores has no word to convert, and words.first() below relies
  // on there being one.
  if (first == key.size()) return key;
  qsizetype last = key.size() - 1;
  while (last > first && key[last] == u'_') --last;
  const QString middle = key.mid(first, last - first + 1);
  const QStringList words = middle.split(u'_', Qt::SkipEmptyParts);
  // A single word is returned untouched; lower-casing it would turn an existing "mimeType" into
  // "mimetype".
  if (words.size() == 1) return key;
  // "_inline_data_" has first = 1 and last = 11, so "inline_data" becomes "inlineData" and the
  // outer underscores go back on: "_inlineData_".
  QString joined = words.first().toLower();
  for (qsizetype i = 1; i < words.size(); ++i) joined += words[i].left(1).toUpper() + words[i].mid(1).toLower();
  return key.left(first) + joined + key.mid(last + 1);
}

ServiceResult<QString> readTextAnswer(const QByteArray& body) {
  try {
    const Json doc = parseObject(body);
    // Held until the candidates are checked, so a wrong type among them wins over the API's own
    // message.
    const std::optional<QString> error = apiErrorMessage(doc);
    std::optional<QString> text;
    if (const Json* candidates = field(doc, "candidates", Kind::array)) {
      requireObjects(*candidates, "candidates");
      for (size_t i = 0; i < candidates->size(); ++i) {
        const Json* content = field((*candidates)[i], "content", Kind::object);
        if (!content) continue;
        const Json* parts = field(*content, "parts", Kind::array);
        if (!parts) continue;
        requireObjects(*parts, "parts");
        for (size_t j = 0; j < parts->size(); ++j) {
          const Json* t = field((*parts)[j], "text", Kind::string);
          // Only the very first part can supply the text; the loops go on purely to check the
          // types of the rest. If that part has no text, a later one does not stand in and the
          // answer is emptyResponse.
          if (i == 0 && j == 0 && t) text = stringOf(*t);
        }
      }
    }
    if (error) return GeminiService::makeError(GeminiService::apiError, 0, *error);
    if (!text || text->isEmpty()) return GeminiService::makeError(GeminiService::emptyResponse);
    return *text;
  } catch (const GeminiJsonError& e) {
    return geminiJsonError(e.what);
  }
}

ServiceResult<QByteArray> readImageAnswer(const QByteArray& body) {
  ImageAnswer answer;
  try {
    answer = readImageDocument(parseObject(body));
  } catch (const GeminiJsonError&) {
    // The body is parsed afresh for the second try, so one that is not JSON at all simply fails
    // again with the same error.
    try {
      answer = readImageDocument(withCamelKeys(parseObject(body)));
    } catch (const GeminiJsonError& second) {
      return geminiJsonError(second.what);
    }
  }
  if (answer.errorMessage) return GeminiService::makeError(GeminiService::apiError, 0, *answer.errorMessage);
  if (answer.candidates && !answer.candidates->empty()) {
    const ImageCandidate& first = answer.candidates->front();
    // Tested before the parts, so a blocked answer is reported as such whatever content it
    // carries. An unset reason compares unequal.
    if (first.finishReason == QStringLiteral("IMAGE_SAFETY")) {
      ConsoleLog::line(QStringLiteral("⚠️ Gemini Image: Blocked by IMAGE_SAFETY filter."));
      return GeminiService::makeError(GeminiService::imageSafety);
    }
    if (first.hasContent && first.parts) {
      QStringList kinds;
      for (const ImagePart& part : *first.parts) {
        if (part.inlineData) {
          // Data that fails strict decoding does not end the search: the part is noted in kinds
          // and the next one is tried.
          if (std::optional<QByteArray> bytes = strictBase64(part.inlineData->data)) return std::move(*bytes);
        }
        kinds << (part.hasText ? QStringLiteral("text") : part.inlineData ? QStringLiteral("inlineData") : QStringLiteral("unknown"));
      }
      ConsoleLog::line(QStringLiteral("⚠️ Gemini Image: Response had parts [%1] but no image data. Raw preview: %2")
                           .arg(kinds.join(QStringLiteral(", ")), ConsoleLog::outside(preview(body))));
      return GeminiService::makeError(GeminiService::noImageInResponse);
    }
  }
  // Reached when there are no candidates, or the first has no content or no parts.
  ConsoleLog::line(QStringLiteral("⚠️ Gemini Image: No parts in response. Raw: ") + ConsoleLog::outside(preview(body)));
  return GeminiService::makeError(GeminiService::emptyResponse);
}

std::optional<QImage> decodeImage(const QByteArray& bytes) {
  {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader png(&buffer, "png");
    // Without this, Qt could detect another format and the PNG attempt would not be limited to
    // PNG.
    png.setAutoDetectImageFormat(false);
    QImage image = png.read();
    if (!image.isNull()) return image;
  }
  // A fresh buffer starts at the first byte, whereas the failed PNG attempt may have moved the
  // position of the other one.
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader any(&buffer);
  QImage image = any.read();
  if (image.isNull()) return std::nullopt;
  return image;
}

}  // namespace tovalen::ai::geminiwire
