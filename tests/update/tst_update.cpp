/*
 * Tests the update path from end to end. UpdateFeed opens a signed JSON envelope, reads its items
 * and picks the best version for the allowed channels. UpdaterService reads its feed address and
 * public key from the environment, runs checks against local HTTP servers and answers through a
 * fake dialog driver. Helpers make a fresh Ed25519 key for each test, build payloads and
 * envelopes, set environment variables for one test only and log the dialogs shown. An analytics
 * hook installed in init collects tracked events into m_events, which is cleared before each test.
 */
#include "platform/Preferences.h"
#include "support/RecordingActivation.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"
#include "update/UpdateFeed.h"
#include "update/UpdaterService.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <openssl/evp.h>

namespace {

// A fresh Ed25519 key pair, made for the test.
struct KeyPair
{
    KeyPair()
    {
        // Generates an Ed25519 key through OpenSSL's EVP interface. An Ed25519 raw public key is
        // 32 bytes, which is why the buffer is sized up front.
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        size_t len = 32;
        publicKey.resize(32);
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(publicKey.data()), &len);
    }
    // KeyPair alone owns the generated key, and the key is freed here.
    ~KeyPair() { EVP_PKEY_free(key); }

    QByteArray sign(const QByteArray &data) const
    {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        // No digest is given because Ed25519 signs the whole message in one pass, which is also
        // why the one-shot EVP_DigestSign is used rather than update calls.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        // Ed25519 signatures are 64 bytes. The signature covers the raw payload bytes, not their
        // base64 text.
        QByteArray sig(64, '\0');
        size_t len = 64;
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(sig.data()), &len,
                       reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()));
        EVP_MD_CTX_free(ctx);
        return sig;
    }

    EVP_PKEY *key = nullptr;
    QByteArray publicKey;
};

QByteArray payloadOf(const QJsonArray &items)
{
    // Wraps the items as {"items": [...]} in compact JSON. These exact bytes are what gets signed,
    // so they must reach the envelope unchanged.
    return QJsonDocument(QJsonObject{{QStringLiteral("items"), items}}).toJson(QJsonDocument::Compact);
}

QJsonObject item(const QString &version, const QString &channel = {},
                 const QString &url = QStringLiteral("https://plumetta.example/download"))
{
    QJsonObject o{{QStringLiteral("version"), version}, {QStringLiteral("downloadUrl"), url}};
    // An empty channel leaves the key out, so default-channel items have no channel field at all.
    if (!channel.isEmpty())
        o.insert(QStringLiteral("channel"), channel);
    return o;
}

QByteArray envelope(const QByteArray &payload, const QByteArray &signature)
{
    // Holds payload and signature as base64 strings. Because the two are passed separately, a test
    // can pair a payload with a signature made over other bytes.
    return QJsonDocument(QJsonObject{{QStringLiteral("payload"), QString::fromLatin1(payload.toBase64())},
                                     {QStringLiteral("signature"), QString::fromLatin1(signature.toBase64())}})
        .toJson();
}

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv
{
public:
    void set(const char *name, const QByteArray &value)
    {
        // Only the first set of a name records its prior value, so setting a name twice still
        // restores what was there before the test. For example, a name that starts unset, is set
        // to x and then to y ends up unset again.
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            // Names that had a value get it back, and names that were unset are removed again
            // rather than left empty.
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }

private:
    QHash<QByteArray, std::optional<QByteArray>> m_saved;
};

// The dialogs, answered by the test.
struct DriverLog
{
    // One line per dialog shown, in order, for example "found 1.5.0 over 1.0.0", for the tests to
    // compare.
    QStringList calls;
    // Set only when answerAtOnce is false. It is the reply the service waits for, and the test
    // calls it later to finish the cycle.
    std::function<void(bool)> pendingReply;
    std::function<void()> pendingAck;
    // True answers each dialog inside the call itself. False holds the answer back so a test can
    // look at the service mid-cycle.
    bool answerAtOnce = true;
    // The answer given to an update offer when answering at once; true means download.
    bool download = true;
};

