#pragma once

#include <QObject>
#include <QString>

// What Auto Plumet needs of the account session: the stored session's access token, the signed-in
// account and a signal when either changes. The account-session service implements it; tests use
// a fake. Main thread only.
class AutoPlumetSession : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~AutoPlumetSession() override = default;

    // The stored session's token, read afresh on each call; empty when there is none.
    virtual QString accessToken() const = 0;
    virtual bool isSignedIn() const = 0;
    // The signed-in account's id; empty when signed out.
    virtual QString accountId() const = 0;

Q_SIGNALS:
    // Sign-in, sign-out, another account, or a new stored token.
    void accountStateChanged();
};
