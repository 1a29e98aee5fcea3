#include "platform/linux/SecretServiceCipher.h"

// The block cipher through OpenSSL's low-level AES calls: unlike its EVP layer they do not load
// the library's configuration and providers, about 1 MiB of a process that only reads its keyring.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kPrimeBytes = 128;
constexpr int kBlock = 16;

struct BnCtxFree
{
    void operator()(BN_CTX *ctx) const { BN_CTX_free(ctx); }
};

// Key material that is gone once used.
template <int N>
struct Wiped
{
    unsigned char bytes[N] = {};
    Wiped() = default;
    Wiped(const Wiped &) = delete;
    Wiped &operator=(const Wiped &) = delete;
    ~Wiped() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

BIGNUM *prime() { return BN_get_rfc2409_prime_1024(nullptr); }

// From the kernel's source (getrandom).
void randomBytes(unsigned char *out, int count)
{
    quint32 words[kPrimeBytes / 4];
    Q_ASSERT(count % 4 == 0 && count <= kPrimeBytes);
    QRandomGenerator::system()->fillRange(words, count / 4);
    std::memcpy(out, words, size_t(count));
    OPENSSL_cleanse(words, sizeof words);
}

// HKDF-SHA256 without salt or info (RFC 5869): an empty HMAC key is the salt of zeros.
QByteArray hkdf(const unsigned char *ikm, int length, int outputLength)
{
    const QByteArray prk = QMessageAuthenticationCode::hash(
        QByteArray::fromRawData(reinterpret_cast<const char *>(ikm), length), QByteArray(), QCryptographicHash::Sha256);
    return QMessageAuthenticationCode::hash(QByteArray(1, '\x01'), prk, QCryptographicHash::Sha256).left(outputLength);
}

struct AesKey
{
    AES_KEY key;
    AesKey() = default;
    AesKey(const AesKey &) = delete;
    AesKey &operator=(const AesKey &) = delete;
    ~AesKey() { OPENSSL_cleanse(&key, sizeof key); }
};

} // namespace

void SecretServiceCipher::BignumFree::operator()(BIGNUM *n) const { BN_clear_free(n); }

std::optional<SecretServiceCipher> SecretServiceCipher::create()
{
    const Bignum p(prime());
    const std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    Bignum generator(BN_new());
    SecretServiceCipher cipher;
    cipher.m_private.reset(BN_new());
    cipher.m_public.reset(BN_new());
    if (!p || !ctx || !generator || !cipher.m_private || !cipher.m_public || BN_set_word(generator.get(), 2) != 1)
        return std::nullopt;
    // A private exponent of 1023 random bits, below p; 0 and 1 are drawn again.
    Wiped<kPrimeBytes> random;
    do {
        randomBytes(random.bytes, kPrimeBytes);
        random.bytes[0] &= 0x7f;
        if (!BN_bin2bn(random.bytes, kPrimeBytes, cipher.m_private.get()))
            return std::nullopt;
    } while (BN_cmp(cipher.m_private.get(), BN_value_one()) <= 0);
    BN_set_flags(cipher.m_private.get(), BN_FLG_CONSTTIME);
    if (BN_mod_exp_mont_consttime(cipher.m_public.get(), generator.get(), cipher.m_private.get(), p.get(), ctx.get(),
                                  nullptr)
        != 1)
        return std::nullopt;
    return cipher;
}

SecretServiceCipher::~SecretServiceCipher() { OPENSSL_cleanse(m_key.data(), m_key.size()); }

QByteArray SecretServiceCipher::publicKey() const
{
    QByteArray out(BN_num_bytes(m_public.get()), Qt::Uninitialized);
    BN_bn2bin(m_public.get(), reinterpret_cast<unsigned char *>(out.data()));
    return out;
}

bool SecretServiceCipher::agree(const QByteArray &peerPublicKey)
{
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
    if (BN_bn2binpad(shared.get(), ikm.bytes, kPrimeBytes) != kPrimeBytes)
        return false;
    QByteArray key = hkdf(ikm.bytes, kPrimeBytes, int(m_key.size()));
    std::copy(key.cbegin(), key.cend(), m_key.begin());
    OPENSSL_cleanse(key.data(), size_t(key.size()));
    m_agreed = true;
    return true;
}

bool SecretServiceCipher::encrypt(const QByteArray &plain, QByteArray *iv, QByteArray *cipher) const
{
    if (!m_agreed)
        return false;
    unsigned char vector[kBlock];
    randomBytes(vector, kBlock);
    *iv = QByteArray(reinterpret_cast<const char *>(vector), kBlock);
    // PKCS#7: 1 to 16 bytes, each holding the count.
    const int pad = kBlock - int(plain.size() % kBlock);
    QByteArray padded = plain;
    padded.append(pad, char(pad));
    AesKey key;
    if (AES_set_encrypt_key(m_key.data(), 128, &key.key) != 0)
        return false;
    QByteArray out(padded.size(), Qt::Uninitialized);
    AES_cbc_encrypt(reinterpret_cast<const unsigned char *>(padded.constData()),
                    reinterpret_cast<unsigned char *>(out.data()), size_t(padded.size()), &key.key, vector,
                    AES_ENCRYPT);
    OPENSSL_cleanse(padded.data(), size_t(padded.size()));
    *cipher = out;
    return true;
}

std::optional<QByteArray> SecretServiceCipher::decrypt(const QByteArray &iv, const QByteArray &cipher) const
{
    if (!m_agreed || iv.size() != kBlock || cipher.isEmpty() || cipher.size() % kBlock != 0)
        return std::nullopt;
    AesKey key;
    if (AES_set_decrypt_key(m_key.data(), 128, &key.key) != 0)
        return std::nullopt;
    unsigned char vector[kBlock];
    std::copy(iv.cbegin(), iv.cend(), vector);
    QByteArray out(cipher.size(), Qt::Uninitialized);
    AES_cbc_encrypt(reinterpret_cast<const unsigned char *>(cipher.constData()),
                    reinterpret_cast<unsigned char *>(out.data()), size_t(cipher.size()), &key.key, vector,
                    AES_DECRYPT);
    const int pad = static_cast<unsigned char>(out.back());
    bool padded = pad >= 1 && pad <= kBlock;
    for (int i = 1; padded && i <= pad; ++i)
        padded = static_cast<unsigned char>(out.at(out.size() - i)) == pad;
    if (!padded) {
        OPENSSL_cleanse(out.data(), size_t(out.size()));
        return std::nullopt;
    }
    out.truncate(out.size() - pad);
    return out;
}
