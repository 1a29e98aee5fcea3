#include "account/CorvaneAccountManager.h"

#include "account/CasResponse.h"
#include "account/CorvaneCodingError.h"
#include "account/CorvaneJSON.h"
#include "foundation/Tasks.h"
#include "platform/Clock.h"
#include "platform/SecretStore.h"

#include <QPointer>

// The account manager's keyring jobs: the stored session read, written and deleted on the
// keyring's own thread (SessionKeyring), in the order they were given.

QCoro::Task<std::optional<StoredSession>> CorvaneAccountManager::storedSession()
{
    const SessionKeyring::Job<std::optional<StoredSession>> read
        = [](KeychainStorage &storage) { return storage.getJSON<StoredSession>(KeychainStorage::Keys::session); };
    co_return co_await m_keyringJobs->run(read);
}

QCoro::Task<void> CorvaneAccountManager::deleteStoredSession()
{
    QPointer<CorvaneAccountManager> self(this);
    const SessionKeyring::Job<bool> remove = [](KeychainStorage &storage) {
        storage.deleteData(KeychainStorage::Keys::session);
        return true;
    };
    (void)co_await m_keyringJobs->run(remove);
    if (self)
        m_sessionInForce.reset();
}

CorvaneAccountManager::Written CorvaneAccountManager::writeSession(KeychainStorage &storage,
                                                                   const StoredSession &session, bool refreshed)
{
    try {
        storage.setJSON(session, KeychainStorage::Keys::session);
        return {Kept::lasting, 0};
    } catch (const CorvaneCodingError &e) {
        throw CorvaneError::authorizationFailed(QString::fromUtf8(e.what()));
    } catch (const CorvaneError &e) {
        if (e.kind() != CorvaneError::Kind::keychainFailure)
            throw;
        // Without any keyring the session can live only as long as the program: better a sign-in
        // for this run than none at all.
        if (e.status() == SecretStatus::keptInMemoryOnly)
            return {Kept::memoryOnly, int(e.status())};
        // No keyring set up, and the person did not make one when the sign-in asked: the same,
        // held for the run (and written should a keyring be made meanwhile).
        if (e.status() == SecretStatus::noDefaultKeychain
            && storage.holdData(CorvaneJSON::encoder().encode(session), KeychainStorage::Keys::session))
            return {Kept::heldWithoutKeyring, int(e.status())};
        // A refresh spent the session the keyring holds: dropping its answer would sign the user
        // out. It stays in memory, and reaches the keyring once that takes writes again.
        if (refreshed && storage.holdData(CorvaneJSON::encoder().encode(session), KeychainStorage::Keys::session))
            return {Kept::heldUntilWritable, int(e.status())};
        // A sign-in the keyring does not take fails, and says why.
        throw;
    }
}

void CorvaneAccountManager::applyWritten(const Written &written)
{
    switch (written.kept) {
    case Kept::lasting: m_sessionInMemoryOnly = false; break;
    case Kept::memoryOnly: m_sessionInMemoryOnly = true; break;
    case Kept::heldWithoutKeyring:
        diagnosticLog(QStringLiteral("no keyring set up: the session is kept in memory for this run"));
        m_sessionInMemoryOnly = true;
        break;
    case Kept::heldUntilWritable:
        diagnosticLog(QStringLiteral("refreshed session kept in memory until the keyring takes writes (status ")
                      + QString::number(written.status) + u')');
        break;
    }
}

QCoro::Task<void> CorvaneAccountManager::storeSession(const StoredSession &session, bool refreshed)
{
    QPointer<CorvaneAccountManager> self(this);
    const SessionKeyring::Job<Written> write
        = [session, refreshed](KeychainStorage &storage) { return writeSession(storage, session, refreshed); };
    const Written written = co_await m_keyringJobs->run(write);
    if (self)
        applyWritten(written);
}

void CorvaneAccountManager::onSessionRefreshed(const QString &spentRefreshToken, const CasResponse &answer)
{
    // Given to the keyring's thread now, so it lands before any later job (a sign-out's delete).
    Tasks::start(this, keepRefreshedSession(spentRefreshToken, answer), QStringLiteral("refreshed session kept"));
}

