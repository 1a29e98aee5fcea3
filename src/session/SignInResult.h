#pragma once

#include <QString>

// What a sign-in attempt tells the user interface: signed in, failed with a message to show, or
// cancelled by the user (nothing to show).
struct SignInResult
{
    enum class Kind { success, failed, cancelled };

    Kind kind = Kind::success;
    QString message; // failed only

    static SignInResult success() { return {Kind::success, {}}; }
    static SignInResult failed(const QString &message) { return {Kind::failed, message}; }
    static SignInResult cancelled() { return {Kind::cancelled, {}}; }

    bool operator==(const SignInResult &other) const = default;
};
