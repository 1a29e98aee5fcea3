/*
 * Implements the Diffie-Hellman plus AES-128-CBC transfer encryption of the Secret Service. create
 * or withPrivateKey fills m_private and then calls derivePublic to compute m_public. agree
 * combines the peer's public value with m_private, hashes the shared value through hkdf into the
 * 16-byte m_key, and sets m_agreed. encrypt and decrypt refuse to work until agree has succeeded,
 * and they pass m_key and a 16-byte IV to aesCbc. Buffers that held key material are wiped with
 * OPENSSL_cleanse before they are released.
 */
#include "platform/linux/SecretServiceCipher.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

namespace {

// Byte length of the 1024-bit group prime; the private exponent and the shared value are handled
// at this fixed width.
constexpr int kPrimeBytes = 128;
// AES block size in bytes, which is also the IV length.
constexpr int kBlock = 16;

struct BnCtxFree
{
    void operator()(BN_CTX *ctx) const { BN_CTX_free(ctx); }
};

struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// Key material that is gone once used.
template <int N>
struct Wiped
{
    unsigned char bytes[N] = {};
    Wiped() = default;
    Wiped(const Wiped &) = delete;
    Wiped &operator=(const Wiped &) = delete;
    // Cleanses on every exit path, including the early returns in create and agree. Copying is
    // deleted, so no unwiped duplicate of the bytes can be made.
    ~Wiped() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Returns a new BIGNUM on each call, which the caller owns and frees through Bignum.
BIGNUM *prime() { return BN_get_rfc2409_prime_1024(nullptr); }

// From the kernel's source (getrandom).
void randomBytes(unsigned char *out, int count)
{
    // Fills whole 32-bit words, so count must be a multiple of 4 and at most kPrimeBytes; the
    // callers ask for 128 and 16.
    quint32 words[kPrimeBytes / 4];
    Q_ASSERT(count % 4 == 0 && count <= kPrimeBytes);
    QRandomGenerator::system()->fillRange(words, count / 4);
    std::memcpy(out, words, size_t(count));
    OPENSSL_cleanse(words, sizeof words);
}

// HKDF-SHA256 without salt or info (RFC 5869), through OpenSSL, which wipes its pseudo-random key
// and HMAC blocks itself; the output goes straight into `out`.
bool hkdf(const unsigned char *ikm, int length, unsigned char *out, size_t outputLength)
{
    const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    // outputLength is a copy; the derive call overwrites it with the length it wrote, and only
    // exactly 16 bytes count as success.
    return ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) == 1
        && EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ikm, length) == 1
        && EVP_PKEY_derive(ctx.get(), out, &outputLength) == 1 && outputLength == 16;
}

// AES-128-CBC with PKCS#7 padding, one call's worth; nothing when OpenSSL refuses (for decryption,
// bad padding among it). The output buffer is wiped when it is dropped.
std::optional<QByteArray> aesCbc(bool encrypt, const unsigned char *key, const unsigned char *iv, const QByteArray &in)
{
    const std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // Encryption adds 1 to 16 bytes of padding, so one extra block is always enough: 20 plain
    // bytes give 32 cipher bytes in a 36-byte buffer. Decryption output is never longer than its
    // input.
    QByteArray out(in.size() + kBlock, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    auto *buffer = reinterpret_cast<unsigned char *>(out.data());
    if (EVP_CipherUpdate(ctx.get(), buffer, &written, reinterpret_cast<const unsigned char *>(in.constData()),
                         int(in.size()))
            != 1
        || EVP_CipherFinal_ex(ctx.get(), buffer + written, &last) != 1) {
        OPENSSL_cleanse(out.data(), size_t(out.size()));
        return std::nullopt;
    }
    // Past the result: the rest of the buffer may hold plain bytes of a partial block.
    OPENSSL_cleanse(out.data() + written + last, size_t(out.size() - written - last));
    out.truncate(written + last);
    return out;
}

} // namespace

// BN_clear_free zeroes the digits before freeing, so exponents do not linger in freed memory.
void SecretServiceCipher::BignumFree::operator()(BIGNUM *n) const { BN_clear_free(n); }

bool SecretServiceCipher::derivePublic()
{
    const Bignum p(prime());
    const std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    Bignum generator(BN_new());
    m_public.reset(BN_new());
    if (!p || !ctx || !generator || !m_public || BN_set_word(generator.get(), 2) != 1)
        return false;
    // The constant-time exponentiation requires this flag on the exponent.
    BN_set_flags(m_private.get(), BN_FLG_CONSTTIME);
    return BN_mod_exp_mont_consttime(m_public.get(), generator.get(), m_private.get(), p.get(), ctx.get(), nullptr)
        == 1;
}

