#pragma once

#include <QByteArray>

#include <array>
#include <memory>
#include <optional>

typedef struct bignum_st BIGNUM;

// The Secret Service's "dh-ietf1024-sha256-aes128-cbc-pkcs7" transfer encryption: both ends agree
// on an AES key by Diffie-Hellman over the IKE 1024-bit group (HKDF-SHA256 of the shared value,
// no salt, no info), and every secret crosses the session bus AES-128-CBC encrypted under it.
class SecretServiceCipher
{
public:
    static constexpr const char *algorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

    // A fresh key pair; std::nullopt when none could be made.
    static std::optional<SecretServiceCipher> create();
    // The key pair of a given private exponent (big-endian), for known-answer tests; std::nullopt
    // for one outside 2..p-2.
    static std::optional<SecretServiceCipher> withPrivateKey(const QByteArray &privateKey);

    // Every copy of the key is wiped by its own destructor, the moved-from one's too.
    SecretServiceCipher(SecretServiceCipher &&) noexcept = default;
    SecretServiceCipher &operator=(SecretServiceCipher &&) noexcept = default;
    ~SecretServiceCipher();

    // Big-endian, as the session's OpenSession call sends it.
    QByteArray publicKey() const;
    // Derives the AES key from the other end's public key; false for a value outside 2..p-2.
    bool agree(const QByteArray &peerPublicKey);

    // With a fresh random IV; false without an agreed key.
    bool encrypt(const QByteArray &plain, QByteArray *iv, QByteArray *cipher) const;
    // With the given 16-byte IV (known-answer tests); false without an agreed key.
    bool encrypt(const QByteArray &plain, const QByteArray &iv, QByteArray *cipher) const;
    // std::nullopt for a wrong IV, a length that is no multiple of the block, or bad padding.
    std::optional<QByteArray> decrypt(const QByteArray &iv, const QByteArray &cipher) const;

private:
    struct BignumFree
    {
        void operator()(BIGNUM *n) const;
    };
    using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

    SecretServiceCipher() = default;
    // m_public from m_private.
    bool derivePublic();

    Bignum m_private;
    Bignum m_public;
    std::array<unsigned char, 16> m_key{};
    bool m_agreed = false;

    friend class TestSecretServiceCipher; // reads the derived key against its known answer
};
