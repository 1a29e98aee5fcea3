/*
 * Tests the signer that makes ECDSA P-256 DPoP proofs: when it finds, makes or keeps its key, what
 * its JWK and thumbprint hold, and how it turns DER signatures into the fixed-width form. A
 * scripted subclass of the in-memory secret store counts reads and writes and can force a status
 * per operation. The key stays untouched until the first call that needs it, and each store read
 * or write shows up in those counts. Proofs are split on dots and decoded with Base64URL, then
 * checked both by their exact text and by the identity service's verifier. The DER cases build
 * inputs by hand and run them against an exact-size buffer.
 */
#include "account/CorvaneError.h"
#include "account/internal/Base64URL.h"
#include "account/internal/DPoPSigner.h"
#include "platform/CachingSecretStore.h"
#include "platform/SecretStore.h"
#include "support/FakeClock.h"
#include "support/HeldKeyringStore.h"
#include "support/StandInIdentityService.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

#include <memory>
#include <thread>

// The DPoP signer: where its key comes from, the proofs it makes (checked with the stand-in's own
// verifier), the thumbprint and the DER conversion.

namespace {

// The in-memory store with chosen answers per operation, and a count of the writes.
class ScriptedSecretStore : public InMemorySecretStore
{
public:
    // An unset status leaves that operation to the base store; a set one is returned instead.
    std::optional<int> copyStatus, addStatus, updateStatus;
    int writes = 0;
    int reads = 0;

