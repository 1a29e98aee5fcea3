/*
 * Wraps secret-store calls for one service; the static load, save and remove helpers work on
 * application() items and turn store statuses into text, booleans or nothing.
 */
#include "foundation/KeychainHelper.h"

#include "foundation/Constants.h"
#include "platform/SecretStore.h"

#include <QStringDecoder>

KeychainHelper::KeychainHelper(QString service, SecretStore *store)
    : m_service(std::move(service))
    , m_store(store)
{
}

KeychainHelper KeychainHelper::application() { return KeychainHelper(Constants::bundleIdentifier()); }

// A null m_store resolves to the shared store at each call, not once at construction.
SecretStore &KeychainHelper::store() const { return m_store ? *m_store : SecretStore::shared(); }

int KeychainHelper::read(const QString &account, QByteArray *out) const
{
    return store().copy(m_service, account, out);
}

int KeychainHelper::write(const QString &account, const QByteArray &data) const
{
    // Update comes first so an existing item keeps its identity; only itemNotFound falls through
    // to add, and any other status is returned as is.
    const int status = store().update(m_service, account, data);
    if (status == SecretStatus::itemNotFound)
        return store().add(m_service, account, data);
    return status;
}

int KeychainHelper::erase(const QString &account) const { return store().remove(m_service, account); }

bool KeychainHelper::hold(const QString &account, const QByteArray &data) const
{
    return store().holdUntilWritable(m_service, account, data);
}

std::optional<QString> KeychainHelper::load(const QString &key)
{
    QByteArray data;
    if (application().read(key, &data) != SecretStatus::success)
        return std::nullopt;
    // Stateless decoding reports invalid UTF-8 through hasError, so malformed bytes yield nothing
    // instead of text with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool KeychainHelper::save(const QString &value, const QString &key)
{
    const KeychainHelper items = application();
    SecretStore &store = items.store();
    const QByteArray data = value.toUtf8();
    // Searched first, so that a store that cannot answer (locked, unreachable) gets no write at all.
    const int found = items.read(key, nullptr);
    if (found == SecretStatus::itemNotFound)
        return store.add(items.m_service, key, data) == SecretStatus::success;
    if (found == SecretStatus::success)
        return store.update(items.m_service, key, data) == SecretStatus::success;
    // Any other search status, such as a locked store, writes nothing and answers false.
    return false;
}

void KeychainHelper::remove(const QString &key) { (void)application().erase(key); }
