#pragma once

#include "platform/UserFacingError.h"

#include <QString>
#include <QUrl>

#include <optional>

// The one error of the account package. Thrown as a C++ exception; each case carries the sentence
// shown to the user (errorDescription) and compares equal only to the same case with equal payload.
class CorvaneError : public UserFacingError
{
public:
    enum class Kind {
        serverError,
        malformedResponse,
        authorizationFailed,
        keychainFailure,
        clientKilled,
        requiresUpgrade,
        dpopUnavailable,
        notSignedIn,
        sessionExpired,
        networkUnavailable,
        authorizationCancelled,
    };

    static CorvaneError serverError(qint64 status, std::optional<QString> code = std::nullopt);
    static CorvaneError malformedResponse(std::optional<QString> field = std::nullopt);
    static CorvaneError authorizationFailed(const QString &reason);
    // Which side of the secret store failed: the sentence names it (a read, or a save of the sign-in).
    enum class KeychainOperation { read, write };

    static CorvaneError keychainFailure(qint32 status, KeychainOperation operation = KeychainOperation::read);
    static CorvaneError clientKilled(std::optional<QUrl> replacement = std::nullopt);
    static CorvaneError requiresUpgrade(const QString &minVersion);
    static CorvaneError dpopUnavailable(const QString &reason);
    static CorvaneError notSignedIn();
    static CorvaneError sessionExpired();
    static CorvaneError networkUnavailable();
    static CorvaneError authorizationCancelled();

    Kind kind() const { return m_kind; }

    // Payloads; each is meaningful only for its cases.
    qint64 status() const { return m_status; } // serverError, keychainFailure
    std::optional<QString> code() const { return m_kind == Kind::serverError ? m_text : std::nullopt; }
    std::optional<QString> field() const { return m_kind == Kind::malformedResponse ? m_text : std::nullopt; }
    QString reason() const;                                   // authorizationFailed, dpopUnavailable
    QString minVersion() const;                               // requiresUpgrade
    KeychainOperation keychainOperation() const;              // keychainFailure
    std::optional<QUrl> replacement() const { return m_url; } // clientKilled

    // The user-facing sentence.
    QString errorDescription() const;
    QString userMessage() const override { return errorDescription(); }

    // The case name alone, e.g. "serverError".
    QString caseName() const;
    // The case name followed by its values in parentheses when it has any, e.g.
    // serverError(status: 500, code: "invalid_grant"); absent values read nil.
    QString textualForm() const;

    bool operator==(const CorvaneError &other) const;
    bool operator!=(const CorvaneError &other) const { return !(*this == other); }

private:
    explicit CorvaneError(Kind kind, qint64 status = 0, std::optional<QString> text = std::nullopt,
                          std::optional<QUrl> url = std::nullopt);

    Kind m_kind;
    qint64 m_status = 0;
    std::optional<QString> m_text;
    std::optional<QUrl> m_url;
};
