/*
 * Builds each sync failure from its kind and payload, and fixes its text once, at construction, as
 * the base error's what().
 */
#include "notes/SyncError.h"

SyncError::SyncError(Kind kind, const QString &payload)
    : m_kind(kind)
    , m_payload(payload)
{
    // Runs after both members are set, because errorDescription() reads them.
    setWhat(errorDescription());
}

QString SyncError::errorDescription() const
{
    switch (m_kind) {
    case Kind::fileNotFound: return QStringLiteral("Attachment file not found: ") + m_payload;
    case Kind::serverError: return QStringLiteral("Sync failed: ") + m_payload;
    case Kind::notAuthenticated: return QStringLiteral("Sign in to sync your Plumet across devices.");
    case Kind::notReady: return QStringLiteral("Sync isn't ready yet. Please try again.");
    case Kind::invalidURL: return QStringLiteral("Invalid sync URL.");
    case Kind::networkError: return QStringLiteral("Network error during sync.");
    case Kind::transferFailed:
    // Both kinds pass the lower layer's text through unchanged, so the payload is the whole
    // message.
    case Kind::fileUnreadable: return m_payload;
    }
    return m_payload;
}