class FakeDriver : public UpdateUserDriver
{
public:
    // The log is not owned and must outlive the driver, which the service keeps once it is moved
    // into the options.
    explicit FakeDriver(DriverLog *log)
        : m_log(log)
    {
    }
    void showUpdateFound(const UpdateItem &item, const QString &current, std::function<void(bool)> reply) override
    {
        m_log->calls.append(QStringLiteral("found %1 over %2").arg(item.versionText, current));
        if (m_log->answerAtOnce)
            reply(m_log->download);
        else
            m_log->pendingReply = reply;
    }
    void showUpToDate(const QString &current, std::function<void()> ack) override
    {
        m_log->calls.append(QStringLiteral("up to date ") + current);
        if (m_log->answerAtOnce)
            ack();
        else
            m_log->pendingAck = ack;
    }
    void showError(const QString &message, std::function<void()> ack) override
    {
        m_log->calls.append(QStringLiteral("error ") + message);
        if (m_log->answerAtOnce)
            ack();
        else
            m_log->pendingAck = ack;
    }

private:
    DriverLog *m_log;
};

// A feed on 127.0.0.1 whose answer a test sets.
class FeedServer
{
public:
    FeedServer()
    {
        // The handler reads body and status when each request arrives, so a test may set them
        // after construction; requests counts the hits.
        m_server.route(QStringLiteral("/feed"), [this] {
            ++requests;
            return QHttpServerResponse(QByteArrayLiteral("application/json"), body, status);
        });
        // Port 0 lets the system choose a free port. listen returns that port, and url() builds
        // the address from it.
        port = m_server.listen(QHostAddress::LocalHost, 0);
    }
    QByteArray url() const { return "http://127.0.0.1:" + QByteArray::number(port) + "/feed"; }

    QByteArray body;
    QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok;
    int requests = 0;
    quint16 port = 0;

private:
    QHttpServer m_server;
};

// A feed address whose answer never ends: 200 without a length, then filler for as long as the
// client reads (up to 1 GiB), the connection never closed by this side.
class EndlessFeed : public QObject
{
public:
    EndlessFeed()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // Waits for the blank line that ends the request headers and answers each socket
                // once; later reads are ignored.
                if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                // There is no Content-Length and the JSON string is left open, so the client
                // cannot tell where the body ends and sees only growing data it cannot parse.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"payload\":\"");
                feed(socket);
            });
            // Each finished write queues the next chunk, so the stream goes on for as long as the
            // client keeps reading.
            connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { feed(socket); });
            // Tells the test that the client dropped the connection; this side never closes it.
            connect(socket, &QTcpSocket::disconnected, this, [this] { closed = true; });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
    }
    QByteArray url() const { return "http://127.0.0.1:" + QByteArray::number(m_server.serverPort()) + "/feed"; }

    qint64 sent = 0;
    bool closed = false;

private:
    void feed(QTcpSocket *socket)
    {
        // Stops at 1 GiB in total, and also while more than 256 KiB is still queued, so at most
        // about 320 KiB waits in the socket at once.
        if (sent >= qint64(1024) * 1024 * 1024 || socket->bytesToWrite() > 256 * 1024)
            return;
        const QByteArray chunk(64 * 1024, 'A');
        socket->write(chunk);
        sent += chunk.size();
    }

    QTcpServer m_server;
};

} // namespace

// m_events holds each analytics event as a name and its properties. It is filled by the hook that
// init installs and is read by postInstallReport.
class TestUpdates : public QObject
{
    Q_OBJECT

    QList<QPair<QString, QVariantMap>> m_events;

private Q_SLOTS:
    void init()
    {
        m_events.clear();
        // The hook is replaced for each test and removed in cleanup, so events from one test never
        // reach another test's list.
        TestAnalytics::setTrack([this](const QString &e, const QVariantMap &p) { m_events.append({e, p}); });
    }
    void cleanup() { TestAnalytics::setTrack({}); }

    // --- the feed ---

