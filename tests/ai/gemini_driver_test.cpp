// The driver's Gemini commands against the local HTTP stub: text through the chain, an image with
// a reference written to a file, a style from a file, errors as answers, a stalled server ended by
// the time-out at the scaled setting, and the key nowhere in what the driver printed or sent.
#include "ai_test_support.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tovalen::test {
namespace {

using Json = nlohmann::json;

// A distinctive text, so that finding it in the output, the errors or a request address can only
// mean that the key leaked there.
const char* const kDriverKey = "AIzaDriverKey42";

// One driver run covers all commands, so the order of the script lines, the queued replies and the
// expected answers depend on each other. Adding a command shifts the indexes used below.
TEST(GeminiDriver, TextImagesAndStylesAsAnswers) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  HttpStub stub;

  QImage picture(32, 18, QImage::Format_RGB32);
  picture.fill(Qt::darkYellow);
  QByteArray png;
  {
    // The inner scope ends the buffer before the bytes are used for the reply and the later
    // comparison.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(picture);
  }
  ASSERT_TRUE(picture.save(home.filePath(QStringLiteral("ref.png"))));
  // The content is no real JPEG, so the type image/jpeg expected in the request must come from the
  // file name.
  QFile style(home.filePath(QStringLiteral("style.jpeg")));
  ASSERT_TRUE(style.open(QIODevice::WriteOnly));
  style.write("jpeg bytes");
  style.close();

  // Replies queue up per model path. The 503 is taken by the text command, which moves on to
  // gemini-2.5-flash; the second reply on this path then serves the style command.
  stub.enqueue(geminiModelPath("gemini-3-flash-preview"), jsonReply(503, "busy"));
  stub.enqueue(geminiModelPath("gemini-2.5-flash"), jsonReply(200, R"({"candidates":[{"content":{"parts":[{"text":"Hello!"}]}}]})"));
  stub.enqueue(geminiModelPath("gemini-2.5-flash-image"),
               jsonReply(200, R"({"candidates":[{"content":{"parts":[{"inline_data":{"data":")" + png.toBase64() + R"("}}]}}]})"));
  stub.enqueue(geminiModelPath("gemini-3-flash-preview"), jsonReply(200, R"({"candidates":[{"content":{"parts":[{"text":"\"Oil.\"\n"}]}}]})"));
  stub.enqueue(geminiModelPath("gemini-2.5-flash-image"), jsonReply(200, R"({"candidates":[{"finishReason":"IMAGE_SAFETY"}]})"));
  HttpStub::Reply stall;
  // This request gets no answer, so it ends only through the driver's own time-out, which the
  // script shortens just before.
  stall.stall = true;
  stub.enqueue(geminiModelPath("gemini-2.5-flash-lite"), stall);

  // The first command runs before the key is set and must fail without a request. The key is typed
  // with a leading blank, which the header check below expects to be gone.
  const AiScriptRun s = runGeminiScript(
      home, stub,
      QStringLiteral("generate-text \"Say hello\" gemini-3-flash-preview\n"
                     "set-api-key GeminiAPIKey \" %1\"\n"
                     "generate-text \"Say hello\" gemini-3-flash-preview\n"
                     "gemini-generate-image out.png \"A harbour\" 16:9 ref.png missing.png\n"
                     "extract-style-from-file style.jpeg\n"
                     "gemini-generate-image blocked.png \"A harbour\" none\n"
                     "time-scale 0.0011\n"
                     "generate-text \"Say hello\" gemini-2.5-flash-lite\n")
          .arg(QString::fromLatin1(kDriverKey)));
  ASSERT_TRUE(s.run.succeeded()) << s.run.errors.toStdString();
  // Eight commands give nine lines because set-api-key prints two, at indexes 1 and 2. Commands
  // that answer with an error neither stop the script nor fail the run.
  ASSERT_EQ(s.lines.size(), 9u) << s.run.output.toStdString();
  EXPECT_EQ(s.lines[0]["error"]["description"], "Gemini API key not set. Enter your key in the AI Director settings.");
  EXPECT_EQ(s.lines[3], Json({{"result", "Hello!"}}));
  EXPECT_EQ(s.lines[4]["result"]["bytes"], png.size());
  QFile out(home.filePath(QStringLiteral("out.png")));
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  EXPECT_EQ(out.readAll(), png);
  // The model's answer was "Oil." in quotes with a line break; both are stripped from the style.
  EXPECT_EQ(s.lines[5], Json({{"result", "Oil."}}));
  EXPECT_EQ(s.lines[6]["error"]["description"], "Image blocked by safety filter. Prompt will be rephrased on retry.");
  // A blocked image must leave no file behind, not even an empty one.
  EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("blocked.png"))));
  EXPECT_EQ(s.lines[8]["error"]["domain"], "QNetworkReply") << "the stalled server ends in the scaled time-out";

  const std::vector<HttpStub::Request> sent = stub.requests();
  // Six requests: two for the text with its fallback, then image, style, blocked image and the
  // stalled text. Stops here on a mismatch, since the indexes below rely on it.
  ASSERT_EQ(sent.size(), 6u);
  const Json imageBody = Json::parse(sent[2].body.toStdString());
  EXPECT_EQ(imageBody["contents"][0]["parts"].size(), 2u) << "the missing reference is skipped";
  EXPECT_EQ(imageBody["generationConfig"]["image_config"]["aspect_ratio"], "16:9");
  EXPECT_EQ(Json::parse(sent[3].body.toStdString())["contents"][0]["parts"][1]["inline_data"]["mime_type"], "image/jpeg");
  for (const HttpStub::Request& r : sent) {
    EXPECT_EQ(r.header("x-goog-api-key"), kDriverKey);
    EXPECT_FALSE(r.target.contains(kDriverKey));
  }
  EXPECT_FALSE(s.run.output.contains(kDriverKey));
  EXPECT_FALSE(s.run.errors.contains(kDriverKey));
  EXPECT_TRUE(s.run.errors.contains("⚠️ Gemini gemini-3-flash-preview: 503 — trying next model…"));
}

}  // namespace
}  // namespace tovalen::test
