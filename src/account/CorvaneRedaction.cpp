#include "account/CorvaneRedaction.h"

namespace CorvaneRedaction {

QString text(Classification classification)
{
    switch (classification) {
    case Classification::transport: return QStringLiteral("transport");
    case Classification::server: return QStringLiteral("server");
    case Classification::auth: return QStringLiteral("auth");
    case Classification::decode: return QStringLiteral("decode");
    case Classification::cancelled: return QStringLiteral("cancelled");
    case Classification::timeout: return QStringLiteral("timeout");
    case Classification::clientKilled: return QStringLiteral("clientKilled");
    case Classification::requiresUpgrade: return QStringLiteral("requiresUpgrade");
    }
    return QStringLiteral("transport");
}

ErrorInfo ErrorInfo::fromNetworkError(QNetworkReply::NetworkError error)
{
    return ErrorInfo{QStringLiteral("QNetworkReply"), qint64(error), qint64(error)};
}

QString endpoint(const QString &url)
{
    for (qsizetype i = 0; i < url.size(); ++i) {
        if (url.at(i) == u'?' || url.at(i) == u'#')
            return url.left(i);
    }
    return url;
}

CorvaneLogFields decodeFailure(const QString &endpointText, const std::optional<QString> &field)
{
    CorvaneLogFields fields{{QStringLiteral("endpoint"), endpoint(endpointText)},
                            {QStringLiteral("class"), text(Classification::decode)}};
    if (field)
        fields.insert(QStringLiteral("field"), *field);
    return fields;
}

CorvaneLogFields transportFailure(const QString &endpointText, const ErrorInfo &error)
{
    CorvaneLogFields fields{{QStringLiteral("endpoint"), endpoint(endpointText)},
                            {QStringLiteral("class"), text(Classification::transport)},
                            {QStringLiteral("error_domain"), error.domain},
                            {QStringLiteral("error_code"), QString::number(error.code)}};
    if (error.urlError)
        fields.insert(QStringLiteral("url_error"), QString::number(*error.urlError));
    return fields;
}

CorvaneLogFields transportFailure(const QString &endpointText, QNetworkReply::NetworkError error)
{
    return transportFailure(endpointText, ErrorInfo::fromNetworkError(error));
}

} // namespace CorvaneRedaction
