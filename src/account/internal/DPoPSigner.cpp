/*
 * Holds the P-256 key that signs DPoP proofs and builds those proofs as compact JWS strings. The
 * key is got on first use: acquire runs acquireKey once, which reads a PKCS#8 key from the secret
 * store, else creates and stores one, else keeps one for this run only, and sets the public JWK
 * and its thumbprint with it. generateProof puts header and claims together and signs them through
 * sign, which uses OpenSSL with SHA-256. derToJoseECDSA turns OpenSSL's DER signature into the
 * fixed-length r and s form the proof carries.
 */
#include "account/internal/DPoPSigner.h"

#include "account/CorvaneError.h"
#include "account/internal/Base64URL.h"
#include "account/internal/SecureRandom.h"
#include "platform/Clock.h"
#include "platform/SecretStore.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace {

// These deleters let unique_ptr free each OpenSSL object with its matching function on every path,
// also when unavailable throws midway.
struct PkeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
struct Pkcs8Free
{
    void operator()(PKCS8_PRIV_KEY_INFO *info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Key material leaves memory as soon as it has been used.
struct Wiped
{
    QByteArray bytes;
    // OPENSSL_cleanse is used so the zeroing is not dropped by the compiler as a dead store.
    ~Wiped()
    {
        if (!bytes.isEmpty())
            OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    }
};

// Every error this file throws goes through here, as dpopUnavailable carrying a short reason code.
[[noreturn]] void unavailable(const char *reason) { throw CorvaneError::dpopUnavailable(QString::fromLatin1(reason)); }

Pkey generateKey()
{
    // A null result is the only failure EVP_PKEY_Q_keygen reports; it then becomes
    // key_create_failed.
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        unavailable("key_create_failed");
    return key;
}

// OpenSSL names this curve "prime256v1", the curve JOSE calls P-256; any other curve or key type
// is refused.
bool isP256(EVP_PKEY *key)
{
    if (!EVP_PKEY_is_a(key, "EC"))
        return false;
    char group[64] = {};
    size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1)
        return false;
    return QByteArray(group, qsizetype(length)) == "prime256v1";
}

// A P-256 key pair from PKCS#8 DER, or nothing when the bytes are not exactly that.
Pkey parseKey(const QByteArray &der)
{
    const auto *begin = reinterpret_cast<const unsigned char *>(der.constData());
    const unsigned char *cursor = begin;
    const std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, long(der.size())));
    // Bytes left after the DER structure also reject the item, so only an exact encoding counts as
    // a stored key.
    if (!info || cursor != begin + der.size())
        return nullptr;
    Pkey key(EVP_PKCS82PKEY(info.get()));
    if (!key || !isP256(key.get()))
        return nullptr;
    const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    // The pairwise check makes sure the private scalar matches the public point before the key is
    // used for signing.
    if (!ctx || EVP_PKEY_pairwise_check(ctx.get()) != 1)
        return nullptr;
    return key;
}

// Gives an empty array on any failure, which acquireKey treats as a store failure, so it falls
// back to a fresh key for this run only.
QByteArray encodeKey(EVP_PKEY *key)
{
    const std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free> info(EVP_PKEY2PKCS8(key));
    if (!info)
        return {};
    // The first call with a null buffer only measures the length; the second writes and advances
    // the cursor, and the count it returns must agree.
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
    if (length <= 0)
        return {};
    QByteArray der(length, Qt::Uninitialized);
    auto *cursor = reinterpret_cast<unsigned char *>(der.data());
    if (i2d_PKCS8_PRIV_KEY_INFO(info.get(), &cursor) != length)
        return {};
    return der;
}

// The JWK of the key's public point, which must be the 65-byte uncompressed form.
QMap<QString, QString> jwkOf(EVP_PKEY *key)
{
    // Asks for the uncompressed point format so the export below gives 0x04 followed by x and y.
    EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                   OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED);
    unsigned char point[133] = {};
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &length) != 1)
        unavailable("public_key_export_failed");
    // The 65 bytes split as the 0x04 prefix, 32 bytes of x from offset 1 and 32 bytes of y from
    // offset 33.
    if (length != 65 || point[0] != 0x04)
        unavailable("public_key_format");
    const QByteArray bytes(reinterpret_cast<const char *>(point), 65);
    return {{QStringLiteral("kty"), QStringLiteral("EC")},
            {QStringLiteral("crv"), QStringLiteral("P-256")},
            {QStringLiteral("x"), Base64URL::encode(bytes.mid(1, 32))},
            {QStringLiteral("y"), Base64URL::encode(bytes.mid(33, 32))}};
}

QString base64URL(const QByteArray &bytes) { return Base64URL::encode(bytes); }

} // namespace

// An empty pkey means no key was acquired yet, or acquiring failed at every step.
struct DPoPSigner::Key
{
    Pkey pkey;
};

