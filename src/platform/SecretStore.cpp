#include "platform/SecretStore.h"

#include "platform/PlatformLog.h"

#include <atomic>

// libsecret's headers use "signals" as an identifier; QT_NO_KEYWORDS keeps Qt's macro away.
#include <libsecret/secret.h>

// ---- shared instance ----------------------------------------------------------------------------

namespace {
std::atomic<SecretStore *> g_override{nullptr};
} // namespace

SecretStore &SecretStore::shared()
{
    if (SecretStore *s = g_override.load(std::memory_order_acquire))
        return *s;
    static LibsecretStore defaultStore;
    return defaultStore;
}

void SecretStore::setShared(SecretStore *store) { g_override.store(store, std::memory_order_release); }

// ---- memory -------------------------------------------------------------------------------------

int InMemorySecretStore::add(const QString &service, const QString &account, const QByteArray &data)
{
    QMutexLocker lock(&m_mutex);
    if (m_failure)
        return *m_failure;
    auto &items = m_items[service];
    if (items.contains(account))
        return SecretStatus::duplicateItem;
    items.insert(account, data);
    return SecretStatus::success;
}

int InMemorySecretStore::update(const QString &service, const QString &account, const QByteArray &data)
{
    QMutexLocker lock(&m_mutex);
    if (m_failure)
        return *m_failure;
    auto it = m_items.find(service);
    if (it == m_items.end() || !it->contains(account))
        return SecretStatus::itemNotFound;
    it->insert(account, data);
    return SecretStatus::success;
}

int InMemorySecretStore::copy(const QString &service, const QString &account, QByteArray *out)
{
    QMutexLocker lock(&m_mutex);
    if (m_failure)
        return *m_failure;
    auto it = m_items.constFind(service);
    if (it == m_items.constEnd() || !it->contains(account))
        return SecretStatus::itemNotFound;
    if (out)
        *out = it->value(account);
    return SecretStatus::success;
}

int InMemorySecretStore::remove(const QString &service, const QString &account)
{
    QMutexLocker lock(&m_mutex);
    if (m_failure)
        return *m_failure;
    auto it = m_items.find(service);
    if (it == m_items.end() || it->remove(account) == 0)
        return SecretStatus::itemNotFound;
    return SecretStatus::success;
}

int InMemorySecretStore::removeAll(const QString &service)
{
    QMutexLocker lock(&m_mutex);
    if (m_failure)
        return *m_failure;
    m_items.remove(service);
    return SecretStatus::success;
}

void InMemorySecretStore::setFailure(std::optional<int> status)
{
    QMutexLocker lock(&m_mutex);
    m_failure = status;
}

int InMemorySecretStore::itemCount() const
{
    QMutexLocker lock(&m_mutex);
    int n = 0;
    for (const auto &items : m_items)
        n += items.size();
    return n;
}

// ---- Secret Service -----------------------------------------------------------------------------

namespace {

const SecretSchema *schema()
{
    static const SecretSchema s = {
        "com.corvane.Plumetta.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

int statusFor(GError *error)
{
    if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return SecretStatus::interactionNotAllowed;
    return SecretStatus::notAvailable;
}

struct ErrorGuard
{
    GError *error = nullptr;
    ~ErrorGuard()
    {
        if (error)
            g_error_free(error);
    }
};

} // namespace

LibsecretStore::LibsecretStore() = default;
LibsecretStore::~LibsecretStore() = default;

bool LibsecretStore::serviceAvailable()
{
    if (m_availability >= 0)
        return m_availability == 1;
    // One harmless lookup tells whether a Secret Service answers at all.
    ErrorGuard g;
    SecretValue *value = secret_password_lookup_binary_sync(schema(), nullptr, &g.error, "service",
                                                            "com.corvane.Plumetta.probe", "account", "probe",
                                                            nullptr);
    if (value)
        secret_value_unref(value);
    if (g.error && !(g.error->domain == SECRET_ERROR && g.error->code == SECRET_ERROR_IS_LOCKED)) {
        m_availability = 0;
        PlatformLog::warn(QStringLiteral("keychain"),
                          QStringLiteral("No Secret Service answered (%1); secrets are kept in memory for this run")
                              .arg(QString::fromUtf8(g.error->message)));
        return false;
    }
    m_availability = 1;
    return true;
}

bool LibsecretStore::usingMemoryFallback()
{
    QMutexLocker lock(&m_mutex);
    return !serviceAvailable();
}

int LibsecretStore::lookup(const QString &service, const QString &account, QByteArray *out)
{
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    ErrorGuard g;
    SecretValue *value = secret_password_lookup_binary_sync(schema(), nullptr, &g.error, "service", s.constData(),
                                                            "account", a.constData(), nullptr);
    if (g.error)
        return statusFor(g.error);
    if (!value)
        return SecretStatus::itemNotFound;
    if (out) {
        gsize length = 0;
        const gchar *bytes = secret_value_get(value, &length);
        *out = QByteArray(bytes, static_cast<qsizetype>(length));
    }
    secret_value_unref(value);
    return SecretStatus::success;
}

int LibsecretStore::store(const QString &service, const QString &account, const QByteArray &data)
{
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    const QByteArray label = (account + QStringLiteral(" (") + service + u')').toUtf8();
    SecretValue *value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
    ErrorGuard g;
    const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                          value, nullptr, &g.error, "service", s.constData(),
                                                          "account", a.constData(), nullptr);
    secret_value_unref(value);
    if (!ok || g.error)
        return statusFor(g.error);
    return SecretStatus::success;
}

int LibsecretStore::add(const QString &service, const QString &account, const QByteArray &data)
{
    QMutexLocker lock(&m_mutex);
    if (!serviceAvailable())
        return m_fallback.add(service, account, data);
    const int existing = lookup(service, account, nullptr);
    if (existing == SecretStatus::success)
        return SecretStatus::duplicateItem;
    if (existing != SecretStatus::itemNotFound)
        return existing;
    return store(service, account, data);
}

int LibsecretStore::update(const QString &service, const QString &account, const QByteArray &data)
{
    QMutexLocker lock(&m_mutex);
    if (!serviceAvailable())
        return m_fallback.update(service, account, data);
    const int existing = lookup(service, account, nullptr);
    if (existing != SecretStatus::success)
        return existing;
    return store(service, account, data);
}

int LibsecretStore::copy(const QString &service, const QString &account, QByteArray *out)
{
    QMutexLocker lock(&m_mutex);
    if (!serviceAvailable())
        return m_fallback.copy(service, account, out);
    return lookup(service, account, out);
}

int LibsecretStore::remove(const QString &service, const QString &account)
{
    QMutexLocker lock(&m_mutex);
    if (!serviceAvailable())
        return m_fallback.remove(service, account);
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    ErrorGuard g;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &g.error, "service", s.constData(),
                                                        "account", a.constData(), nullptr);
    if (g.error)
        return statusFor(g.error);
    return removed ? SecretStatus::success : SecretStatus::itemNotFound;
}

int LibsecretStore::removeAll(const QString &service)
{
    QMutexLocker lock(&m_mutex);
    if (!serviceAvailable())
        return m_fallback.removeAll(service);
    const QByteArray s = service.toUtf8();
    ErrorGuard g;
    secret_password_clear_sync(schema(), nullptr, &g.error, "service", s.constData(), nullptr);
    if (g.error)
        return statusFor(g.error);
    return SecretStatus::success;
}
