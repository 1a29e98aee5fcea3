#pragma once

#include "account/CorvaneAccount.h"
#include "account/KeychainStorage.h"
#include "account/StoredSession.h"
#include "platform/Clock.h"

#include <QString>

// The stored session of the "plumetta" app slug, as a sign-in leaves it, for tests that need a
// signed-in account without going through the sign-in.
namespace StoredSessionFixture {

inline void store(const QString &token, const QString &accountId)
{
    const QDateTime now = Clock::shared().now();
    const StoredSession session(
        token, QStringLiteral("rt_1"), now.addDays(30),
        CorvaneAccount(CorvaneAccountID(accountId), QStringLiteral("someone@example.test"), std::nullopt),
        QStringLiteral("plumetta"), now);
    KeychainStorage(QStringLiteral("plumetta")).setJSON(session, KeychainStorage::Keys::session);
}

inline void remove() { KeychainStorage(QStringLiteral("plumetta")).deleteData(KeychainStorage::Keys::session); }

} // namespace StoredSessionFixture