// A null store means SecretStore::shared() is used; nothing is read until the first proof asks for
// the key.
DPoPSigner::DPoPSigner(SecretStore *store)
    : m_store(store)
    , m_key(std::make_unique<Key>())
{
}

// std::call_once makes concurrent first callers wait for a single acquireKey, and later calls
// return at once; a run that ended without a key is not tried again.
void DPoPSigner::acquire() const
{
    // The signer is always made non-const (it is shared through pointers), so setting its key
    // here changes no object that was defined const.
    std::call_once(m_acquired, [this] { const_cast<DPoPSigner *>(this)->acquireKey(); });
}

void DPoPSigner::acquireKey()
{
    SecretStore &secrets = m_store ? *m_store : SecretStore::shared();

    // 1. The stored key. An item that does not hold a usable key is replaced; a store that cannot
    //    be read is left alone.
    Wiped stored;
    const int readStatus = secrets.copy(keyService, keyTag, &stored.bytes);
    // A store that reported any status other than success or not-found is left untouched: step 2
    // is skipped and the key becomes a run-only one.
    bool storeUsable = readStatus == SecretStatus::success || readStatus == SecretStatus::itemNotFound;
    if (readStatus == SecretStatus::success) {
        // A parsed key whose public point cannot be exported is dropped by the catch; since the
        // read succeeded, step 2 then overwrites the item with update.
        if (Pkey key = parseKey(stored.bytes)) {
            try {
                m_publicJWK = jwkOf(key.get());
                m_key->pkey = std::move(key);
                m_backend = Backend::softwareKeychain;
            } catch (const CorvaneError &) {
                // Replaced below like any other unusable item.
            }
        }
    }

    // 2. A new key, stored when the store takes it.
    if (!m_key->pkey && storeUsable) {
        try {
            Pkey key = generateKey();
            QMap<QString, QString> jwk = jwkOf(key.get());
            Wiped der{encodeKey(key.get())};
            // Starts as a failure status so that a key that could not be encoded is never treated
            // as stored.
            int status = SecretStatus::param;
            if (!der.bytes.isEmpty()) {
                // update replaces the unusable item that was read; add creates the item when none
                // was found.
                status = readStatus == SecretStatus::success ? secrets.update(keyService, keyTag, der.bytes)
                                                             : secrets.add(keyService, keyTag, der.bytes);
            }
            // Kept for now and written once the keyring answers (asked on the main thread, which
            // never waits on it): the key the store answers with is this one.
            if (status == SecretStatus::success || status == SecretStatus::keptInMemoryOnly) {
                m_publicJWK = std::move(jwk);
                m_key->pkey = std::move(key);
                m_backend = Backend::softwareKeychain;
            }
        } catch (const CorvaneError &) {
            // Falls through to a key in memory.
        }
    }

    // 3. A key for this run only. Should even that fail, the signer stays without a key: its JWK
    //    and thumbprint are empty and every proof fails with dpopUnavailable.
    if (!m_key->pkey) {
        try {
            Pkey key = generateKey();
            m_publicJWK = jwkOf(key.get());
            m_key->pkey = std::move(key);
            m_backend = Backend::ephemeralCryptoKit;
        } catch (const CorvaneError &) {
            return;
        }
    }

    // Reached only with a key, so the thumbprint is computed once, from the final JWK, and stays
    // empty when every step failed.
    m_jktThumbprint = jwkThumbprint(m_publicJWK);
}

DPoPSigner::~DPoPSigner() = default;

// Hashes with SHA-256 a JSON object of only those required members the JWK has, in name order with
// no blanks, and returns it in base64url. For this signer's key that is
// {"crv":"P-256","kty":"EC","x":…,"y":…}; e and n appear only in RSA keys. An empty JWK hashes
// "{}".
QString DPoPSigner::jwkThumbprint(const QMap<QString, QString> &jwk)
{
    static const QStringList required{QStringLiteral("crv"), QStringLiteral("e"), QStringLiteral("kty"),
                                      QStringLiteral("n"),   QStringLiteral("x"), QStringLiteral("y")};
    QStringList members;
    for (const QString &name : required) {
        const auto it = jwk.constFind(name);
        if (it != jwk.constEnd())
            members.append(u'"' + name + QStringLiteral("\":\"") + *it + u'"');
    }
    const QByteArray text = (u'{' + members.join(u',') + u'}').toUtf8();
    return base64URL(QCryptographicHash::hash(text, QCryptographicHash::Sha256));
}

