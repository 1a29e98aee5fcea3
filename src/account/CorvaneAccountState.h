/*
 * A value type for the account state: one of four cases, with a pending flag, an optional account
 * and an optional error. The public factories are the only way to build a case other than
 * signedOut, and each one fills only the payload that belongs to its case. Q_DECLARE_METATYPE
 * registers the type so Qt can carry it in a QVariant.
 */
#pragma once

#include "account/CorvaneAccount.h"
#include "account/CorvaneError.h"

#include <QMetaType>

#include <optional>

// The account state the application follows (CorvaneAccountManager::State). Equal when the case
// and its payload are equal.
class CorvaneAccountState
{
public:
    enum class Kind { signingIn, signedIn, failed, signedOut };

    CorvaneAccountState() = default; // signedOut

    // Only signingIn carries a pending flag; every other factory passes false.
    static CorvaneAccountState signingIn(bool pending) { return CorvaneAccountState(Kind::signingIn, pending, {}, {}); }
    static CorvaneAccountState signedIn(const CorvaneAccount &account)
    {
        return CorvaneAccountState(Kind::signedIn, false, account, {});
    }
    static CorvaneAccountState failed(const CorvaneError &error)
    {
        return CorvaneAccountState(Kind::failed, false, {}, error);
    }
    static CorvaneAccountState signedOut() { return CorvaneAccountState(); }

    Kind kind() const { return m_kind; }
    bool pending() const { return m_pending; }
    // Meaningful for signedIn / failed only.
    const std::optional<CorvaneAccount> &account() const { return m_account; }
    const std::optional<CorvaneError> &error() const { return m_error; }

    bool operator==(const CorvaneAccountState &other) const
    {
        // The pending flag counts too, so signingIn(true) and signingIn(false) are unequal.
        return m_kind == other.m_kind && m_pending == other.m_pending && m_account == other.m_account
            && m_error == other.m_error;
    }
    bool operator!=(const CorvaneAccountState &other) const { return !(*this == other); }

private:
    // Private, so no caller can build a mix such as signedIn with an error.
    CorvaneAccountState(Kind kind, bool pending, std::optional<CorvaneAccount> account,
                        std::optional<CorvaneError> error)
        : m_kind(kind)
        , m_pending(pending)
        , m_account(std::move(account))
        , m_error(std::move(error))
    {
    }

    Kind m_kind = Kind::signedOut;
    bool m_pending = false;
    std::optional<CorvaneAccount> m_account;
    std::optional<CorvaneError> m_error;
};

// The registration relies on the public default constructor and on the type being copyable.
Q_DECLARE_METATYPE(CorvaneAccountState)
