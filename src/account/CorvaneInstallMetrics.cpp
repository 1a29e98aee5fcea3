#include "account/CorvaneInstallMetrics.h"

#include "account/KeychainStorage.h"

#include <QMutex>
#include <QStringDecoder>
#include <QUuid>

namespace {

QMutex &metricsLock()
{
    static QMutex lock;
    return lock;
}

// The text of UTF-8 bytes, or nothing when they are not valid UTF-8.
std::optional<QString> utf8Text(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

CorvaneInstallMetrics::CorvaneInstallMetrics(const QString &appSlug)
    : m_storage(std::make_shared<KeychainStorage>(appSlug, std::nullopt))
{
}

CorvaneInstallMetrics::CorvaneInstallMetrics(std::shared_ptr<CorvaneAccountDataStorage> storage)
    : m_storage(std::move(storage))
{
}

QString CorvaneInstallMetrics::installID() const
{
    QMutexLocker locker(&metricsLock());
    const CorvaneStorageRead<QByteArray> stored = m_storage->readData(Keys::installID);
    if (stored.isFound()) {
        if (const std::optional<QString> text = utf8Text(*stored.value); text && !text->isEmpty())
            return *text;
    }
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    // A store that could not be read may still hold the real identifier: answer with a new one
    // for now, but never write over it.
    if (stored.isUnreadable())
        return fresh;
    try {
        m_storage->setData(fresh.toUtf8(), Keys::installID);
    } catch (const CorvaneError &) {
        // Every later call makes yet another identifier; callers that need one per run cache it.
    }
    return fresh;
}

bool CorvaneInstallMetrics::shouldFireFirstOpen() const
{
    QMutexLocker locker(&metricsLock());
    return !m_storage->getData(Keys::firstOpenFired).has_value();
}

bool CorvaneInstallMetrics::markFirstOpenFired() const
{
    QMutexLocker locker(&metricsLock());
    if (m_storage->getData(Keys::firstOpenFired))
        return true;
    try {
        m_storage->setData(QByteArrayLiteral("1"), Keys::firstOpenFired);
    } catch (const CorvaneError &) {
        return false;
    }
    return true;
}
