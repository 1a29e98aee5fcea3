#pragma once

#include "account/CorvaneAccountID.h"
#include "account/CorvaneProvider.h"

#include <QList>
#include <QString>

#include <optional>

// The signed-in account. JSON keys: "corvane_account_id", "email_primary", "providers" (optional;
// an absent list is left out, an empty one is written as []).
class CorvaneAccount
{
public:
    CorvaneAccount() = default;
    CorvaneAccount(const CorvaneAccountID &corvaneAccountId, const QString &emailPrimary,
                   const std::optional<QList<CorvaneProvider>> &providers)
        : m_corvaneAccountId(corvaneAccountId)
        , m_emailPrimary(emailPrimary)
        , m_providers(providers)
    {
    }

    const CorvaneAccountID &corvaneAccountId() const { return m_corvaneAccountId; }
    const QString &emailPrimary() const { return m_emailPrimary; }
    // An absent list differs from an empty one.
    const std::optional<QList<CorvaneProvider>> &providers() const { return m_providers; }

    bool operator==(const CorvaneAccount &other) const
    {
        return m_corvaneAccountId == other.m_corvaneAccountId && m_emailPrimary == other.m_emailPrimary
            && m_providers == other.m_providers;
    }
    bool operator!=(const CorvaneAccount &other) const { return !(*this == other); }

    static CorvaneAccount fromJson(const QJsonValue &value, const QStringList &codingPath);
    QJsonValue toJson() const;

private:
    CorvaneAccountID m_corvaneAccountId;
    QString m_emailPrimary;
    std::optional<QList<CorvaneProvider>> m_providers;
};

size_t qHash(const CorvaneAccount &account, size_t seed = 0) noexcept;