    void signatureIsChecked()
    {
        KeyPair keys, other;
        const QByteArray payload = payloadOf({item(QStringLiteral("2.0.0"))});

        // The untouched envelope opens with one item. Each case below changes one thing, and each
        // must fail as BadSignature, not as Malformed.
        const auto good = UpdateFeed::open(envelope(payload, keys.sign(payload)), keys.publicKey);
        QCOMPARE(good.error, UpdateFeed::Error::None);
        QCOMPARE(good.items.size(), 1);

        QByteArray tampered = payload;
        // A same-length change to the payload while the signature still covers the old bytes, so
        // only the signature check can catch it.
        tampered.replace("2.0.0", "9.0.0");
        QCOMPARE(UpdateFeed::open(envelope(tampered, keys.sign(payload)), keys.publicKey).error,
                 UpdateFeed::Error::BadSignature);
        QCOMPARE(UpdateFeed::open(envelope(payload, other.sign(payload)), keys.publicKey).error,
                 UpdateFeed::Error::BadSignature);
        // A signature cut to 63 bytes is still reported as a bad signature, not as a malformed
        // envelope.
        QCOMPARE(UpdateFeed::open(envelope(payload, keys.sign(payload).left(63)), keys.publicKey).error,
                 UpdateFeed::Error::BadSignature);
        // 32 bytes, the right length for a key, but not the signer's key.
        QCOMPARE(UpdateFeed::open(envelope(payload, keys.sign(payload)), QByteArray(32, 'k')).error,
                 UpdateFeed::Error::BadSignature);
    }

