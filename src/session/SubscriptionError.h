#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The failures of the session service's own JSON requests, each with a sentence. Never reaches a
// user: the one caller of those requests, the app-event mirror, drops every failure unseen.
class SubscriptionError : public std::exception
{
public:
    enum class Kind { custom, unavailable };

    // A message taken from the server's answer.
    static SubscriptionError custom(const QString &message) { return SubscriptionError(Kind::custom, message); }
    static SubscriptionError unavailable() { return SubscriptionError(Kind::unavailable, {}); }

    Kind kind() const { return m_kind; }
    QString errorDescription() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    SubscriptionError(Kind kind, const QString &message);

    Kind m_kind;
    QString m_message;
    QByteArray m_what;
};
