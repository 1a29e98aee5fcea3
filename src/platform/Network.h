#pragma once

#include <QNetworkRequest>
#include <QUrl>

class QNetworkAccessManager;

// The one HTTP client of the main thread: redirects are answers, never followed, and the local
// cache is bypassed.
namespace Network {

QNetworkAccessManager &shared();

// A request with the application's defaults and the given transfer time-out.
QNetworkRequest request(const QUrl &url, int timeoutMs);

} // namespace Network
