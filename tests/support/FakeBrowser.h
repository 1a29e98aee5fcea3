#pragma once

#include "account/internal/OAuthUserAgent.h"
#include "platform/Network.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QUrl>

#include <functional>

// Plays the user's browser for the sign-in: installed as the shared user agent for its lifetime.
// In `follow` mode it GETs the authorization URL (from the auth stand-in), does not follow the
// redirect, and hands the "Location" to `onCallback` from the event loop, as the application's URL
// scheme would. `hold` only records; `fail` refuses to open, as a missing browser does.
class FakeBrowser : public OAuthUserAgent
{
public:
    enum class Mode { follow, hold, fail };

    FakeBrowser() { OAuthUserAgent::setShared(this); }
    ~FakeBrowser() override { OAuthUserAgent::setShared(nullptr); }

    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        if (mode == Mode::fail)
            return false;
        if (mode == Mode::follow)
            follow(url);
        return true;
    }

    // Fetches the URL and hands its redirect over; what was handed over is in `callbacks`.
    void follow(const QUrl &url)
    {
        QNetworkReply *reply = Network::shared().get(Network::request(url, 10000));
        QObject::connect(reply, &QNetworkReply::finished, &m_context, [this, reply] {
            reply->deleteLater();
            const QByteArray location = reply->rawHeader("Location");
            if (location.isEmpty())
                return;
            callbacks.append(QString::fromUtf8(location));
            if (onCallback)
                onCallback(QString::fromUtf8(location));
        });
    }

    Mode mode = Mode::follow;
    std::function<void(const QString &url)> onCallback;
    QList<QUrl> opened;
    QStringList callbacks;

private:
    QObject m_context;
};