    void malformedFeeds_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Each row fails before any signature check. The rows are not JSON, a top-level array
        // instead of an object, no signature field, a payload that is not base64, and a payload
        // that is not a string.
        QTest::newRow("not json") << QByteArray("<rss/>");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("no signature") << QByteArray(R"({"payload":"e30="})");
        QTest::newRow("payload not base64") << QByteArray(R"({"payload":"***","signature":"AAAA"})");
        QTest::newRow("payload a number") << QByteArray(R"({"payload":5,"signature":"AAAA"})");
    }

    void malformedFeeds()
    {
        QFETCH(QByteArray, body);
        KeyPair keys;
        QCOMPARE(UpdateFeed::open(body, keys.publicKey).error, UpdateFeed::Error::Malformed);
    }

    void signedButNotAFeed()
    {
        KeyPair keys;
        // A validly signed payload with no items list is still Malformed, because a good signature
        // alone does not make a feed.
        const QByteArray payload = "{\"versions\":[]}";
        QCOMPARE(UpdateFeed::open(envelope(payload, keys.sign(payload)), keys.publicKey).error,
                 UpdateFeed::Error::Malformed);
    }

    void itemsAreRead()
    {
        QJsonObject withNotes = item(QStringLiteral("1.4.2"), QStringLiteral("beta"));
        withNotes.insert(QStringLiteral("notes"), QStringLiteral("Faster sync."));
        // Of eight entries only the first two survive. The entries dropped are: a version that
        // does not parse, a download page over file or plain http, no download page, a channel
        // that is not a string, and an entry that is not an object. None of them fails the whole
        // feed.
        const QJsonArray items{
            withNotes,
            item(QStringLiteral("1.5")),
            item(QStringLiteral("v2")),                                          // not a version
            item(QStringLiteral("2.0.0"), {}, QStringLiteral("file:///bin/sh")), // not a web page
            item(QStringLiteral("2.0.1"), {}, QStringLiteral("http://plumetta.example/")),
            QJsonObject{{QStringLiteral("version"), QStringLiteral("3.0")}}, // no page
            QJsonObject{{QStringLiteral("version"), QStringLiteral("3.1")},
                        {QStringLiteral("channel"), 7},
                        {QStringLiteral("downloadUrl"), QStringLiteral("https://x.example/")}},
            QJsonValue(QStringLiteral("junk")),
        };
        const auto parsed = UpdateFeed::parseItems(payloadOf(items));
        QVERIFY(parsed);
        QCOMPARE(parsed->size(), 2);
        QCOMPARE(parsed->at(0).versionText, QStringLiteral("1.4.2"));
        QCOMPARE(parsed->at(0).channel, QStringLiteral("beta"));
        QCOMPARE(parsed->at(0).notes, QStringLiteral("Faster sync."));
        // The second survivor compares equal to the parsed version 1.5 and has an empty channel,
        // since it had no channel key.
        QCOMPARE(parsed->at(1).version, QVersionNumber(1, 5));
        QVERIFY(parsed->at(1).channel.isEmpty());
    }

    void bestUpdate_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("beta");
        QTest::addColumn<QString>("expected");

        // The feed holds 1.0.9 and 1.2.0 on the default channel, 1.3.0 on beta and 1.9.0 on
        // nightly. From 1.0.0 the best default item is 1.2.0 and beta allows 1.3.0. Nightly is
        // never allowed here, so 1.9.0 is never offered.
        QTest::newRow("default channel") << "1.0.0" << false << "1.2.0";
        QTest::newRow("beta allowed") << "1.0.0" << true << "1.3.0";
        // Compared as numbers, 1.0.10 is newer than 1.0.9, so 1.0.9 is not offered even though it
        // sorts later as text; 1.2.0 still is.
        QTest::newRow("numeric order") << "1.0.10" << false << "1.2.0";
        // Only strictly newer versions count, so a current version equal to the best default item
        // gets no offer.
        QTest::newRow("up to date") << "1.2.0" << false << "";
        QTest::newRow("newer than feed") << "5.0" << true << "";
    }

    void bestUpdate()
    {
        QFETCH(QString, current);
        QFETCH(bool, beta);
        QFETCH(QString, expected);
        const auto items
            = UpdateFeed::parseItems(payloadOf({item(QStringLiteral("1.0.9")), item(QStringLiteral("1.2.0")),
                                                item(QStringLiteral("1.3.0"), QStringLiteral("beta")),
                                                item(QStringLiteral("1.9.0"), QStringLiteral("nightly"))}));
        const QSet<QString> channels = beta ? QSet<QString>{QStringLiteral("beta")} : QSet<QString>{};
        const auto best = UpdateFeed::bestUpdate(*items, QVersionNumber::fromString(current), channels);
        // Having no offer compares as the empty string.
        QCOMPARE(best ? best->versionText : QString(), expected);
    }

    // --- the service ---

    void configuration_data()
    {
        KeyPair keys;
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("configured");
        const QByteArray good = keys.publicKey.toBase64();
        QTest::newRow("both") << QByteArray("https://updates.example/feed") << good << true;
        // Spaces and a newline around the base64 key are trimmed before it is decoded.
        QTest::newRow("key with spaces around") << QByteArray("https://updates.example/feed") << " " + good + "\n"
                                                << true;
        QTest::newRow("nothing") << QByteArray() << QByteArray() << false;
        QTest::newRow("no key") << QByteArray("https://updates.example/feed") << QByteArray() << false;
        QTest::newRow("key of spaces") << QByteArray("https://updates.example/feed") << QByteArray("   ") << false;
        // Each row from here down leaves the updater unconfigured: a missing, blank, placeholder
        // or too-short key, no feed address, or a feed over plain http.
        QTest::newRow("placeholder key") << QByteArray("https://updates.example/feed") << QByteArray("REPLACE_ME")
                                         << false;
        QTest::newRow("key not 32 bytes") << QByteArray("https://updates.example/feed") << QByteArray("AAAA") << false;
        QTest::newRow("no feed") << QByteArray() << good << false;
        QTest::newRow("plain http feed") << QByteArray("http://updates.example/feed") << good << false;
    }

    void configuration()
    {
        QFETCH(QByteArray, feed);
        QFETCH(QByteArray, key);
        QFETCH(bool, configured);
        TestEnvironment env;
        ScopedEnv vars;
        vars.set("PLUMETTA_UPDATE_FEED_URL", feed);
        vars.set("PLUMETTA_UPDATE_PUBLIC_KEY", key);
        RecordingActivation activation;
        UpdaterService service;
        // The static check, canCheckForUpdates and the presence of a controller must all agree
        // with the row.
        QCOMPARE(UpdaterService::hasValidUpdaterConfig(), configured);
        QCOMPARE(service.canCheckForUpdates(), configured);
        QCOMPARE(service.controller() != nullptr, configured);
        if (!configured) {
            // Without an updater a check changes nothing at all, but says it could not check.
            QSignalSpy unavailable(&service, &UpdaterService::checkUnavailable);
            service.checkForUpdates();
            QVERIFY(activation.policySets.isEmpty());
            QCOMPARE(activation.activations, 0);
            // checkUnavailable fires exactly once for the refused check.
            QCOMPARE(unavailable.size(), 1);
        }
    }

    void betaSwitch()
    {
        TestEnvironment env;
        UpdaterService service;
        // allowedChannels reads the preference on each call, so it follows the switch without the
        // service being rebuilt.
        QCOMPARE(service.allowedChannels(), QSet<QString>{});
        Preferences::shared().setValue(QStringLiteral("plumetta.updates.betaEnabled"), true);
        QCOMPARE(service.allowedChannels(), QSet<QString>{QStringLiteral("beta")});
        Preferences::shared().setValue(QStringLiteral("plumetta.updates.betaEnabled"), false);
        QCOMPARE(service.allowedChannels(), QSet<QString>{});
    }

    void endOfCycleMessage()
    {
        TestEnvironment env;
        UpdaterService service;
        QSignalSpy changes(&service, &UpdaterService::statusMessageChanged);

        // Errors in UpdateChecker's own domain and successes set no status message; only errors
        // from other domains, such as the network, set one.
        service.didFinishUpdateCycle(
            UpdateError{UpdateChecker::errorDomain, UpdateChecker::SignatureInvalid, QStringLiteral("x")});
        QVERIFY(!service.hasStatusMessage());
        service.didFinishUpdateCycle(std::nullopt);
        QVERIFY(!service.hasStatusMessage());

        service.didFinishUpdateCycle(
            UpdateError{QStringLiteral("QNetworkReply"), 1, QStringLiteral("Connection refused")});
        // The text is "Update check failed: " followed by the error's text, and a newer foreign
        // error replaces it.
        QCOMPARE(service.statusMessage(), QStringLiteral("Update check failed: Connection refused"));
        service.didFinishUpdateCycle(UpdateError{QStringLiteral("QNetworkReply"), 3, QStringLiteral("Host not found")});
        QCOMPARE(service.statusMessage(), QStringLiteral("Update check failed: Host not found"));
        // Later successes and own-domain failures leave the last text.
        service.didFinishUpdateCycle(std::nullopt);
        QCOMPARE(service.statusMessage(), QStringLiteral("Update check failed: Host not found"));
        // statusMessageChanged fired only for the two network errors.
        QCOMPARE(changes.size(), 2);
    }

    void postInstallReport_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("events");

        // Without a stored version nothing is reported. Any difference, even a downgrade, reports
        // both events in this order.
        QTest::newRow("first run") << QString() << "1.2.0" << QStringList{};
        QTest::newRow("same version") << "1.2.0"
                                      << "1.2.0" << QStringList{};
        QTest::newRow("updated") << "1.1.0"
                                 << "1.2.0" << QStringList{"update_installed", "app_updated"};
        QTest::newRow("older version") << "1.3.0"
                                       << "1.2.0" << QStringList{"update_installed", "app_updated"};
    }

    void postInstallReport()
    {
        QFETCH(QString, stored);
        QFETCH(QString, current);
        QFETCH(QStringList, events);
        TestEnvironment env;
        if (!stored.isEmpty())
            Preferences::shared().setValue(QStringLiteral("plumetta.lastKnownVersion"), stored);
        UpdaterService::Options options;
        options.currentVersion = current;
        // The report happens in the constructor, so the events are already in m_events when it
        // returns.
        UpdaterService service(std::move(options));

        QStringList names;
        for (const auto &e : std::as_const(m_events))
            names.append(e.first);
        QCOMPARE(names, events);
        if (!events.isEmpty()) {
            // The two events name the same versions under different keys, and the second also
            // carries the install channel.
            QCOMPARE(m_events.at(0).second, (QVariantMap{{"from_version", stored}, {"to_version", current}}));
            QCOMPARE(m_events.at(1).second,
                     (QVariantMap{{"prior_version", stored},
                                  {"new_version", current},
                                  {"install_channel", UpdaterService::installChannel()}}));
        }
        // Every row, including the first run, leaves the current version stored for the next
        // launch.
        QCOMPARE(Preferences::shared().stringValue(QStringLiteral("plumetta.lastKnownVersion")), current);
    }

    void userCheckFindsUpdateAndOpensPage()
    {
        TestEnvironment env;
        KeyPair keys;
        FeedServer server;
        const QByteArray payload = payloadOf(
            {item(QStringLiteral("1.5.0"), {}, QStringLiteral("https://plumetta.example/1.5")),
             item(QStringLiteral("1.6.0"), QStringLiteral("beta"), QStringLiteral("https://plumetta.example/1.6"))});
        server.body = envelope(payload, keys.sign(payload));
        ScopedEnv vars;
        vars.set("PLUMETTA_UPDATE_FEED_URL", server.url());
        // The key is passed base64-encoded, as the configuration rows expect.
        vars.set("PLUMETTA_UPDATE_PUBLIC_KEY", keys.publicKey.toBase64());
        RecordingActivation activation;
        // The qualified call runs AppActivation's own setPolicy, not any override in
        // RecordingActivation, and sets the starting policy to Accessory.
        activation.AppActivation::setPolicy(ActivationPolicy::Accessory);

        DriverLog log;
        // Answers are held back so the test can look at the service while the offer is open.
        log.answerAtOnce = false;
        UpdaterService::Options options;
        options.userDriver = std::make_unique<FakeDriver>(&log);
        options.currentVersion = QStringLiteral("1.0.0");
        QList<QUrl> opened;
        options.urlOpener = [&opened](const QUrl &u) {
            opened.append(u);
            return true;
        };
        UpdaterService service(std::move(options));
        QSignalSpy canCheck(&service, &UpdaterService::canCheckForUpdatesChanged);

        service.checkForUpdates();
        // A second request before the cycle ends keeps the policy saved by the first.
        service.checkForUpdates();
        // While a check runs the app is Regular. The policy to restore is the Accessory saved by
        // the first request, and the second request starts no other fetch, as the single server
        // request shows.
        QCOMPARE(activation.policy(), ActivationPolicy::Regular);
        QVERIFY(!service.canCheckForUpdates());
        QTRY_VERIFY(log.pendingReply);
        QCOMPARE(log.calls, QStringList{"found 1.5.0 over 1.0.0"});
        QCOMPARE(server.requests, 1);

        // Choosing download on the default-channel offer opens its page through the injected
        // opener and ends the cycle. The policy goes back to Accessory and checks become possible
        // again.
        log.pendingReply(true);
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://plumetta.example/1.5"))});
        QCOMPARE(activation.policy(), ActivationPolicy::Accessory);
        QVERIFY(service.canCheckForUpdates());
        // Two changes: false when the first check started and true when it ended.
        QCOMPARE(canCheck.size(), 2);

        // With the beta switch on the beta version is offered; "Later" opens nothing.
        Preferences::shared().setValue(QStringLiteral("plumetta.updates.betaEnabled"), true);
        service.checkForUpdates();
        QTRY_VERIFY(log.calls.size() == 2);
        QCOMPARE(log.calls.at(1), QStringLiteral("found 1.6.0 over 1.0.0"));
        log.pendingReply(false);
        // Declining opens nothing, so the list still holds only the page opened before.
        QCOMPARE(opened.size(), 1);
        QVERIFY(!service.hasStatusMessage());
    }

    void failedChecks_data()
    {
        // kind picks the failure that failedChecks sets up: 0 another signer, 1 server status 500,
        // 2 current version already newest, 3 port 1 with no server, 4 EndlessFeed. dialog is the
        // prefix of the one dialog line expected.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("statusMessage");
        QTest::newRow("bad signature") << 0 << "error The update feed is not signed with Plumetta's key." << false;
        QTest::newRow("server error") << 1 << "error The update feed answered with status 500." << false;
        QTest::newRow("up to date") << 2 << "up to date 9.0.0" << false;
        // Only the connection failure leaves a status message, as endOfCycleMessage requires; the
        // failures inside the feed show a dialog only.
        QTest::newRow("nobody listening") << 3 << "error" << true;
        // Reading stops past the feed's size limit instead of holding the whole answer.
        QTest::newRow("endless answer") << 4 << "error The update feed could not be read." << false;
    }

    void failedChecks()
    {
        QFETCH(int, kind);
        QFETCH(QString, dialog);
        QFETCH(bool, statusMessage);
        TestEnvironment env;
        KeyPair keys, other;
        FeedServer server;
        // Both servers exist for every row, and the row decides which address the service is
        // given.
        EndlessFeed endless;
        const QByteArray payload = payloadOf({item(QStringLiteral("1.5.0"))});
        // Row 0 signs with a key other than the configured one.
        server.body = envelope(payload, (kind == 0 ? other : keys).sign(payload));
        if (kind == 1)
            server.status = QHttpServerResponse::StatusCode::InternalServerError;
        ScopedEnv vars;
        QByteArray url = server.url();
        if (kind == 3)
            url = "http://127.0.0.1:1/feed";
        if (kind == 4)
            url = endless.url();
        vars.set("PLUMETTA_UPDATE_FEED_URL", url);
        vars.set("PLUMETTA_UPDATE_PUBLIC_KEY", keys.publicKey.toBase64());
        RecordingActivation activation;
        activation.AppActivation::setPolicy(ActivationPolicy::Accessory);

        DriverLog log;
        UpdaterService::Options options;
        options.userDriver = std::make_unique<FakeDriver>(&log);
        // 9.0.0 is newer than the feed's 1.5.0, so row 2 ends with the up-to-date dialog.
        options.currentVersion = kind == 2 ? QStringLiteral("9.0.0") : QStringLiteral("1.0.0");
        UpdaterService service(std::move(options));
        service.checkForUpdates();
        QTRY_COMPARE(log.calls.size(), 1);
        QVERIFY(log.calls.at(0).startsWith(dialog));
        // Checks become possible again only when the cycle ends, after the dialog is answered.
        QTRY_VERIFY(service.canCheckForUpdates());
        QCOMPARE(service.hasStatusMessage(), statusMessage);
        if (statusMessage)
            QVERIFY(service.statusMessage().startsWith(QStringLiteral("Update check failed: ")));
        // Every failure still restores the saved Accessory policy.
        QCOMPARE(activation.policy(), ActivationPolicy::Accessory);
        if (kind == 4) {
            // The client must drop the connection itself, having read well under 64 MiB, far below
            // EndlessFeed's 1 GiB cap.
            QTRY_VERIFY(endless.closed);
            QVERIFY2(endless.sent < qint64(64) * 1024 * 1024, qPrintable(QString::number(endless.sent)));
        }
    }

    void forcedCheckOnLaunch_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("checks");
        // Only the exact text 1 forces a check; other values that look true, a trailing space or
        // an empty value do not.
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("true") << QByteArray("true") << false;
        QTest::newRow("01") << QByteArray("01") << false;
        QTest::newRow("1 and space") << QByteArray("1 ") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void forcedCheckOnLaunch()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, checks);
        TestEnvironment env;
        KeyPair keys;
        FeedServer server;
        // An empty but signed feed makes a forced check end with a single up-to-date dialog.
        const QByteArray payload = payloadOf({});
        server.body = envelope(payload, keys.sign(payload));
        ScopedEnv vars;
        vars.set("PLUMETTA_UPDATE_FEED_URL", server.url());
        vars.set("PLUMETTA_UPDATE_PUBLIC_KEY", keys.publicKey.toBase64());
        vars.set("PLUMETTA_FORCE_UPDATE_CHECK_ON_LAUNCH", value);

        DriverLog log;
        UpdaterService::Options options;
        options.userDriver = std::make_unique<FakeDriver>(&log);
        // A short delay keeps the test fast while still showing that the check is scheduled rather
        // than started.
        options.forcedCheckDelayMs = 10;
        UpdaterService service(std::move(options));
        // Nothing before the delay: the check is scheduled, not started.
        QCOMPARE(server.requests, 0);
        if (checks) {
            QTRY_COMPARE(log.calls.size(), 1);
            QCOMPARE(server.requests, 1);
        } else {
            // Ten times the delay with no request shows that no check was scheduled.
            QTest::qWait(100);
            QCOMPARE(server.requests, 0);
        }
    }
};

// QTEST_MAIN makes an application object, whose events the QTRY waits and qWait process for the
// servers, sockets and timers.
QTEST_MAIN(TestUpdates)
#include "tst_update.moc"
