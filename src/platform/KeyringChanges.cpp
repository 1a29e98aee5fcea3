/*
 * Emits each keyring signal through a queued call, so it fires on the shared object's thread, the
 * main thread, whichever thread announces.
 */
#include "platform/KeyringChanges.h"

KeyringChanges &KeyringChanges::shared()
{
    // Never deleted, so it outlives every connection.
    static auto *changes = new KeyringChanges;
    return *changes;
}

void KeyringChanges::announce() { QMetaObject::invokeMethod(this, &KeyringChanges::changed, Qt::QueuedConnection); }

void KeyringChanges::announceWindowUp()
{
    QMetaObject::invokeMethod(this, &KeyringChanges::windowUp, Qt::QueuedConnection);
}

void KeyringChanges::announceOfferSettled()
{
    QMetaObject::invokeMethod(this, &KeyringChanges::offerSettled, Qt::QueuedConnection);
}
