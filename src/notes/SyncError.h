#pragma once

#include "platform/UserFacingError.h"

#include <QString>

// The sync engine's failures, each with the text the user sees. The last two kinds carry a text of
// the network or file layer unchanged (a transfer that got no answer, a file that could not be read).
class SyncError : public UserFacingError
{
public:
    enum class Kind {
        fileNotFound,
        serverError,
        notAuthenticated,
        notReady,
        invalidURL,
        networkError,
        transferFailed,
        fileUnreadable,
    };

    static SyncError fileNotFound(const QString &filename) { return SyncError(Kind::fileNotFound, filename); }
    static SyncError serverError(const QString &message) { return SyncError(Kind::serverError, message); }
    static SyncError notAuthenticated() { return SyncError(Kind::notAuthenticated); }
    static SyncError notReady() { return SyncError(Kind::notReady); }
    static SyncError invalidURL() { return SyncError(Kind::invalidURL); }
    static SyncError networkError() { return SyncError(Kind::networkError); }
    static SyncError transferFailed(const QString &text) { return SyncError(Kind::transferFailed, text); }
    static SyncError fileUnreadable(const QString &text) { return SyncError(Kind::fileUnreadable, text); }

    Kind kind() const { return m_kind; }
    // The file name, server message or lower-layer text the error carries; empty for the others.
    const QString &payload() const { return m_payload; }
    // What the user sees.
    QString errorDescription() const;
    QString userMessage() const override { return errorDescription(); }

private:
    explicit SyncError(Kind kind, const QString &payload = {});

    Kind m_kind;
    QString m_payload;
};
