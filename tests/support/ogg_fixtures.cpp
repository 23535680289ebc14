/*
 * Makes chained Ogg files, damages one chosen page in them, and measures silence in a buffer of
 * samples. Each link is encoded to a file of its own beside the output, then the files are joined
 * in the order given. Damaging loads the whole file, steps from page to page by their segment
 * tables, changes the first page that fits and writes everything back. The silence search touches
 * no file and works on samples alone.
 */
#include "support/ogg_fixtures.h"

#include "support/media_fixtures.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tovalen::test {

namespace {

// An Ogg page: "OggS", version, flags, granule position (8 bytes), serial (4), sequence (4),
// checksum (4), the count of its segments; then that many segment lengths, then its data.
constexpr int kPageHeaderBytes = 27;
constexpr int kGranuleAt = 6;
constexpr int kChecksumAt = 22;
constexpr char kFirstPageOfLink = 0x02;

// The Ogg checksum of BYTES: CRC-32 of polynomial 0x04C11DB7, neither input nor output reflected,
// from zero, over the page with its checksum field zeroed.
uint32_t oggChecksum(const QByteArray& bytes) {
  uint32_t crc = 0;
  for (const char c : bytes) {
    crc ^= uint32_t(uint8_t(c)) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

}  // namespace

QString makeChainedOgg(const QString& output, const std::vector<OggLink>& links) {
  QStringList made;
  for (size_t i = 0; i < links.size(); ++i) {
    const OggLink& l = links[i];
    // The quotes keep the commas of between() from ending the filter in ffmpeg's graph syntax.
    const QString source =
        l.pause < 0 ? QStringLiteral("sine=frequency=%1:sample_rate=%2:duration=%3").arg(l.frequency).arg(l.rate).arg(l.seconds)
                    : QStringLiteral("aevalsrc='0.125*sin(2*PI*%1*t)*(1-between(t,%2,%3))':s=%4:d=%5")
                          .arg(l.frequency)
                          .arg(l.pause)
                          .arg(l.pause + 0.25)
                          .arg(l.rate)
                          .arg(l.seconds);
    made << makeMedia(output + QStringLiteral(".link%1.ogg").arg(i),
                      {"-f", "lavfi", "-i", source, "-ac", QString::number(l.channels), "-c:a", QLatin1String(l.codec)});
  }
  return joinFiles(output, made);
}

bool damageOggLink(const QString& file, int link, OggDamage damage) {
  QFile f(file);
  if (!f.open(QIODevice::ReadWrite)) return false;
  QByteArray bytes = f.readAll();
  int linksSeen = 0;
  for (qsizetype pos = 0; pos + kPageHeaderBytes <= bytes.size();) {
    if (!bytes.mid(pos, 4).startsWith("OggS")) return false;
    const int segments = uint8_t(bytes[pos + 26]);
    if (pos + kPageHeaderBytes + segments > bytes.size()) return false;
    qsizetype body = 0;
    for (int i = 0; i < segments; ++i) body += uint8_t(bytes[pos + kPageHeaderBytes + i]);
    // Segment lengths add up to the data size: lengths 255 and 10 give 265 bytes, so the page ends
    // 27 + 2 + 265 = 294 bytes after pos.
    const qsizetype end = pos + kPageHeaderBytes + segments + body;
    if (end > bytes.size()) return false;
    // Counts starting streams, so LINK matches only if each link holds a single stream.
    if (bytes[pos + 5] & kFirstPageOfLink) ++linksSeen;
    char* granule = bytes.data() + pos + kGranuleAt;
    // Header pages state granule 0 and pages on which no packet ends state -1, so both are passed
    // over.
    if (linksSeen == link + 1 && body > 0 && qFromLittleEndian<qint64>(granule) > 0) {
      if (damage == OggDamage::BadChecksum) {
        bytes[end - body / 2] = char(bytes[end - body / 2] ^ 0x55);
      } else {
        qToLittleEndian<qint64>(qFromLittleEndian<qint64>(granule) - 40000, granule);
        // Copied after the granule is changed, so the new checksum covers it.
        QByteArray page = bytes.mid(pos, end - pos);
        qToLittleEndian<quint32>(0, page.data() + kChecksumAt);
        qToLittleEndian<quint32>(oggChecksum(page), bytes.data() + pos + kChecksumAt);
      }
      // readAll left the position at the end; the size is unchanged, so nothing needs truncating.
      return f.seek(0) && f.write(bytes) == bytes.size();
    }
    pos = end;
  }
  return false;
}

std::vector<std::pair<double, double>> silentRuns(const std::vector<float>& samples, int rate, double from, double to) {
  std::vector<std::pair<double, double>> runs;
  const size_t first = size_t(std::max(0.0, from * rate));
  const size_t last = std::min(samples.size(), size_t(std::max(0.0, to * rate)));
  // At 44100 Hz this is 882 samples, so a run counts from 883 on.
  const size_t shortest = size_t(rate / 50);
  size_t quietFrom = first;
  // The extra step at last reads no sample; it closes a run still open there.
  for (size_t i = first; i <= last; ++i) {
    if (i < last && std::fabs(samples[i]) < 1e-3f) continue;
    if (i - quietFrom > shortest) runs.emplace_back(double(quietFrom) / rate, double(i - quietFrom) / rate);
    quietFrom = i + 1;
  }
  return runs;
}

}  // namespace tovalen::test
