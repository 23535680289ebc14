#include "support/media_fixtures.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

namespace tovalen::test {

bool haveFfmpeg() {
  static const bool have = !QStandardPaths::findExecutable("ffmpeg").isEmpty() &&
                           !QStandardPaths::findExecutable("ffprobe").isEmpty();
  return have;
}

QString makeMedia(const QString& output, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start("ffmpeg", QStringList{"-y", "-v", "error", "-nostdin"} + args + QStringList{output});
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 ||
      !QFileInfo::exists(output)) {
    std::fprintf(stderr, "ffmpeg failed for %s:\n%s\n", qPrintable(output), p.readAll().constData());
    return {};
  }
  return output;
}

QString makeQuarterTurnCopy(const QString& source, const QString& output) {
  return makeMedia(output, {"-i", source, "-map", "0", "-c", "copy", "-metadata:s:v:0", "rotate=90"});
}

QByteArray ffmpegOutput(const QStringList& args) {
  QProcess p;
  p.start("ffmpeg", QStringList{"-v", "error", "-nostdin"} + args + QStringList{"-"});
  p.waitForFinished(60000);
  return p.readAllStandardOutput();
}

QString ffprobe(const QStringList& args) {
  QProcess p;
  p.start("ffprobe", QStringList{"-v", "error"} + args);
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
  return QString::fromUtf8(p.readAllStandardOutput());
}

QString probeEntry(const QString& file, const QString& streams, const QString& entry) {
  QStringList args;
  if (!streams.isEmpty()) args << "-select_streams" << streams;
  args << "-show_entries" << entry << "-of" << "default=noprint_wrappers=1:nokey=1" << file;
  return ffprobe(args).trimmed();
}

QString makeClipWithSound(const QString& output) {
  return makeMedia(output, {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=1", "-f", "lavfi", "-i",
                            "sine=duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
}

}  // namespace tovalen::test
