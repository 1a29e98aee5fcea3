/*
 * Builds the S256 PKCE pair: the constructor computes the challenge once from the verifier, and
 * generate draws the verifier from SecureRandom.
 */
#include "account/internal/PKCE.h"

#include "account/internal/Base64URL.h"
#include "account/internal/SecureRandom.h"

#include <QCryptographicHash>

PKCE::PKCE(const QString &codeVerifier)
    : m_codeVerifier(codeVerifier)
    , m_codeChallenge(Base64URL::encode(QCryptographicHash::hash(codeVerifier.toUtf8(), QCryptographicHash::Sha256)))
    , m_codeChallengeMethod(QStringLiteral("S256"))
{
}

PKCE PKCE::generate() { return PKCE(SecureRandom::urlSafeString(32)); }