QCoro::Task<void> CorvaneAccountManager::keepRefreshedSession(QString spentRefreshToken, const CasResponse &answer)
{
    QPointer<CorvaneAccountManager> self(this);
    const StoredSession fresh(answer.cas(), answer.refreshToken(), answer.expiresAt(),
                              CorvaneAccount(answer.corvaneAccountId(), answer.email(), std::nullopt), answer.appSlug(),
                              Clock::shared().now());
    struct Refreshed
    {
        bool foreign = false;
        std::optional<Written> written;
    };
    const SessionKeyring::Job<Refreshed> keep = [spentRefreshToken, fresh](KeychainStorage &storage) {
        Refreshed outcome;
        const std::optional<StoredSession> stored = storage.getJSON<StoredSession>(KeychainStorage::Keys::session);
        if (!stored || stored->refreshToken() != spentRefreshToken)
            return outcome;
        // An answer for another account or application never replaces this one's session.
        outcome.foreign = fresh.account().corvaneAccountId() != stored->account().corvaneAccountId()
            || fresh.appSlug() != stored->appSlug();
        if (!outcome.foreign)
            outcome.written = writeSession(storage, fresh, true);
        return outcome;
    };
    Refreshed kept;
    try {
        kept = co_await m_keyringJobs->run(keep);
    } catch (const std::exception &e) {
        diagnosticLog(QStringLiteral("session persist after refresh failed: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    if (!self)
        co_return;
    if (kept.foreign)
        diagnosticLog(QStringLiteral("session refresh answer names another account or app; not stored"));
    if (!kept.written)
        co_return;
    applyWritten(*kept.written);
    // Only the session whose token was spent: after a sign-out or another sign-in, the answer of
    // a refresh made before it never comes back.
    if (m_sessionInForce && m_sessionInForce->refreshToken() == spentRefreshToken)
        m_sessionInForce = fresh;
}

QCoro::Task<CorvaneStorageRead<StoredSession>> CorvaneAccountManager::readStoredSession()
{
    const SessionKeyring::Job<CorvaneStorageRead<StoredSession>> read
        = [](KeychainStorage &storage) { return storage.readJSON<StoredSession>(KeychainStorage::Keys::session); };
    co_return co_await m_keyringJobs->run(read);
}

QCoro::Task<std::optional<CorvaneAccount>> CorvaneAccountManager::completeRefresh(const QString &spentRefreshToken,
                                                                                  const CasResponse &answer)
{
    QPointer<CorvaneAccountManager> self(this);
    const StoredSession fresh(answer.cas(), answer.refreshToken(), answer.expiresAt(),
                              CorvaneAccount(answer.corvaneAccountId(), answer.email(), std::nullopt), answer.appSlug(),
                              Clock::shared().now());
    const quint64 signOutsBefore = m_signOutsBegun;
    const SessionKeyring::Job<std::optional<Written>> refresh
        = [spentRefreshToken, fresh](KeychainStorage &storage) -> std::optional<Written> {
        const CorvaneStorageRead<StoredSession> read = storage.readJSON<StoredSession>(KeychainStorage::Keys::session);
        if (!read.isFound())
            return std::nullopt;
        const StoredSession &stored = *read.value;
        const bool holdsSpentToken = stored.refreshToken() == spentRefreshToken;
        const bool writtenFromThisAnswer = stored.cas() == fresh.cas();
        if (!holdsSpentToken && !writtenFromThisAnswer)
            return std::nullopt; // signed out or another session since: the answer is stale
        if (fresh.account().corvaneAccountId() != stored.account().corvaneAccountId()
            || fresh.appSlug() != stored.appSlug()) {
            // Not this session's answer; the refresh counts as failed for now.
            throw CorvaneError::malformedResponse(fresh.appSlug() != stored.appSlug()
                                                      ? QStringLiteral("app_slug")
                                                      : QStringLiteral("corvane_account_id"));
        }
        return writeSession(storage, fresh, true);
    };
    const std::optional<Written> written = co_await m_keyringJobs->run(refresh);
    if (!written || !self)
        co_return std::nullopt;
    applyWritten(*written);
    // A sign-out given meanwhile wins: its delete follows this write, and the answer signs nobody
    // in again, not even until then.
    if (m_signOutsUnderWay > 0 || m_signOutsBegun != signOutsBefore)
        co_return std::nullopt;
    signInWith(fresh);
    co_return fresh.account();
}

QCoro::Task<void> CorvaneAccountManager::endRefusedSession(const QString &refreshToken)
{
    QPointer<CorvaneAccountManager> self(this);
    // Looked at and deleted in one job: a session written meanwhile (a new sign-in) stays.
    const SessionKeyring::Job<bool> end = [refreshToken](KeychainStorage &storage) {
        const std::optional<StoredSession> stored = storage.getJSON<StoredSession>(KeychainStorage::Keys::session);
        if (!stored || stored->refreshToken() != refreshToken)
            return false;
        storage.deleteData(KeychainStorage::Keys::session);
        return true;
    };
    const bool ended = co_await m_keyringJobs->run(end);
    if (self && ended)
        endSessionRefused();
}
