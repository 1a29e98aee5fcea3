#include "platform/linux/SecretServiceBackend.h"

#include "platform/linux/SecretServiceWire.h"

#include <QMutexLocker>

#include <utility>

using namespace Qt::StringLiterals;
using namespace SecretServiceNames;
using namespace SecretServiceWire;

int SecretServiceBackend::unlock(const QList<QDBusObjectPath> &objects, const QString &lockInterface)
{
    // Asked once: a person who declined is not asked again until the keyring changes or they act.
    if (!m_mayAskUnlock.exchange(false))
        return m_unlockDeclined ? SecretStatus::userCanceled : SecretStatus::interactionNotAllowed;
    // Every locked item of ours goes in the one request, so that a provider that asks per item
    // (KeePassXC) asks once for all that the run will read.
    QList<QDBusObjectPath> asked = objects;
    const QDBusMessage ours = call(kServicePath, kServiceInterface, u"SearchItems"_s,
                                   {QVariant::fromValue(StringMap{{kSchemaAttribute, kSchemaName}})});
    if (!isError(ours)) {
        for (const QDBusObjectPath &item : argumentAt<QList<QDBusObjectPath>>(ours, 1)) {
            if (!asked.contains(item))
                asked.append(item);
        }
    }
    const QDBusMessage answer = call(kServicePath, kServiceInterface, u"Unlock"_s, {QVariant::fromValue(asked)});
    if (isError(answer))
        return answer.errorName() == kCancelledError || answer.errorName() == kMalformedError
            ? failure(answer)
            : SecretStatus::interactionNotAllowed;
    const QDBusObjectPath prompt = argumentAt<QDBusObjectPath>(answer, 1);
    int status = SecretStatus::success;
    if (prompt.path().isEmpty() || prompt.path() == kNoPath) {
        if (argumentAt<QList<QDBusObjectPath>>(answer, 0).isEmpty())
            status = SecretStatus::interactionNotAllowed;
    } else {
        // Open now, in the provider's own words: each object asked for no longer locked.
        const auto opened = [&] {
            for (const QDBusObjectPath &object : objects) {
                const QDBusMessage locked
                    = call(object.path(), kPropertiesInterface, u"Get"_s, {lockInterface, u"Locked"_s});
                if (isError(locked) || propertyBool(locked).value_or(true))
                    return false;
            }
            return true;
        };
        status = followPrompt(prompt, true, nullptr, opened);
        bool changed = false;
        {
            QMutexLocker lock(&m_loopMutex);
            changed = std::exchange(m_changedDuringPrompt, false);
        }
        // The keyring changed meanwhile: the caller looks again, and whoever waits for the change
        // is told once this call is through.
        if (changed) {
            m_unlocked = true;
            return SecretStatus::success;
        }
        // Declined: it stays locked, and the caller can say the person said no. Left unanswered
        // (or the call failed): it stays locked.
        if (status == SecretStatus::userCanceled && !m_cancelled) {
            m_unlockDeclined = true;
            m_declined = true;
        } else if (status != SecretStatus::success && !m_cancelled)
            status = SecretStatus::interactionNotAllowed;
    }
    if (status == SecretStatus::success) {
        m_collectionStale = true;
        m_unlocked = true;
    }
    return status;
}

int SecretServiceBackend::defaultCollectionStatus(QString *path, bool unlockIt, bool *opened)
{
    // Asked once and kept: the watcher tells when it may have changed (keyringChanged()).
    if (m_collectionStale.exchange(false)) {
        const QDBusMessage alias = call(kServicePath, kServiceInterface, u"ReadAlias"_s, {u"default"_s});
        if (isError(alias)) {
            m_collectionStale = true;
            return failure(alias);
        }
        m_collectionPath = argumentAt<QDBusObjectPath>(alias, 0).path();
        m_collectionLocked = false;
        if (!m_collectionPath.isEmpty() && m_collectionPath != kNoPath) {
            const QDBusMessage locked
                = call(m_collectionPath, kPropertiesInterface, u"Get"_s, {kCollectionInterface, u"Locked"_s});
            if (isError(locked)) {
                m_collectionStale = true;
                return failure(locked);
            }
            const std::optional<bool> isLocked = propertyBool(locked);
            if (!isLocked) {
                m_collectionStale = true;
                return failure(locked.createErrorReply(kMalformedError, u"Locked is no boolean"_s));
            }
            m_collectionLocked = *isLocked;
        }
    }
    // Creating the default collection needs a prompt: nothing is stored until the user makes one.
    if (m_collectionPath.isEmpty() || m_collectionPath == kNoPath)
        return SecretStatus::noDefaultKeychain;
    // A locked collection may hold the item without the daemon being able to find it.
    if (m_collectionLocked) {
        if (!unlockIt)
            return SecretStatus::interactionNotAllowed;
        const QString collection = m_collectionPath;
        if (const int status = unlock({QDBusObjectPath(collection)}, kCollectionInterface))
            return status;
        m_collectionStale = false;
        m_collectionPath = collection;
        m_collectionLocked = false;
        if (opened)
            *opened = true;
    }
    if (path)
        *path = m_collectionPath;
    return SecretStatus::success;
}

