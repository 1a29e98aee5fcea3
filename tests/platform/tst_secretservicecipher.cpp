#include "platform/linux/SecretServiceCipher.h"

#include <openssl/bn.h>

#include <QtTest>

namespace {

// Both ends of one session, each having agreed with the other's public key.
struct Pair
{
    std::optional<SecretServiceCipher> client = SecretServiceCipher::create();
    std::optional<SecretServiceCipher> service = SecretServiceCipher::create();

    bool agree()
    {
        return client && service && client->agree(service->publicKey()) && service->agree(client->publicKey());
    }
};

QByteArray primePlus(int delta)
{
    BIGNUM *p = BN_get_rfc2409_prime_1024(nullptr);
    if (delta >= 0)
        BN_add_word(p, static_cast<BN_ULONG>(delta));
    else
        BN_sub_word(p, static_cast<BN_ULONG>(-delta));
    QByteArray out(BN_num_bytes(p), Qt::Uninitialized);
    BN_bn2bin(p, reinterpret_cast<unsigned char *>(out.data()));
    BN_free(p);
    return out;
}

} // namespace

class TestSecretServiceCipher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // What one end encrypts the other decrypts, at every length around the block size.
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte") << QByteArray("x");
        QTest::newRow("a block less one") << QByteArray(15, 'a');
        QTest::newRow("one block") << QByteArray(16, 'b');
        QTest::newRow("a block and one") << QByteArray(17, 'c');
        QTest::newRow("binary") << QByteArray("\x00\x01\xff\x10\x10", 5);
        QTest::newRow("a key's length") << QByteArray(1000, '\x10');
    }

    void roundTrip()
    {
        QFETCH(QByteArray, plain);
        Pair pair;
        QVERIFY(pair.agree());
        QByteArray iv, cipher;
        QVERIFY(pair.client->encrypt(plain, &iv, &cipher));
        QCOMPARE(iv.size(), 16);
        QCOMPARE(cipher.size(), (plain.size() / 16 + 1) * 16);
        QVERIFY(!cipher.contains(plain) || plain.size() < 4);
        QCOMPARE(pair.service->decrypt(iv, cipher), std::optional(plain));

        // A fresh IV each time: the same secret never looks the same on the bus.
        QByteArray iv2, cipher2;
        QVERIFY(pair.service->encrypt(plain, &iv2, &cipher2));
        QVERIFY(iv2 != iv);
        QVERIFY(cipher2 != cipher);
        QCOMPARE(pair.client->decrypt(iv2, cipher2), std::optional(plain));
    }

    // A public key whose shared value anyone could know is refused, and nothing is encrypted then.
    void refusesWeakPeerKeys_data()
    {
        QTest::addColumn<QByteArray>("peer");
        QTest::newRow("empty (zero)") << QByteArray();
        QTest::newRow("zero") << QByteArray(128, '\0');
        QTest::newRow("one") << QByteArray("\x01", 1);
        QTest::newRow("p - 1") << primePlus(-1);
        QTest::newRow("p") << primePlus(0);
        QTest::newRow("p + 1") << primePlus(1);
        QTest::newRow("longer than p") << QByteArray(200, '\xff');
    }

    void refusesWeakPeerKeys()
    {
        QFETCH(QByteArray, peer);
        std::optional<SecretServiceCipher> cipher = SecretServiceCipher::create();
        QVERIFY(cipher);
        QVERIFY(!cipher->agree(peer));
        QByteArray iv, out;
        QVERIFY(!cipher->encrypt("secret", &iv, &out));
        QVERIFY(out.isEmpty());
        QVERIFY(cipher->agree(primePlus(-2)));
    }

    // What does not decrypt to a well padded value is no secret.
    void refusesMalformedCiphertext()
    {
        Pair pair;
        QVERIFY(pair.agree());
        QByteArray iv, cipher;
        QVERIFY(pair.client->encrypt("abc", &iv, &cipher)); // one block, padded with thirteen 0x0d
        QVERIFY(pair.service->decrypt(iv, cipher));

        QCOMPARE(pair.service->decrypt(iv.left(15), cipher), std::nullopt);
        QCOMPARE(pair.service->decrypt(iv, cipher.left(15)), std::nullopt);
        QCOMPARE(pair.service->decrypt(iv, QByteArray()), std::nullopt);
        // The IV's last byte turns the last padding byte into 0x2d, no padding length.
        QByteArray bent = iv;
        bent[15] = char(bent[15] ^ 0x20);
        QCOMPARE(pair.service->decrypt(bent, cipher), std::nullopt);
        // One padding byte no longer equal to the count.
        bent = iv;
        bent[10] = char(bent[10] ^ 0x01);
        QCOMPARE(pair.service->decrypt(bent, cipher), std::nullopt);
    }

    // One session computed once elsewhere (Python's cryptography package, and the AES step again
    // with the openssl command): a fixed private key, the service's public key, an IV and a
    // plaintext give this public key, this derived key and this ciphertext, in both directions.
    void knownAnswer()
    {
        const QByteArray privateKey = QByteArray::fromHex("1f") + QByteArray(127, '\xa5');
        const QByteArray ourPublic = QByteArray::fromHex(
            "4c3e71cb0bfafeeebc23b14f38e90ac3d7db0c7583f103037d82329c7efd03d396dbe4026f1703739bb3973f0d1e243f"
            "39038b840e4addff70207548f15d306cbc1e97483f400a0f95a80254f30be2a688282021a897f2997020a5b94344c741"
            "194651e1ded543ad810f9082363285eec7e0bd39eec938086e3e02e901c18315");
        const QByteArray peerPublic = QByteArray::fromHex(
            "63ca117ad6594f6aced51ce061d378450b511ffbbdda7f512a20cadf4bc9d24d2e45fb405fcb09d409b1fa039082a105"
            "e4990f9906e5e75b52bbecf19c67cfcd1faabacdbe40911fe1e40c369175ab9ac8fcee748cb311d7a875114be186321b"
            "67d652ed7a609430b8077213d0b0a8261eee3174b9c7e3a873b5b5eb26b35705");
        const QByteArray derivedKey = QByteArray::fromHex("b80a0e68d123af7b85f3d260573981a5");
        const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
        const QByteArray plain("cas_known-answer-session\x00\x01", 26);
        const QByteArray expected
            = QByteArray::fromHex("59be8100b46ed009151193cd29d99f33d83614b675322a88fe3a9947f841b153");

        std::optional<SecretServiceCipher> cipher = SecretServiceCipher::withPrivateKey(privateKey);
        QVERIFY(cipher);
        QCOMPARE(cipher->publicKey(), ourPublic);
        QVERIFY(cipher->agree(peerPublic));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(cipher->m_key.data()), int(cipher->m_key.size())),
                 derivedKey);
        QByteArray out;
        QVERIFY(cipher->encrypt(plain, iv, &out));
        QCOMPARE(out.toHex(), expected.toHex());
        QCOMPARE(cipher->decrypt(iv, expected), std::optional(plain));
    }

    void nothingBeforeAgreement()
    {
        std::optional<SecretServiceCipher> cipher = SecretServiceCipher::create();
        QVERIFY(cipher);
        QVERIFY(cipher->publicKey().size() > 64);
        QByteArray iv, out;
        QVERIFY(!cipher->encrypt("secret", &iv, &out));
        QCOMPARE(cipher->decrypt(QByteArray(16, '\0'), QByteArray(16, '\0')), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestSecretServiceCipher)
#include "tst_secretservicecipher.moc"
