#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>
#include <optional>

class SecretStore;

// The device key and its DPoP proofs. The key is a P-256 key kept as PKCS#8 DER in one secret-store
// item (service keyService, account keyTag) and found again at every launch. When the store cannot
// be read, or refuses a new key, the signer uses a key that lives only as long as itself and writes
// nothing; a new key the store keeps for now and writes once the keyring answers (asked on the main
// thread, which never waits on it) is the key it signs with. It never deletes the item. There is
// no Secure Enclave on Linux, so that backend never occurs.
//
// The key is found or made when it is first needed (backend, publicJWK, jktThumbprint or a proof),
// not when the signer is made: a signed-out launch needs no key, and loading the crypto library for
// one costs start-up time and memory. That happens once, under a lock; after it the signer does not
// change, so generateProof may run on any thread.
class DPoPSigner
{
public:
    enum class Backend { secureEnclave, softwareKeychain, ephemeralCryptoKit };

    inline static const QString keyService = QStringLiteral("com.corvane.account");
    inline static const QString keyTag = QStringLiteral("com.corvane.account.dpop.privatekey");

    // Will load the stored key, or create and store one, from `store`, or the shared secret store
    // when it is nullptr (the caller keeps ownership and keeps it alive as long as the signer).
    explicit DPoPSigner(SecretStore *store = nullptr);
    virtual ~DPoPSigner();
    DPoPSigner(const DPoPSigner &) = delete;
    DPoPSigner &operator=(const DPoPSigner &) = delete;

    Backend backend() const
    {
        acquire();
        return m_backend;
    }
    // Exactly "kty" = "EC", "crv" = "P-256", "x" and "y" (43 characters each); empty, like the
    // thumbprint, only when not even a key in memory could be made.
    const QMap<QString, QString> &publicJWK() const
    {
        acquire();
        return m_publicJWK;
    }
    // RFC 7638 thumbprint of publicJWK (43 characters).
    const QString &jktThumbprint() const
    {
        acquire();
        return m_jktThumbprint;
    }

    // The compact proof for one request: "htu" is `htu` without query and fragment, "htm" the
    // method upper-cased, "iat" the shared clock's whole seconds, "jti" 16 random bytes, and with
    // an access token (an empty one too) "ath", the base64url SHA-256 of the token. Throws
    // CorvaneError dpopUnavailable when the key cannot sign. Virtual so that tests can stand in a
    // signer that fails.
    virtual QString generateProof(const QUrl &htu, const QString &htm, const std::optional<QString> &accessToken) const;

    // RFC 7638: the required members present among "crv", "e", "kty", "n", "x", "y", in that
    // order, as compact JSON without escaping, hashed with SHA-256, unpadded base64url.
    static QString jwkThumbprint(const QMap<QString, QString> &jwk);

    // An ECDSA signature in DER (SEQUENCE of INTEGER r, INTEGER s) as the fixed-size r‖s of JOSE.
    // Every read is bounds-checked: input that ends early throws dpopUnavailable "der_not_sequence"
    // or "der_not_integer", and so does a component longer than componentLength once its leading
    // zero bytes are dropped ("der_not_integer").
    static QByteArray derToJoseECDSA(const QByteArray &der, int componentLength = 32);

private:
    struct Key;
    void acquire() const;
    void acquireKey();
    QByteArray sign(const QByteArray &data) const;

    SecretStore *m_store;
    mutable std::once_flag m_acquired;
    // Set once, by acquireKey.
    std::unique_ptr<Key> m_key;
    Backend m_backend = Backend::ephemeralCryptoKit;
    QMap<QString, QString> m_publicJWK;
    QString m_jktThumbprint;
};