int SecretServiceBackend::createDefaultCollection()
{
    // Declined once: not asked again until the keyring changes or the user acts once more.
    if (!m_mayCreateCollection.exchange(false))
        return SecretStatus::noDefaultKeychain;
    const QVariantMap properties{{u"org.freedesktop.Secret.Collection.Label"_s, u"Login"_s}};
    const QDBusMessage answer
        = call(kServicePath, kServiceInterface, u"CreateCollection"_s, {properties, u"default"_s});
    if (isError(answer))
        return answer.errorName() == kCancelledError || answer.errorName() == kMalformedError
            ? failure(answer)
            : int(SecretStatus::noDefaultKeychain);
    QString made = argumentAt<QDBusObjectPath>(answer, 0).path();
    // The provider asks its user (KWallet's new-wallet window, gnome-keyring's new-keyring
    // window); left up, not dismissed, when nobody answers in time, like an unlock window.
    if (const QDBusObjectPath prompt = argumentAt<QDBusObjectPath>(answer, 1);
        !prompt.path().isEmpty() && prompt.path() != kNoPath) {
        // A change meanwhile ends the wait only once the default collection is there.
        const auto madeMeanwhile = [&] {
            const QDBusMessage alias = call(kServicePath, kServiceInterface, u"ReadAlias"_s, {u"default"_s});
            const QString path = isError(alias) ? QString() : argumentAt<QDBusObjectPath>(alias, 0).path();
            return !path.isEmpty() && path != kNoPath;
        };
        const int status = followPrompt(prompt, true, &made, madeMeanwhile);
        bool changed = false;
        {
            QMutexLocker lock(&m_loopMutex);
            changed = std::exchange(m_changedDuringPrompt, false);
        }
        if (m_cancelled)
            return SecretStatus::notAvailable;
        // Declined, or not answered in time: there is still no keyring (the window stays with its
        // user, and a keyring made later is heard as a change). A change meanwhile is looked at.
        if (status != SecretStatus::success && !changed)
            return SecretStatus::noDefaultKeychain;
    }
    m_mayCreateCollection = true;
    m_collectionStale = true;
    if (const int status = defaultCollectionStatus(nullptr, false); status != SecretStatus::noDefaultKeychain)
        return status;
    // A provider that made the collection without giving it the alias asked for.
    if (made.isEmpty() || made == kNoPath)
        return SecretStatus::noDefaultKeychain;
    const QDBusMessage alias = call(kServicePath, kServiceInterface, u"SetAlias"_s,
                                    {u"default"_s, QVariant::fromValue(QDBusObjectPath(made))});
    if (isError(alias))
        return failure(alias);
    m_collectionStale = true;
    return defaultCollectionStatus(nullptr, false);
}

int SecretServiceBackend::prepareWrite(const QString &service, const QString &account)
{
    return withSession([&] {
        const Search found = find(service, &account, true);
        if (found.status)
            return found.status;
        if (found.unlocked.isEmpty() && !found.locked.isEmpty())
            return int(SecretStatus::interactionNotAllowed);
        // No keyring to keep the item in: the user acts, so the provider is asked to make one.
        if (found.absent == SecretStatus::noDefaultKeychain)
            return createDefaultCollection();
        return found.absent == SecretStatus::itemNotFound ? int(SecretStatus::success) : found.absent;
    });
}
