#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class AnalyticsEmitThrottle;

// Product analytics: the one channel through which every part of the application records a usage
// event. Static members only. `track`, `identify` and `setOptedOut` may be called from any thread;
// `track` never waits: the capture request is handed to the main thread and sent there through the
// shared network manager, and its answer is ignored.
//
// The account context and the app-event sink are read under one lock: the session service
// publishes an immutable snapshot of its context whenever its account state changes, and every
// event copies the snapshot current at its call.
class Analytics
{
public:
    using AppEventSink = std::function<void(const QString &canonicalName, const QVariantMap &properties)>;

    Analytics() = delete;

    static void track(const QString &event, const QVariantMap &properties = {});
    // "$identify" linking the anonymous id to a "ca_" account id.
    static void identify(const QString &corvaneAccountID);
    // "dev_" and a lower-case UUID, kept in the secret store; made (or migrated) on first read.
    static QString anonymousDistinctID();
    static void setOptedOut(bool optedOut);
    static bool isOptedOut();

    // The context merged under every event from now on (main thread, on each account change).
    static void publishContext(const QVariantMap &context);
    // Receives the mirrored app events, synchronously on the tracking thread; it must return at once.
    static void setAppEventSink(AppEventSink sink);

    // The name mirrored to the app-event sink, or nothing for an event that is not mirrored.
    static std::optional<QString> canonicalAppEventName(const QString &event);
    static QVariant normalize(const QVariant &value);
    static QVariantMap normalize(const QVariantMap &properties);

    // The configured host followed by "/capture/", or nothing without a host.
    static std::optional<QUrl> captureURL();
    struct CaptureRequest
    {
        QNetworkRequest request;
        QByteArray body;
    };
    // Nothing without a host, or when the properties cannot be written as JSON (a non-finite number).
    static std::optional<CaptureRequest> captureRequest(const QString &event, const QVariantMap &properties);
    static QString appVersion();
    static QString cachedInstallID();

    // The process's throttle, made with the production options on first use.
    static std::shared_ptr<AnalyticsEmitThrottle> emitThrottle();

    // Tests: another throttle (a fresh production one when null), no context and no sink.
    static void resetForTesting(std::shared_ptr<AnalyticsEmitThrottle> throttle = {});
};
