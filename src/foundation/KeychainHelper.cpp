#include "foundation/KeychainHelper.h"

#include "foundation/Constants.h"
#include "platform/SecretStore.h"

#include <QStringDecoder>

namespace KeychainHelper {

std::optional<QString> load(const QString &key)
{
    QByteArray data;
    if (SecretStore::shared().copy(Constants::bundleIdentifier(), key, &data) != SecretStatus::success)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool save(const QString &value, const QString &key)
{
    SecretStore &store = SecretStore::shared();
    const QString service = Constants::bundleIdentifier();
    const QByteArray data = value.toUtf8();
    const int found = store.copy(service, key, nullptr);
    if (found == SecretStatus::itemNotFound)
        return store.add(service, key, data) == SecretStatus::success;
    if (found == SecretStatus::success)
        return store.update(service, key, data) == SecretStatus::success;
    // Anything else (a locked or unreachable store): leave it alone.
    return false;
}

void remove(const QString &key) { SecretStore::shared().remove(Constants::bundleIdentifier(), key); }

} // namespace KeychainHelper
