#include "platform/DesktopServices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <atomic>

namespace {

DesktopServices g_desktop;
std::atomic<DesktopServices *> g_services{&g_desktop};

const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
// ShowItems may start the file manager through D-Bus activation; give it time, but not forever.
constexpr int kShowItemsTimeoutMs = 10000;

} // namespace

DesktopServices &DesktopServices::shared() { return *g_services.load(std::memory_order_acquire); }

void DesktopServices::setShared(DesktopServices *services)
{
    g_services.store(services ? services : &g_desktop, std::memory_order_release);
}

bool DesktopServices::openDocument(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return false;
    // A file: URL goes to the platform's document opener (xdg-open or the OpenURI portal), which
    // picks the handler by media type; nothing here ever starts the file itself.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
}

void DesktopServices::showInFolder(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty())
        return;
    const QUrl folder = QUrl::fromLocalFile(info.absolutePath());

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !info.exists()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath, kFileManagerService,
                                                       QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)} << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder] {
        // No file manager speaks FileManager1 here: the folder itself is the next best thing.
        if (watcher->isError())
            QDesktopServices::openUrl(folder);
        watcher->deleteLater();
    });
}
