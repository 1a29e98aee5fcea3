/*
 * Builds the log-field maps for failures. Each builder first cuts the URL with endpoint(), then
 * adds the class name from one table, then adds any error identifiers. The network-error overload
 * turns its value into an ErrorInfo and then follows the same path as any other transport failure.
 */
#include "account/CorvaneRedaction.h"

#include "platform/EnumText.h"

namespace {
using Classification = CorvaneRedaction::Classification;
constexpr auto kClassNames = enumTextTable<Classification>({{Classification::transport, u"transport"},
                                                            {Classification::server, u"server"},
                                                            {Classification::auth, u"auth"},
                                                            {Classification::decode, u"decode"},
                                                            {Classification::cancelled, u"cancelled"},
                                                            {Classification::timeout, u"timeout"},
                                                            {Classification::clientKilled, u"clientKilled"},
                                                            {Classification::requiresUpgrade, u"requiresUpgrade"}});
} // namespace

namespace CorvaneRedaction {

QString text(Classification classification) { return kClassNames.text(classification); }

ErrorInfo ErrorInfo::fromNetworkError(QNetworkReply::NetworkError error)
{
    // The one network error value fills both code and urlError, so the fields get it twice: value
    // 3 gives error_code "3" and url_error "3".
    return ErrorInfo{QStringLiteral("QNetworkReply"), qint64(error), qint64(error)};
}

QString endpoint(const QString &url)
{
    for (qsizetype i = 0; i < url.size(); ++i) {
        if (url.at(i) == u'?' || url.at(i) == u'#')
            return url.left(i);
    }
    // With neither mark the text comes back unchanged; an empty string stays empty.
    return url;
}

CorvaneLogFields decodeFailure(const QString &endpointText, const std::optional<QString> &field)
{
    // The endpoint is cut before it goes into the map, so nothing after "?" or "#" is logged.
    CorvaneLogFields fields{{QStringLiteral("endpoint"), endpoint(endpointText)},
                            {QStringLiteral("class"), text(Classification::decode)}};
    // An empty string still counts as given; only nullopt leaves "field" out.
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
    // An ErrorInfo built by hand may leave urlError empty; then the "url_error" key is left out
    // entirely rather than written as zero.
    if (error.urlError)
        fields.insert(QStringLiteral("url_error"), QString::number(*error.urlError));
    return fields;
}

CorvaneLogFields transportFailure(const QString &endpointText, QNetworkReply::NetworkError error)
{
    return transportFailure(endpointText, ErrorInfo::fromNetworkError(error));
}

} // namespace CorvaneRedaction
