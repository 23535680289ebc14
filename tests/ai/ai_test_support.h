// What the AI services' tests share: the stub's Gemini paths and answers, and scripts run
// through the headless driver with a private configuration.
#pragma once

#include "support/http_stub.h"
#include "support/program_run.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <vector>

namespace tovalen::test {

/// The stub's path of MODEL's generateContent.
inline QByteArray geminiModelPath(const QString& model) {
  return ("/v1beta/models/" + model + ":generateContent").toUtf8();
}

/// The body of a generateContent answer whose one part is TEXT.
inline QByteArray geminiTextAnswer(const QString& text) {
  return QByteArray::fromStdString(
      nlohmann::json{{"candidates", {{{"content", {{"parts", {{{"text", text.toStdString()}}}}}}}}}}.dump());
}

#ifdef TOVALEN_DRIVER_PATH
/// A driver run: what it left and its JSON lines.
struct AiScriptRun {
  ProgramRun run;
  std::vector<nlohmann::json> lines;
};

/// Runs SCRIPT through the driver with HOME's "config", "data" and "cache" as its folders.
inline AiScriptRun runAiScript(const QTemporaryDir& home, const QString& script) {
  QFile file(home.filePath(QStringLiteral("script.txt")));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(script.toUtf8());
  file.close();
  AiScriptRun s;
  s.run = runProgram(QStringLiteral(TOVALEN_DRIVER_PATH), {file.fileName()}, ErrorOutput::apart, 120'000,
                     {QStringLiteral("XDG_CONFIG_HOME=") + home.filePath(QStringLiteral("config")),
                      QStringLiteral("XDG_DATA_HOME=") + home.filePath(QStringLiteral("data")),
                      QStringLiteral("XDG_CACHE_HOME=") + home.filePath(QStringLiteral("cache"))});
  for (const QByteArray& line : s.run.output.split('\n')) {
    if (!line.trimmed().isEmpty()) s.lines.push_back(nlohmann::json::parse(line.toStdString(), nullptr, false));
  }
  return s;
}

/// Runs SCRIPT as runAiScript does, with the Gemini host pointing at STUB.
inline AiScriptRun runGeminiScript(const QTemporaryDir& home, const HttpStub& stub, const QString& script) {
  {
    QSettings settings(home.filePath(QStringLiteral("config/Tovalen/Tovalen.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("hosts/gemini"), stub.url().toString());
  }
  return runAiScript(home, script);
}
#endif

}  // namespace tovalen::test
