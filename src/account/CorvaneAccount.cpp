#include "account/CorvaneAccount.h"

#include "account/CorvaneJSON.h"

#include <QJsonArray>

CorvaneAccount CorvaneAccount::fromJson(const QJsonValue &value, const QStringList &codingPath)
{
    const CorvaneJSON::ObjectReader r(value, codingPath);
    const CorvaneAccountID id = r.required<CorvaneAccountID>(QStringLiteral("corvane_account_id"));
    const QString email = r.requiredString(QStringLiteral("email_primary"));
    std::optional<QList<CorvaneProvider>> providers;
    if (const std::optional<QJsonValue> list = r.optionalValue(QStringLiteral("providers"))) {
        const QStringList path = r.path(QStringLiteral("providers"));
        if (!list->isArray())
            throw CorvaneCodingError(CorvaneCodingError::Kind::typeMismatch, path,
                                     QStringLiteral("Expected to decode Array but found ")
                                         + CorvaneJSON::describeType(*list) + QStringLiteral(" instead."));
        const QJsonArray array = list->toArray();
        QList<CorvaneProvider> items;
        items.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i)
            items.append(CorvaneProviders::fromJson(array.at(i), path + QStringList{QString::number(i)}));
        providers = items;
    }
    return CorvaneAccount(id, email, providers);
}

QJsonValue CorvaneAccount::toJson() const
{
    CorvaneJSON::ObjectWriter w;
    w.set(QStringLiteral("corvane_account_id"), m_corvaneAccountId.toJson());
    w.setString(QStringLiteral("email_primary"), m_emailPrimary);
    if (m_providers) {
        QJsonArray array;
        for (CorvaneProvider p : *m_providers)
            array.append(CorvaneProviders::toJson(p));
        w.set(QStringLiteral("providers"), array);
    }
    return w.object();
}

size_t qHash(const CorvaneAccount &account, size_t seed) noexcept
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, account.corvaneAccountId().raw());
    seed = combine(seed, account.emailPrimary());
    seed = combine(seed, account.providers() ? 1 : 0);
    if (const auto &providers = account.providers()) {
        seed = combine(seed, providers->size());
        for (CorvaneProvider p : *providers)
            seed = combine(seed, CorvaneProviders::rawValue(p));
    }
    return seed;
}
