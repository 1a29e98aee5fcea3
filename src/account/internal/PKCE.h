#pragma once

#include <QString>

// A PKCE pair (RFC 7636, method S256).
class PKCE
{
public:
    // Keeps the verifier as given; the challenge is the unpadded base64url SHA-256 of its UTF-8 bytes.
    explicit PKCE(const QString &codeVerifier);

    // A verifier of 32 secure random bytes (43 characters) and its challenge.
    static PKCE generate();

    const QString &codeVerifier() const { return m_codeVerifier; }
    const QString &codeChallenge() const { return m_codeChallenge; }
    const QString &codeChallengeMethod() const { return m_codeChallengeMethod; }

    bool operator==(const PKCE &other) const
    {
        return m_codeVerifier == other.m_codeVerifier && m_codeChallenge == other.m_codeChallenge
            && m_codeChallengeMethod == other.m_codeChallengeMethod;
    }
    bool operator!=(const PKCE &other) const { return !(*this == other); }

private:
    QString m_codeVerifier;
    QString m_codeChallenge;
    QString m_codeChallengeMethod;
};
