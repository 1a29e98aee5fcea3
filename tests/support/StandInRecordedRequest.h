#pragma once

#include "support/StandInHttp.h"

#include <QByteArray>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// What every stand-in keeps of a request: the method, the headers (names lower-cased, in arrival
// order) and the body, with look-ups over them. Each stand-in's record derives from it and adds its
// own fields.
struct StandInRecordedRequest
{
    QByteArray method;
    QList<QPair<QByteArray, QByteArray>> headers; // names lower-cased, in arrival order
    QByteArray body;

    // Fills method, headers and body from the request as it arrived.
    void take(const QHttpServerRequest &request)
    {
        method = StandInHttp::methodName(request.method());
        for (const auto &h : request.headers())
            headers.append({h.first.toLower(), h.second});
        body = request.body();
    }

    // The header's value, looked up case-insensitively; empty when absent.
    QByteArray header(const QByteArray &name) const { return find(name).value_or(QByteArray()); }
    bool hasHeader(const QByteArray &name) const { return find(name).has_value(); }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    // The token after "Authorization: Bearer ", empty when there is none.
    QString bearerToken() const
    {
        const QByteArray auth = header("authorization");
        return auth.startsWith("Bearer ") ? QString::fromUtf8(auth.mid(7)) : QString();
    }

private:
    std::optional<QByteArray> find(const QByteArray &name) const
    {
        const QByteArray lower = name.toLower();
        for (const auto &h : headers) {
            if (h.first == lower)
                return h.second;
        }
        return std::nullopt;
    }
};
