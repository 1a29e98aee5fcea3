/*
 * Builds the two kinds of deprecation notice through named constructors; each sets the kind and
 * only that kind's fields, leaving the other kind's fields empty or absent.
 */
#include "account/CorvaneDeprecationNotice.h"

CorvaneDeprecationNotice CorvaneDeprecationNotice::endpoint(std::optional<QUrl> replacement,
                                                            std::optional<QDateTime> expires,
                                                            std::optional<QString> reason)
{
    CorvaneDeprecationNotice n;
    n.m_kind = Kind::endpoint;
    n.m_replacement = std::move(replacement);
    n.m_expires = std::move(expires);
    n.m_reason = std::move(reason);
    return n;
}

CorvaneDeprecationNotice CorvaneDeprecationNotice::client(const QString &minVersion,
                                                          std::optional<QString> currentVersion,
                                                          std::optional<QString> reason)
{
    CorvaneDeprecationNotice n;
    n.m_kind = Kind::client;
    // A client notice always carries a minimum version, since it is a plain string rather than
    // optional, though it may be empty.
    n.m_minVersion = minVersion;
    n.m_currentVersion = std::move(currentVersion);
    n.m_reason = std::move(reason);
    return n;
}