    // A scripted status returns before the count, so a refused add leaves writes at zero and
    // nothing stored.
    int add(const QString &service, const QString &account, const QByteArray &data) override
    {
        if (addStatus)
            return *addStatus;
        ++writes;
        return InMemorySecretStore::add(service, account, data);
    }
    int update(const QString &service, const QString &account, const QByteArray &data) override
    {
        if (updateStatus)
            return *updateStatus;
        ++writes;
        return InMemorySecretStore::update(service, account, data);
    }
    // Reads are counted before any scripted status, so a failed read still counts as one.
    int copy(const QString &service, const QString &account, QByteArray *out) override
    {
        ++reads;
        if (copyStatus)
            return *copyStatus;
        return InMemorySecretStore::copy(service, account, out);
    }
    // Reads through the base class, so peeking at the stored key never moves the reads count.
    QByteArray key()
    {
        QByteArray out;
        InMemorySecretStore::copy(DPoPSigner::keyService, DPoPSigner::keyTag, &out);
        return out;
    }
};

// Splits a compact proof on its dots, decodes one segment and parses it as a JSON object.
QJsonObject segment(const QString &proof, int index)
{
    return QJsonDocument::fromJson(*Base64URL::decode(proof.split(u'.').at(index))).object();
}

// Returns the decoded segment's raw bytes, for checks on exact member order and spacing that a
// parsed object would hide.
QByteArray segmentText(const QString &proof, int index) { return *Base64URL::decode(proof.split(u'.').at(index)); }

// A SHA-256 digest is 32 bytes, so the unpadded Base64URL result is always 43 characters.
QString sha256URL(const QByteArray &bytes)
{
    return Base64URL::encode(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

// Two 32-byte component values, r and s, from which the DER signatures below are built.
const QByteArray kR = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
const QByteArray kS = QByteArray::fromHex("2122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40");

// Builds a DER INTEGER: tag 0x02, a one-byte short-form length, then the content. This only holds
// for content under 128 bytes. For example, integer(kR) is 02 20 followed by the 32 bytes, 34
// bytes in all.
QByteArray integer(const QByteArray &content) { return QByteArray("\x02", 1) + char(content.size()) + content; }

// A DER SEQUENCE built the same way. Two 34-byte integers give 68 content bytes, so the length
// byte is 0x44.
QByteArray sequence(const QByteArray &content) { return QByteArray("\x30", 1) + char(content.size()) + content; }

} // namespace

class TestDPoPSigner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A key in the store is found again: same JWK and thumbprint, nothing written the second time.
    void storedKeyIsReused()
    {
        ScriptedSecretStore store;
        const DPoPSigner first(&store);
        // Asking for the backend is the first use here, so this call is what reads the store and
        // writes the new key.
        QCOMPARE(first.backend(), DPoPSigner::Backend::softwareKeychain);
        QCOMPARE(store.writes, 1);
        QCOMPARE(store.itemCount(), 1);
        QVERIFY(store.key().startsWith('\x30')); // DER

        // A second signer on the same store must load the stored key rather than make one, so the
        // write count stays at one.
        const DPoPSigner second(&store);
        QCOMPARE(second.backend(), DPoPSigner::Backend::softwareKeychain);
        QCOMPARE(second.jktThumbprint(), first.jktThumbprint());
        QCOMPARE(second.publicJWK(), first.publicJWK());
        QCOMPARE(store.writes, 1);
    }

    // Each row names the call that first needs the key.
    void keyIsFoundWhenFirstNeeded_data()
    {
        QTest::addColumn<QString>("firstUse");
        QTest::newRow("proof") << QStringLiteral("proof");
        QTest::newRow("thumbprint") << QStringLiteral("thumbprint");
        QTest::newRow("jwk") << QStringLiteral("jwk");
    }

    // Making a signer touches no store (a signed-out launch needs no key); the first use finds or
    // makes the key, once.
    void keyIsFoundWhenFirstNeeded()
    {
        QFETCH(QString, firstUse);
        ScriptedSecretStore store;
        const DPoPSigner signer(&store);
        QCOMPARE(store.reads, 0);
        QCOMPARE(store.writes, 0);

        const QUrl url(QStringLiteral("https://id.example.com/api/x"));
        // checkProof returns no value when the proof is accepted, so negating it asserts that the
        // proof verifies.
        if (firstUse == u"proof")
            QVERIFY(!StandInIdentityService::checkProof(
                signer.generateProof(url, QStringLiteral("GET"), QStringLiteral("cas_1")).toLatin1(), "GET",
                url.toString(), QStringLiteral("cas_1")));
        else if (firstUse == u"thumbprint")
            QCOMPARE(signer.jktThumbprint().size(), 43);
        else
            QCOMPARE(signer.publicJWK().size(), 4);
        // Whichever call came first, it cost one read, a miss, and one write of the new key.
        QCOMPARE(store.reads, 1);
        QCOMPARE(store.writes, 1);

        // Later uses reuse the same key.
        const QString thumbprint = signer.jktThumbprint();
        signer.generateProof(url, QStringLiteral("POST"), QStringLiteral("cas_1"));
        QCOMPARE(signer.jktThumbprint(), thumbprint);
        QCOMPARE(signer.backend(), DPoPSigner::Backend::softwareKeychain);
        QCOMPARE(store.reads, 1);
        QCOMPARE(store.writes, 1);
    }

    // The JWK holds exactly the four members; the thumbprint is the hash of crv, kty, x, y.
    void jwkAndThumbprint()
    {
        ScriptedSecretStore store;
        const DPoPSigner signer(&store);
        const auto jwk = signer.publicJWK();
        QCOMPARE(jwk.keys(),
                 (QStringList{QStringLiteral("crv"), QStringLiteral("kty"), QStringLiteral("x"), QStringLiteral("y")}));
        QCOMPARE(jwk.value(QStringLiteral("crv")), QStringLiteral("P-256"));
        QCOMPARE(jwk.value(QStringLiteral("kty")), QStringLiteral("EC"));
        // Each coordinate is 32 bytes for P-256, which encodes to 43 characters.
        QCOMPARE(jwk.value(QStringLiteral("x")).size(), 43);
        QCOMPARE(jwk.value(QStringLiteral("y")).size(), 43);
        // The canonical text has members in sorted order with no whitespace, and hashing it by
        // hand must give the signer's thumbprint.
        const QByteArray text = "{\"crv\":\"P-256\",\"kty\":\"EC\",\"x\":\"" + jwk.value(QStringLiteral("x")).toLatin1()
            + "\",\"y\":\"" + jwk.value(QStringLiteral("y")).toLatin1() + "\"}";
        QCOMPARE(signer.jktThumbprint(), sha256URL(text));
        QCOMPARE(signer.jktThumbprint().size(), 43);
    }

    // RFC 7638, section 3.1.
    void thumbprintKnownAnswer()
    {
        // jwkThumbprint takes an arbitrary member map, so an RSA key with its published answer can
        // check it apart from the signer's own key.
        const QMap<QString, QString> jwk{
            {QStringLiteral("kty"), QStringLiteral("RSA")},
            {QStringLiteral("e"), QStringLiteral("AQAB")},
            {QStringLiteral("n"),
             QStringLiteral(
                 "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJECPebWKRX"
                 "jBZCiFV4n3oknjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_FDW2QvzqY368QQMi"
                 "cAtaSqzs8KJZgnYb9c7d0zgdAZHzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2Nc"
                 "Rwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csFCur-kEgU8awapJzKnqDKgw")}};
        QCOMPARE(DPoPSigner::jwkThumbprint(jwk), QStringLiteral("NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs"));
    }

    // An item that holds no usable key is replaced by a new stored key.
    void unusableItemIsReplaced()
    {
        ScriptedSecretStore store;
        // The junk item is planted through the base class, so the scripted counters do not see it.
        QCOMPARE(store.InMemorySecretStore::add(DPoPSigner::keyService, DPoPSigner::keyTag, "not a key"), 0);
        const DPoPSigner signer(&store);
        QCOMPARE(signer.backend(), DPoPSigner::Backend::softwareKeychain);
        QVERIFY(store.key() != "not a key");
        // A later signer must find the replacement key, not make yet another.
        QCOMPARE(DPoPSigner(&store).jktThumbprint(), signer.jktThumbprint());
    }

    void storeProblems_data()
    {
        QTest::addColumn<std::optional<int>>("copyStatus");
        QTest::addColumn<std::optional<int>>("addStatus");
        // The read fails outright; add is left to the base store.
        QTest::newRow("store cannot be read")
            << std::optional<int>(SecretStatus::interactionNotAllowed) << std::optional<int>();
        // The read finds nothing as usual, but the add of the new key is refused.
        QTest::newRow("store refuses the new key")
            << std::optional<int>() << std::optional<int>(SecretStatus::notAvailable);
    }

    // A signer on the main thread, which never waits on the keyring, has its new key kept by the
    // store at once and written once the keyring answers: it signs with the key stored, and the
    // next launch's signer finds that key.
    void keyKeptUntilTheKeyringAnswersIsTheOneStored()
    {
        HeldKeyringStore keyring;
        CachingSecretStore cache(keyring);
        cache.spareCallingThread();
        // The launch's read found no key.
        std::thread([&cache] {
            QCOMPARE(cache.copy(DPoPSigner::keyService, DPoPSigner::keyTag, nullptr), SecretStatus::itemNotFound);
        }).join();
        // Resetting the counter leaves only the signer's own calls to count once the keyring
        // starts holding.
        keyring.mainThreadCalls = 0;
        keyring.holding = true;

        const DPoPSigner signer(&cache);
        QCOMPARE(signer.backend(), DPoPSigner::Backend::softwareKeychain);
        // No keyring call from this thread means the signer's read and write both stopped at the
        // cache.
        QCOMPARE(keyring.mainThreadCalls.load(), 0);
        keyring.letGo();
        cache.awaitSparedWork();
        // After the held write has gone through, a signer reading the keyring directly must get
        // the same thumbprint. That shows the key the first signer signed with is the one stored.
        QCOMPARE(DPoPSigner(&keyring).jktThumbprint(), signer.jktThumbprint());
    }

    // When the store cannot be read, or refuses the new key, each signer has a key of its own for
    // the run and nothing is stored.
    void storeProblems()
    {
        QFETCH(std::optional<int>, copyStatus);
        QFETCH(std::optional<int>, addStatus);
        ScriptedSecretStore store;
        store.copyStatus = copyStatus;
        store.addStatus = addStatus;
        const DPoPSigner first(&store);
        const DPoPSigner second(&store);
        // Both read failure and write refusal give the ephemeral backend for the run.
        QCOMPARE(first.backend(), DPoPSigner::Backend::ephemeralCryptoKit);
        QCOMPARE(second.backend(), DPoPSigner::Backend::ephemeralCryptoKit);
        // Different thumbprints show the two signers share no key.
        QVERIFY(first.jktThumbprint() != second.jktThumbprint());
        // No write is counted and no item exists, because the refused add returns before counting.
        QCOMPARE(store.writes, 0);
        QCOMPARE(store.itemCount(), 0);
        // It still signs.
        QVERIFY(!StandInIdentityService::checkProof(
            first
                .generateProof(QUrl(QStringLiteral("https://id.example.com/api/x")), QStringLiteral("POST"),
                               QStringLiteral("cas_1"))
                .toLatin1(),
            "POST", QStringLiteral("https://id.example.com/api/x"), QStringLiteral("cas_1")));
    }

    // The proof's form: header and claims, the target without query and fragment, the method in
    // upper case, whole seconds, slashes unescaped; the stand-in's verifier accepts it.
    void proofForm()
    {
        // The clock's 900 ms fraction means iat must drop the fraction rather than round up.
        FakeClock clock(QDateTime(QDate(2026, 5, 4), QTime(10, 20, 30, 900), QTimeZone::utc()));
        ScopedClock scoped(&clock);
        ScriptedSecretStore store;
        const DPoPSigner signer(&store);

        const QUrl url(QStringLiteral("https://id.example.com/api/app-data-token?q=1#f"));
        // The method is passed in lower case, and the claims must carry it as POST.
        const QString proof = signer.generateProof(url, QStringLiteral("post"), QStringLiteral("cas_token"));
        QCOMPARE(proof.split(u'.').size(), 3);
        // The signature is the 64-byte r‖s pair, which unpadded Base64URL gives as 86 characters.
        QCOMPARE(proof.split(u'.').at(2).size(), 86);

        const QJsonObject header = segment(proof, 0);
        QCOMPARE(header.value(QStringLiteral("typ")).toString(), QStringLiteral("dpop+jwt"));
        QCOMPARE(header.value(QStringLiteral("alg")).toString(), QStringLiteral("ES256"));
        QCOMPARE(header.value(QStringLiteral("jwk")).toObject().keys(),
                 (QStringList{QStringLiteral("crv"), QStringLiteral("kty"), QStringLiteral("x"), QStringLiteral("y")}));
        // The header text starts with alg and then jwk, so its members are written in sorted
        // order, with typ after them.
        QVERIFY(
            segmentText(proof, 0).startsWith("{\"alg\":\"ES256\",\"jwk\":{\"crv\":\"P-256\",\"kty\":\"EC\",\"x\":"));

        const QByteArray claimsText = segmentText(proof, 1);
        // Claims also come in sorted order, ath first. htu keeps scheme, host and path but drops
        // the query and fragment.
        const QByteArray expected = "{\"ath\":\"" + sha256URL("cas_token").toLatin1()
            + "\",\"htm\":\"POST\",\"htu\":\"https://id.example.com/api/app-data-token\",\"iat\":"
            + QByteArray::number(clock.now().toSecsSinceEpoch()) + ",\"jti\":\"";
        QVERIFY2(claimsText.startsWith(expected), claimsText.constData());
        // Here iat is the clock's whole seconds as an integer.
        QCOMPARE(segment(proof, 1).value(QStringLiteral("iat")).toInteger(), qint64(1777890030));
        // jti is always 22 characters.
        QCOMPARE(segment(proof, 1).value(QStringLiteral("jti")).toString().size(), 22);

        QCOMPARE(StandInIdentityService::checkProof(proof.toLatin1(), "POST",
                                                    QStringLiteral("https://id.example.com/api/app-data-token"),
                                                    QStringLiteral("cas_token")),
                 std::nullopt);
        // Two proofs for the same request differ in jti.
        const QString again = signer.generateProof(url, QStringLiteral("POST"), QStringLiteral("cas_token"));
        QVERIFY(segment(again, 1).value(QStringLiteral("jti")) != segment(proof, 1).value(QStringLiteral("jti")));
    }

    // With an empty token "ath" is the hash of nothing; without one there are four claims.
    void accessTokenClaim()
    {
        ScriptedSecretStore store;
        const DPoPSigner signer(&store);
        const QUrl url(QStringLiteral("http://127.0.0.1:8080/api/sessions/revoke"));
        // An empty but present token still adds ath; only a token that is absent leaves the claim
        // out.
        const QJsonObject empty = segment(signer.generateProof(url, QStringLiteral("POST"), QString()), 1);
        QCOMPARE(empty.value(QStringLiteral("ath")).toString(),
                 QStringLiteral("47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU"));
        const QJsonObject none = segment(signer.generateProof(url, QStringLiteral("GET"), std::nullopt), 1);
        QCOMPARE(
            none.keys(),
            (QStringList{QStringLiteral("htm"), QStringLiteral("htu"), QStringLiteral("iat"), QStringLiteral("jti")}));
        QCOMPARE(none.value(QStringLiteral("htm")).toString(), QStringLiteral("GET"));
    }

    void derToJose_data()
    {
        QTest::addColumn<QByteArray>("der");
        QTest::addColumn<QByteArray>("jose");
        QTest::addColumn<QString>("failure");

        // rs is the expected result: r and s each at exactly 32 bytes, back to back.
        const QByteArray rs = kR + kS;
        const QByteArray plain = sequence(integer(kR) + integer(kS));
        QTest::newRow("32-byte components") << plain << rs << QString();
        QByteArray highR = kR;
        // With its high bit set, r needs a leading zero byte in DER to stay positive, and the
        // conversion must strip that byte again.
        highR[0] = char(0x81);
        QTest::newRow("33-byte r with a leading zero")
            << sequence(integer(QByteArray(1, '\0') + highR) + integer(kS)) << highR + kS << QString();
        // A 31-byte r must be left-padded with one zero to reach the fixed width of 32.
        QTest::newRow("31-byte r is padded")
            << sequence(integer(kR.mid(1)) + integer(kS)) << QByteArray(1, '\0') + kR.mid(1) + kS << QString();
        QTest::newRow("34-byte s with two leading zeros")
            << sequence(integer(kR) + integer(QByteArray(2, '\0') + kS)) << rs << QString();
        // Long-form sequence length: 0x81 says one length byte follows, and it is 0x44.
        QTest::newRow("long-form sequence length")
            << QByteArray::fromHex("308144") + integer(kR) + integer(kS) << rs << QString();
        // The integer uses 02 81 20, so it is 35 bytes long. With the 34-byte s, the sequence
        // length is 0x45, that is 69.
        QTest::newRow("long-form integer length")
            << QByteArray::fromHex("308145028120") + kR + integer(kS) << rs << QString();
        // Bytes after the second integer are not read.
        QTest::newRow("bytes after s are ignored") << plain + QByteArray::fromHex("ffff") << rs << QString();

        // Every failing row must throw dpopUnavailable with the reason named in the third column.
        QTest::newRow("empty") << QByteArray() << QByteArray() << QStringLiteral("der_not_sequence");
        QTest::newRow("two bytes") << QByteArray::fromHex("3000") << QByteArray() << QStringLiteral("der_not_sequence");
        QTest::newRow("not a sequence") << QByteArray::fromHex("31") + plain.mid(1) << QByteArray()
                                        << QStringLiteral("der_not_sequence");
        // 0x84 announces four length bytes, but only two follow.
        QTest::newRow("sequence length bytes cut")
            << QByteArray::fromHex("30840000") << QByteArray() << QStringLiteral("der_not_sequence");
        // The sequence claims 68 bytes, but only the integer's tag is present.
        QTest::newRow("ends before the integer's length")
            << QByteArray::fromHex("304402") << QByteArray() << QStringLiteral("der_not_integer");
        // The integer claims 0x20, that is 32 content bytes, and only three follow.
        QTest::newRow("integer content cut")
            << QByteArray::fromHex("30440220010203") << QByteArray() << QStringLiteral("der_not_integer");
        // 0x83 announces three length bytes, but only one follows.
        QTest::newRow("long-form length bytes cut")
            << QByteArray::fromHex("3044028301") << QByteArray() << QStringLiteral("der_not_integer");
        QTest::newRow("long-form length past the end")
            << QByteArray::fromHex("30440284ffffffff") << QByteArray() << QStringLiteral("der_not_integer");
        // An eight-byte length of all ones must be rejected as too long rather than wrap into a
        // small size.
        QTest::newRow("huge long-form length")
            << QByteArray::fromHex("30440288ffffffffffffffff01") << QByteArray() << QStringLiteral("der_not_integer");
        QTest::newRow("s missing") << sequence(integer(kR)) << QByteArray() << QStringLiteral("der_not_integer");
        // Tag 0x04 stands where an INTEGER's 0x02 must be.
        QTest::newRow("wrong tag") << sequence(QByteArray(1, '\x04') + integer(kR).mid(1) + integer(kS)) << QByteArray()
                                   << QStringLiteral("der_not_integer");
        // A 33-byte component is allowed only when its extra first byte is zero.
        QTest::newRow("33-byte component without a leading zero")
            << sequence(integer(QByteArray(1, '\x01') + kR) + integer(kS)) << QByteArray()
            << QStringLiteral("der_not_integer");
    }

    // Every read is bounds-checked: the input lies in a buffer of exactly its size, so a read past
    // it is an AddressSanitizer report.
    void derToJose()
    {
        QFETCH(QByteArray, der);
        QFETCH(QByteArray, jose);
        QFETCH(QString, failure);
        // The allocation is at least one byte, so the empty row still gets a real heap block.
        const std::unique_ptr<char[]> exact(new char[std::max<qsizetype>(der.size(), 1)]);
        memcpy(exact.get(), der.constData(), size_t(der.size()));
        // fromRawData wraps the block without copying, so the parser reads that exact allocation.
        const QByteArray input = QByteArray::fromRawData(exact.get(), der.size());
        if (failure.isEmpty()) {
            // Comparing as hex makes a mismatch print readable bytes.
            QCOMPARE(DPoPSigner::derToJoseECDSA(input, 32).toHex(), jose.toHex());
            return;
        }
        try {
            DPoPSigner::derToJoseECDSA(input, 32);
            // This is reached only if the conversion returned instead of throwing.
            QFAIL("no error");
        } catch (const CorvaneError &e) {
            // The thrown error must match both the case and the row's reason string.
            QCOMPARE(e, CorvaneError::dpopUnavailable(failure));
        }
    }
};

QTEST_GUILESS_MAIN(TestDPoPSigner)
#include "tst_dpopsigner.moc"
