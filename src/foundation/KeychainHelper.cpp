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

void save(const QString &value, const QString &key)
{
    SecretStore &store = SecretStore::shared();
    const QString service = Constants::bundleIdentifier();
    const QByteArray data = value.toUtf8();
    const int found = store.copy(service, key, nullptr);
    if (found == SecretStatus::itemNotFound)
        store.add(service, key, data);
    else if (found == SecretStatus::success)
        store.update(service, key, data);
    // Anything else (a locked or unreachable store): leave it alone.
}

void remove(const QString &key) { SecretStore::shared().remove(Constants::bundleIdentifier(), key); }

} // namespace KeychainHelper