// Calls acquire first, so the first proof may read or create the key; without a key it throws
// dpopUnavailable.
QString DPoPSigner::generateProof(const QUrl &htu, const QString &htm, const std::optional<QString> &accessToken) const
{
    acquire();
    if (!m_key->pkey)
        unavailable("sign_failed");
    // The target drops query and fragment, so a path ending in "?a=1#f" keeps only the part before
    // "?"; an invalid URL is used as it stands.
    const QString target = htu.isValid()
        ? htu.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded)
        : htu.toString(QUrl::FullyEncoded);

    QJsonObject jwk;
    for (auto it = m_publicJWK.constBegin(); it != m_publicJWK.constEnd(); ++it)
        jwk.insert(it.key(), it.value());
    const QJsonObject header{{QStringLiteral("typ"), QStringLiteral("dpop+jwt")},
                             {QStringLiteral("alg"), QStringLiteral("ES256")},
                             {QStringLiteral("jwk"), jwk}};
    // htm is upper-cased, so "post" and "POST" give the same claim; iat is in whole seconds, and
    // jti is drawn anew on every call.
    QJsonObject claims{{QStringLiteral("htm"), htm.toUpper()},
                       {QStringLiteral("htu"), target},
                       {QStringLiteral("iat"), Clock::shared().now().toSecsSinceEpoch()},
                       {QStringLiteral("jti"), SecureRandom::urlSafeString(16)}};
    // ath ties the proof to the access token: the base64url SHA-256 of its UTF-8 bytes, added only
    // when a token is given.
    if (accessToken) {
        claims.insert(QStringLiteral("ath"),
                      base64URL(QCryptographicHash::hash(accessToken->toUtf8(), QCryptographicHash::Sha256)));
    }

    // QJsonDocument's compact form: keys sorted, "/" not escaped, integers without a fraction.
    const QString signingInput = base64URL(QJsonDocument(header).toJson(QJsonDocument::Compact)) + u'.'
        + base64URL(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    // The signature part is the 64-byte r and s, which base64url turns into 86 characters.
    return signingInput + u'.' + base64URL(sign(signingInput.toUtf8()));
}

// EVP_DigestSign runs twice: with a null buffer it gives the largest DER length, then it writes
// and sets the real, possibly shorter, length, which truncate applies.
QByteArray DPoPSigner::sign(const QByteArray &data) const
{
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    size_t length = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, m_key->pkey.get()) != 1
        || EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char *>(data.constData()),
                          size_t(data.size()))
            != 1) {
        unavailable("sign_failed");
    }
    QByteArray der(qsizetype(length), Qt::Uninitialized);
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(der.data()), &length,
                       reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()))
        != 1) {
        unavailable("sign_failed");
    }
    der.truncate(qsizetype(length));
    // 32 is the byte length of each P-256 component, so the result is always 64 bytes.
    return derToJoseECDSA(der, 32);
}

// Reads the DER SEQUENCE of two INTEGERs that an ECDSA signature comes in and returns r and s,
// each as exactly componentLength big-endian bytes.
QByteArray DPoPSigner::derToJoseECDSA(const QByteArray &der, int componentLength)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    const qsizetype size = der.size();
    if (size < 3 || bytes[0] != 0x30)
        unavailable("der_not_sequence");

    // The sequence's own length is not compared with the input; long-form length bytes are skipped.
    qsizetype pos = 2;
    if (bytes[1] & 0x80) {
        // For example, a second byte of 0x81 says one length byte follows, so pos moves from 2 to
        // 3.
        pos += bytes[1] & 0x7f;
        if (pos > size)
            unavailable("der_not_sequence");
    }

    // Reads tag 0x02 and a short or long-form length, checking each step against the input size
    // before any byte is read.
    const auto nextInteger = [&]() -> QByteArray {
        if (pos + 2 > size || bytes[pos] != 0x02)
            unavailable("der_not_integer");
        ++pos;
        qsizetype length = bytes[pos++];
        if (length & 0x80) {
            const int count = int(length & 0x7f);
            length = 0;
            for (int i = 0; i < count; ++i) {
                if (pos >= size)
                    unavailable("der_not_integer");
                length = length * 256 + bytes[pos++];
                if (length > size) // can never fit; also keeps the arithmetic from overflowing
                    unavailable("der_not_integer");
            }
        }
        if (length > size - pos)
            unavailable("der_not_integer");
        QByteArray content(der.constData() + pos, length);
        pos += length;
        // DER puts a 0x00 before an integer whose top bit is set, so 33 bytes starting 0x00 0x8F
        // are cut to the 32 from 0x8F on, and 31 bytes are left-padded to 32 with one zero.
        qsizetype zeros = 0;
        while (content.size() - zeros > componentLength && content.at(zeros) == '\0')
            ++zeros;
        content.remove(0, zeros);
        // More than componentLength bytes after stripping zeros means a value too large for the
        // curve, and is refused.
        if (content.size() > componentLength)
            unavailable("der_not_integer");
        if (content.size() < componentLength)
            content.prepend(QByteArray(componentLength - content.size(), '\0'));
        return content;
    };

    const QByteArray r = nextInteger();
    const QByteArray s = nextInteger();
    // The result is r then s, two times componentLength bytes: 64 for P-256.
    return r + s;
}
