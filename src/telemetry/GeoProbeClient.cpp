/*
 * Asks the identity host's "api/geo" endpoint for a region answer, parses the JSON body `{ "eu":
 * <bool> }`, and stores the answer through ErrorTelemetryConsent. Every failure returns false and
 * leaves the stored answer as it was.
 */
#include "telemetry/GeoProbeClient.h"

#include "platform/Network.h"
#include "telemetry/ErrorTelemetryConsent.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

namespace {

constexpr int kProbeTimeoutMs = 60000;
// The answer is a few bytes; anything far larger is not one.
constexpr qint64 kBodyLimit = 64 * 1024;

} // namespace

std::optional<GeoResponse> GeoResponse::fromJson(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // A body that is not valid JSON, or is valid JSON but not an object, such as an array, gives
    // nothing.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue eu = doc.object().value(QStringLiteral("eu"));
    // A string like "true" is not a Boolean here, so `{"eu":"true"}` is rejected.
    if (!eu.isBool())
        return std::nullopt;
    return GeoResponse{eu.toBool()};
}

QString GeoProbeClient::userDefaultsKey() { return ErrorTelemetryConsent::Keys::resolvedIsEU; }

std::optional<bool> GeoProbeClient::cachedIsEU() { return ErrorTelemetryConsent::storedRegionIsEU(); }

QCoro::Task<bool> GeoProbeClient::probe(QNetworkAccessManager &session, QUrl identityURL)
{
    const std::optional<QUrl> url = Network::endpoint(identityURL, QStringLiteral("api/geo"));
    if (!url)
        co_return false;
    QNetworkRequest request = Network::request(*url, kProbeTimeoutMs);
    // The platform's default cache policy.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    // The body is capped at kBodyLimit. Only a failed transfer stops here; every other kind of
    // answer still has its body parsed.
    const Network::Answer answer = co_await Network::finish(session.get(request), kBodyLimit);
    if (answer.kind == Network::Answer::Kind::transferFailed)
        co_return false;
    const std::optional<GeoResponse> response = GeoResponse::fromJson(answer.body);
    if (!response)
        co_return false;
    // Stored before returning so that ErrorTelemetryConsent can signal turnedOff when an EU answer
    // arrives and no choice is stored.
    ErrorTelemetryConsent::storeRegion(response->isEU);
    co_return response->isEU;
}
