// The Gemini wire format: request bodies and the reading of answers, as plain functions.
//
// Bodies are compact JSON with the keys exactly as the API names them (camel and snake case
// mixed). Answers are read strictly: a key that is present with the wrong JSON type fails the
// whole reading with the JSON reader's error, as does a body that is not a JSON object; absent
// keys and nulls are simply absent. An image answer that does not read is read once more with
// every key of the document turned from snake case into camel case, and that second error is the
// one passed on. An answer whose arrays and objects nest deeper than kMaxAnswerDepth fails as one
// that does not read, before it is parsed.
#pragma once

#include "ai/gemini_service.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tovalen::ai::geminiwire {

/// The models a chain from PREFERRED tries: PREFERRED and the entries after it when CHAIN holds
/// it, else PREFERRED and then all of CHAIN.
QStringList modelsToTry(const QString& preferred, const QStringList& chain);

/// {"contents":[{"parts":[...]}]}: a text part {"text"}, an inline part {"inline_data":
/// {"mime_type","data"}} with the data in base64.
QByteArray textRequestBody(const QList<GeminiService::Part>& parts);
/// The image request: the prompt part, one inline PNG part per picture, and "generationConfig"
/// with "responseModalities" and, when ASPECTRATIO is given, "image_config".
QByteArray imageRequestBody(const QString& prompt, const std::optional<QString>& aspectRatio,
                            const std::vector<QByteArray>& pngImages);

/// BODY as UTF-8, or "No body" when it is not valid UTF-8.
QString utf8OrNoBody(const QByteArray& body);
/// The first 500 grapheme clusters of BODY read as UTF-8 (all of it when shorter), or "nil".
QString preview(const QByteArray& body);
/// TEXT decoded as standard base64 with padding; nothing for any other character or length.
std::optional<QByteArray> strictBase64(const QByteArray& text);

/// The answer of a text exchange (status 200): its first candidate's first part's text, or
/// apiError, emptyResponse or the JSON reader's error.
ServiceResult<QString> readTextAnswer(const QByteArray& body);
/// The answer of an image exchange (status 200): the first decodable inline image's bytes, or
/// apiError, imageSafety, noImageInResponse, emptyResponse (each with its log line) or the JSON
/// reader's error.
ServiceResult<QByteArray> readImageAnswer(const QByteArray& body);

/// Keys of a JSON document turned from snake case into camel case ("mime_type" -> "mimeType"),
/// leading and trailing underscores kept. Exposed for the tests.
QString snakeToCamel(const QString& key);

/// BYTES decoded as PNG, else as any format Qt reads.
std::optional<QImage> decodeImage(const QByteArray& bytes);

}  // namespace tovalen::ai::geminiwire
