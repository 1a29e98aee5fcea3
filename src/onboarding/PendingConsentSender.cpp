/*
 * Resends the consents that WelcomeConsentClient still holds as pending for the signed-in account.
 * The constructor sends once if an account is already signed in, then again each time it becomes
 * authenticated. sendNow merges overlapping requests, so only one send coroutine runs at a time.
 */
#include "onboarding/PendingConsentSender.h"

#include "foundation/Tasks.h"
#include "onboarding/GateAccount.h"

using namespace Qt::StringLiterals;

PendingConsentSender::PendingConsentSender(GateAccount *account, QNetworkAccessManager &network, QUrl identityUrl,
                                           QObject *parent)
    : QObject(parent)
    , m_account(account)
    , m_client(network, std::move(identityUrl), QUrl(),
               [account = QPointer<GateAccount>(account)](const QUrl &url, const QString &method,
                                                          const QString &token) -> std::optional<QString> {
                   if (!account)
                       return std::nullopt;
                   return account->generateDPoPProof(url, method, token);
               })
{
    if (!account)
        return;
    connect(account, &GateAccount::authenticatedChanged, this, [this] {
        if (m_account && m_account->isAuthenticated())
            sendNow();
    });
    if (account->isAuthenticated())
        sendNow();
}

void PendingConsentSender::sendNow()
{
    // A request during a send only sets m_again, and the running loop makes one more pass. Three
    // quick requests therefore cost at most two passes.
    if (m_sending) {
        m_again = true;
        return;
    }
    Tasks::start(this, send(), u"pending consents"_s);
}

QCoro::Task<void> PendingConsentSender::send()
{
    // The object may be destroyed while awaiting. The loop then returns without touching members.
    QPointer<PendingConsentSender> self(this);
    m_sending = true;
    do {
        m_again = false;
        const auto session = m_account ? m_account->currentSession() : std::nullopt;
        if (!session || WelcomeConsentClient::pendingConsents(session->accountID).isEmpty())
            break;
        co_await m_client.resendPendingConsents(*session);
        if (!self)
            co_return;
    } while (m_again);
    m_sending = false;
}
