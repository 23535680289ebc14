// Where the hosted services live, and the credentials of the program's own registrations.
//
// Every service host is a setting in the group "hosts" of the program's QSettings (for example
// "hosts/youtubeToken" = "https://oauth2.googleapis.com"), so that tests and private deployments
// can point a service at another server; a missing or empty key means the provider's public
// endpoint. The OAuth client of the YouTube desktop registration is read from the settings
// "youtube/clientId" and "youtube/clientSecret", else from the build's configuration
// (TOVALEN_YOUTUBE_CLIENT_ID / TOVALEN_YOUTUBE_CLIENT_SECRET); it is never in the sources.
#pragma once

#include <QString>
#include <QUrl>

namespace tovalen::net {

/// The base address of the service host KEY: the setting "hosts/KEY" when it is set, else
/// FALLBACK. A trailing "/" is dropped so paths can be appended.
QUrl serviceHost(const QString& key, const QString& fallback);

/// The hosts of the YouTube sign-in and upload.
struct YouTubeHosts {
  QUrl auth;    ///< "hosts/youtubeAuth": the authorization page
  QUrl token;   ///< "hosts/youtubeToken": the token endpoint
  QUrl upload;  ///< "hosts/youtubeUpload": the upload endpoint
  QUrl api;     ///< "hosts/youtubeApi": the host of the upload scope's address

  /// The configured hosts (the provider's public ones by default).
  static YouTubeHosts configured();
};

/// The OAuth client of the YouTube desktop registration (settings, else the build).
struct OAuthClient {
  QString clientId;
  QString clientSecret;

  static OAuthClient youTube();
};

}  // namespace tovalen::net
