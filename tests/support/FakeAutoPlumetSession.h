#pragma once

#include "autoplumet/AutoPlumetSession.h"

// An account session whose state the test sets; change() tells the service like a real one.
class FakeAutoPlumetSession : public AutoPlumetSession
{
public:
    QString accessToken() const override { return token; }
    bool isSignedIn() const override { return signedIn; }
    QString accountId() const override { return signedIn ? account : QString(); }

    void signIn(const QString &newAccount, const QString &newToken)
    {
        account = newAccount;
        token = newToken;
        signedIn = true;
        Q_EMIT accountStateChanged();
    }
    void signOut()
    {
        account.clear();
        token.clear();
        signedIn = false;
        Q_EMIT accountStateChanged();
    }

    QString token;
    QString account;
    bool signedIn = false;
};