std::optional<SecretServiceCipher> SecretServiceCipher::create()
{
    SecretServiceCipher cipher;
    cipher.m_private.reset(BN_new());
    if (!cipher.m_private)
        return std::nullopt;
    // A private exponent of 1023 random bits, below p; 0 and 1 are drawn again.
    Wiped<kPrimeBytes> random;
    do {
        randomBytes(random.bytes, kPrimeBytes);
        // Clearing the top bit keeps the value below 2^1023, and so below p, whose top bit is set,
        // without any reduction.
        random.bytes[0] &= 0x7f;
        if (!BN_bin2bn(random.bytes, kPrimeBytes, cipher.m_private.get()))
            return std::nullopt;
    } while (BN_cmp(cipher.m_private.get(), BN_value_one()) <= 0);
    if (!cipher.derivePublic())
        return std::nullopt;
    return cipher;
}

std::optional<SecretServiceCipher> SecretServiceCipher::withPrivateKey(const QByteArray &privateKey)
{
    SecretServiceCipher cipher;
    // Leading zero bytes in privateKey are accepted; the range check below works on the value.
    cipher.m_private.reset(
        BN_bin2bn(reinterpret_cast<const unsigned char *>(privateKey.constData()), int(privateKey.size()), nullptr));
    const Bignum p(prime());
    Bignum upper(p ? BN_dup(p.get()) : nullptr);
    // Accepts only 2..p-2, the same range that agree demands of the peer's value.
    if (!cipher.m_private || !upper || BN_sub_word(upper.get(), 1) != 1
        || BN_cmp(cipher.m_private.get(), BN_value_one()) <= 0 || BN_cmp(cipher.m_private.get(), upper.get()) >= 0
        || !cipher.derivePublic())
        return std::nullopt;
    return cipher;
}

// Only m_key needs wiping here; the Bignum deleters clear the exponents.
SecretServiceCipher::~SecretServiceCipher() { OPENSSL_cleanse(m_key.data(), m_key.size()); }

QByteArray SecretServiceCipher::publicKey() const
{
    // Minimal big-endian length: a value below 2^1016 gives 127 bytes or fewer, not a padded 128.
    QByteArray out(BN_num_bytes(m_public.get()), Qt::Uninitialized);
    BN_bn2bin(m_public.get(), reinterpret_cast<unsigned char *>(out.data()));
    return out;
}

bool SecretServiceCipher::agree(const QByteArray &peerPublicKey)
{
    // Cleared first, so any failure below leaves encrypt and decrypt refusing, even after an
    // earlier success.
    m_agreed = false;
    const Bignum p(prime());
    const std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    const Bignum peer(BN_bin2bn(reinterpret_cast<const unsigned char *>(peerPublicKey.constData()),
                                int(peerPublicKey.size()), nullptr));
    Bignum upper(BN_dup(p.get()));
    Bignum shared(BN_new());
    if (!p || !ctx || !peer || !upper || !shared || BN_sub_word(upper.get(), 1) != 1)
        return false;
    // 0, 1 and p-1 (and anything at or past p) would give a shared value anyone can guess.
    if (BN_cmp(peer.get(), BN_value_one()) <= 0 || BN_cmp(peer.get(), upper.get()) >= 0)
        return false;
    if (BN_mod_exp_mont_consttime(shared.get(), peer.get(), m_private.get(), p.get(), ctx.get(), nullptr) != 1)
        return false;
    Wiped<kPrimeBytes> ikm;
    // Padded to the full 128 bytes, so a shared value with leading zero bytes still feeds input of
    // the same length to HKDF on both ends.
    if (BN_bn2binpad(shared.get(), ikm.bytes, kPrimeBytes) != kPrimeBytes)
        return false;
    if (!hkdf(ikm.bytes, kPrimeBytes, m_key.data(), m_key.size())) {
        // A partial output must not remain as a usable key.
        OPENSSL_cleanse(m_key.data(), m_key.size());
        return false;
    }
    m_agreed = true;
    return true;
}

bool SecretServiceCipher::encrypt(const QByteArray &plain, QByteArray *iv, QByteArray *cipher) const
{
    unsigned char vector[kBlock];
    // 16 is a multiple of 4, as randomBytes requires.
    randomBytes(vector, kBlock);
    const QByteArray fresh(reinterpret_cast<const char *>(vector), kBlock);
    if (!encrypt(plain, fresh, cipher))
        return false;
    *iv = fresh;
    return true;
}

bool SecretServiceCipher::encrypt(const QByteArray &plain, const QByteArray &iv, QByteArray *cipher) const
{
    if (!m_agreed || iv.size() != kBlock)
        return false;
    const std::optional<QByteArray> out
        = aesCbc(true, m_key.data(), reinterpret_cast<const unsigned char *>(iv.constData()), plain);
    if (!out)
        return false;
    *cipher = *out;
    return true;
}

std::optional<QByteArray> SecretServiceCipher::decrypt(const QByteArray &iv, const QByteArray &cipher) const
{
    // CBC output with PKCS#7 padding is at least one whole block, so these inputs are rejected
    // before OpenSSL is called.
    if (!m_agreed || iv.size() != kBlock || cipher.isEmpty() || cipher.size() % kBlock != 0)
        return std::nullopt;
    return aesCbc(false, m_key.data(), reinterpret_cast<const unsigned char *>(iv.constData()), cipher);
}
