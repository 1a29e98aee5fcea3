#pragma once

#include "onboarding/WelcomeConsentClient.h"

#include <QObject>
#include <QPointer>

class GateAccount;

// Sends the consents an earlier welcome could not record: once when made (the launch) while an
// account is signed in, and at each sign-in. One send at a time.
class PendingConsentSender : public QObject
{
    Q_OBJECT

public:
    PendingConsentSender(GateAccount *account, QNetworkAccessManager &network, QUrl identityUrl,
                         QObject *parent = nullptr);

    void sendNow();

private:
    QCoro::Task<void> send();

    QPointer<GateAccount> m_account;
    WelcomeConsentClient m_client;
    bool m_sending = false;
    bool m_again = false;
};
