#pragma once

#include "account/CorvaneLogLevel.h"

#include <QNetworkReply>
#include <QString>

#include <optional>

// Builders of log-field maps that are safe to hand to the package's logger: the endpoint of a
// request without its query and fragment, the class of a failure and error identifiers; never a
// token, a body or a header. Pure functions, callable from any thread.
namespace CorvaneRedaction {

// The class of a logged failure, written as the field "class".
enum class Classification { transport, server, auth, decode, cancelled, timeout, clientKilled, requiresUpgrade };
QString text(Classification classification);

// What a transport failure is identified by: its domain and code, and for URL-loading (network)
// errors the network error code.
struct ErrorInfo
{
    QString domain;
    qint64 code = 0;
    std::optional<qint64> urlError;

    // A network error of Qt's HTTP stack: domain "QNetworkReply", code and url_error its value.
    static ErrorInfo fromNetworkError(QNetworkReply::NetworkError error);
};

// The text before the first "?" or "#"; the whole text when it has neither.
QString endpoint(const QString &url);

// {"endpoint", "class": "decode"} plus "field" when a field is given.
CorvaneLogFields decodeFailure(const QString &endpoint, const std::optional<QString> &field = std::nullopt);

// {"endpoint", "class": "transport", "error_domain", "error_code"} plus "url_error" for network errors.
CorvaneLogFields transportFailure(const QString &endpoint, const ErrorInfo &error);
CorvaneLogFields transportFailure(const QString &endpoint, QNetworkReply::NetworkError error);

} // namespace CorvaneRedaction
