/*
 * Fixes an error's text once, when the error is made: the server's message for custom errors, else
 * one fixed sentence.
 */
#include "session/SubscriptionError.h"

using namespace Qt::StringLiterals;

SubscriptionError::SubscriptionError(Kind kind, const QString &message)
    : m_kind(kind)
    , m_message(message)
    , m_what(errorDescription().toUtf8())
{
}

QString SubscriptionError::errorDescription() const
{
    if (m_kind == Kind::custom)
        return m_message;
    return u"Plumetta account services are temporarily unavailable. Please try again in a minute."_s;
}
