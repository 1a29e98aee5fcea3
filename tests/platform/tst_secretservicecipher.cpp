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
