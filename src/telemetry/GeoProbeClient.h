#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

class QNetworkAccessManager;

// The region answer of the identity host's "api/geo": { "eu": <bool> }.
struct GeoResponse
{
    bool isEU = false;

    // Nothing unless the body is a JSON object with a Boolean "eu".
    static std::optional<GeoResponse> fromJson(const QByteArray &body);
};

// Asks the identity host once per launch whether the device is in the EU and keeps the last
// answer in the preferences (through ErrorTelemetryConsent, which signals when that turns error
// reports off).
class GeoProbeClient
{
public:
    GeoProbeClient() = delete;

    static QString userDefaultsKey();

    // True when the host answered EU; false when it answered otherwise and on every failure, which
    // stores nothing. The status is not looked at: the body decides. Without an identity address
    // nothing is sent.
    static QCoro::Task<bool> probe(QNetworkAccessManager &session, QUrl identityURL);
    static std::optional<bool> cachedIsEU();
};
