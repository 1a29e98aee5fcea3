#include "onboarding/WelcomeAcknowledgementStore.h"

#include "foundation/Constants.h"
#include "foundation/KeychainHelper.h"
#include "platform/Preferences.h"
#include "platform/SecretStore.h"

#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPromise>
#include <QStringDecoder>
#include <QThreadPool>
#include <QVariant>

#include <qcoro/qcorofuture.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// What the secret store holds under the key: nothing, something it cannot give back, or text
// (empty for a value that is not UTF-8).
struct Stored
{
    enum class Kind { missing, unreadable, text };
    Kind kind = Kind::missing;
    QString text;
};

Stored readStored()
{
    QByteArray data;
    const int status
        = SecretStore::shared().copy(Constants::bundleIdentifier(), WelcomeAcknowledgementStore::storageKey(), &data);
    if (status == SecretStatus::itemNotFound)
        return {};
    if (status != SecretStatus::success)
        return {Stored::Kind::unreadable, {}};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(data);
    // The store gave the value back, so it is no locked store: bytes that are not UTF-8 are a
    // malformed value, which reads as an empty list and is replaced by the next acknowledgement.
    if (decoder.hasError())
        return {Stored::Kind::text, QString()};
    return {Stored::Kind::text, text};
}

QStringList normalisedList(const QStringList &raw)
{
    QStringList ids;
    for (const QString &id : raw) {
        if (const std::optional<QString> n = WelcomeAcknowledgementStore::normalise(id))
            ids.append(*n);
    }
    return ids;
}

QStringList legacyList()
{
    const QVariant value = Preferences::shared().value(WelcomeAcknowledgementStore::storageKey());
    // The preferences file cannot tell a one-element list from a single text.
    if (value.typeId() == QMetaType::QString)
        return {value.toString()};
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList out;
        for (const QVariant &v : value.toList()) {
            if (v.typeId() != QMetaType::QString)
                return {};
            out.append(v.toString());
        }
        return out;
    }
    return {};
}

// The list as the store has it, or nothing when it cannot be read.
std::optional<QStringList> load()
{
    const Stored stored = readStored();
    if (stored.kind == Stored::Kind::text)
        return WelcomeAcknowledgementStore::decodeIDs(stored.text);
    if (stored.kind == Stored::Kind::unreadable)
        return std::nullopt;
    const QStringList ids = normalisedList(legacyList());
    if (ids.isEmpty())
        Preferences::shared().remove(WelcomeAcknowledgementStore::storageKey());
    else
        WelcomeAcknowledgementStore::saveIDs(ids); // keeps the preference copy when it fails
    return ids;
}

// The thread the awaited calls run on, one at a time (made on first use, never released: a call
// may still be under way as the program ends).
QThreadPool &keyringThread()
{
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(1);
        return made;
    }();
    return *pool;
}

QFuture<bool> runAway(std::function<bool()> call)
{
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> answer = promise->future();
    promise->start();
    keyringThread().start([promise, call = std::move(call)] {
        promise->addResult(call());
        promise->finish();
    });
    return answer;
}

} // namespace

QString WelcomeAcknowledgementStore::storageKey() { return u"plumetta.welcome.acknowledgedCaIds"_s; }

std::optional<QString> WelcomeAcknowledgementStore::normalise(const QString &accountId)
{
    QString id = accountId.trimmed().toLower();
    if (!id.startsWith("ca_"_L1))
        return std::nullopt;
    return id;
}

QStringList WelcomeAcknowledgementStore::decodeIDs(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return {};
    QStringList raw;
    for (const QJsonValue &v : doc.array()) {
        if (!v.isString())
            return {};
        raw.append(v.toString());
    }
    return normalisedList(raw);
}

QStringList WelcomeAcknowledgementStore::loadIDs() { return load().value_or(QStringList()); }

bool WelcomeAcknowledgementStore::saveIDs(const QStringList &ids)
{
    const QString text
        = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
    if (!KeychainHelper::save(text, storageKey()))
        return false;
    // Only a list that reads back as written replaces the preference copy.
    const Stored back = readStored();
    if (back.kind != Stored::Kind::text || back.text != text)
        return false;
    Preferences::shared().remove(storageKey());
    return true;
}

void WelcomeAcknowledgementStore::acknowledge(const QString &accountId)
{
    const std::optional<QString> id = normalise(accountId);
    if (!id)
        return;
    std::optional<QStringList> ids = load();
    // A list that cannot be read is not an empty one: writing now would lose it.
    if (!ids || ids->contains(*id))
        return;
    ids->append(*id);
    saveIDs(*ids);
}

bool WelcomeAcknowledgementStore::isAcknowledged(const QString &accountId)
{
    const std::optional<QString> id = normalise(accountId);
    return id && loadIDs().contains(*id);
}

// The futures are made apart from the co_await: the compiler destroys some temporaries of an
// awaited expression twice.
QCoro::Task<bool> WelcomeAcknowledgementStore::isAcknowledgedAway(QString accountId)
{
    QFuture<bool> answer = runAway([accountId] { return isAcknowledged(accountId); });
    co_return co_await answer;
}

QCoro::Task<void> WelcomeAcknowledgementStore::acknowledgeAway(QString accountId)
{
    QFuture<bool> done = runAway([accountId] {
        acknowledge(accountId);
        return true;
    });
    co_await done;
}
