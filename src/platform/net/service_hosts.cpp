/*
 * Resolves service addresses and OAuth credentials from QSettings afresh on each call, caching
 * nothing, so a changed setting shows in the next result.
 */
#include "platform/net/service_hosts.h"

#include <QSettings>

#ifndef TOVALEN_YOUTUBE_CLIENT_ID
#define TOVALEN_YOUTUBE_CLIENT_ID ""
#endif
#ifndef TOVALEN_YOUTUBE_CLIENT_SECRET
#define TOVALEN_YOUTUBE_CLIENT_SECRET ""
#endif

namespace tovalen::net {

QUrl serviceHost(const QString& key, const QString& fallback) {
  // QSettings finds its store by the application's organization and name, which must be set before
  // this runs.
  QSettings settings;
  QString text = settings.value(QStringLiteral("hosts/") + key).toString().trimmed();
  // Trimming came first, so a setting of only spaces also takes the fallback.
  if (text.isEmpty()) text = fallback;
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  // Strict parsing turns a malformed setting into an invalid QUrl, not the fallback.
  return QUrl(text, QUrl::StrictMode);
}

YouTubeHosts YouTubeHosts::configured() {
  YouTubeHosts hosts;
  hosts.auth = serviceHost(QStringLiteral("youtubeAuth"), QStringLiteral("https://accounts.google.com"));
  hosts.token = serviceHost(QStringLiteral("youtubeToken"), QStringLiteral("https://oauth2.googleapis.com"));
  hosts.upload = serviceHost(QStringLiteral("youtubeUpload"), QStringLiteral("https://www.googleapis.com"));
  hosts.api = serviceHost(QStringLiteral("youtubeApi"), QStringLiteral("https://www.googleapis.com"));
  return hosts;
}

OAuthClient OAuthClient::youTube() {
  QSettings settings;
  OAuthClient client;
  client.clientId = settings.value(QStringLiteral("youtube/clientId")).toString();
  if (client.clientId.isEmpty()) client.clientId = QString::fromUtf8(TOVALEN_YOUTUBE_CLIENT_ID);
  client.clientSecret = settings.value(QStringLiteral("youtube/clientSecret")).toString();
  // Falls back separately from the id, so a setting can replace either one alone.
  if (client.clientSecret.isEmpty()) client.clientSecret = QString::fromUtf8(TOVALEN_YOUTUBE_CLIENT_SECRET);
  return client;
}

}  // namespace tovalen::net
