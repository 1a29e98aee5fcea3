#include "platform/SystemPasteboard.h"

#include "platform/ThreadSignalStack.h"
#include "platform/x11/X11ClipboardReader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

namespace {

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb") && !qEnvironmentVariableIsEmpty("DISPLAY");
}

// Elsewhere the clipboard is the platform's own and local to this process.
Pasteboard::Content readLocally()
{
    Pasteboard::Content content;
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!mime)
        return content;
    if (mime->hasText() && !mime->text().isEmpty()) {
        content.result = Pasteboard::Content::Result::read;
        content.text = mime->text();
        return content;
    }
    for (const QString &type : {QStringLiteral("image/png"), QStringLiteral("image/tiff")}) {
        if (mime->hasFormat(type)) {
            content.result = Pasteboard::Content::Result::read;
            content.data = mime->data(type);
            content.mimeType = type;
            return content;
        }
    }
    return content;
}

} // namespace

SystemPasteboard::SystemPasteboard()
{
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &m_context, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            ++m_changeCount;
    });
}

SystemPasteboard::~SystemPasteboard()
{
    m_cancelled->store(true);
    for (Reading &reading : m_readings)
        reading.thread.join();
}

bool SystemPasteboard::holdsOwnWrite() const { return QGuiApplication::clipboard()->ownsClipboard(); }

void SystemPasteboard::joinFinished()
{
    for (auto it = m_readings.begin(); it != m_readings.end();) {
        if (it->finished->load()) {
            it->thread.join();
            it = m_readings.erase(it);
        } else {
            ++it;
        }
    }
}

void SystemPasteboard::read(std::chrono::milliseconds limit, QObject *context, std::function<void(Content)> done)
{
    joinFinished();
    // Made here, on the main thread; the worker only carries it to the queued call.
    auto deliver = std::make_shared<std::function<void(Content)>>(
        [context = QPointer<QObject>(context), done = std::move(done)](Content content) {
            if (context)
                done(std::move(content));
        });
    if (!onX11()) {
        QMetaObject::invokeMethod(
            &m_context, [deliver] { (*deliver)(readLocally()); }, Qt::QueuedConnection);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    QObject *receiver = &m_context;
    std::thread thread([deadline, cancelled = m_cancelled, finished, receiver, deliver]() mutable {
        const ThreadSignalStack signalStack;
        Content content = X11ClipboardReader::read(deadline, *cancelled);
        // The receiver outlives this thread: its owner joins it first.
        QMetaObject::invokeMethod(
            receiver, [deliver, content = std::move(content)]() mutable { (*deliver)(std::move(content)); },
            Qt::QueuedConnection);
        deliver.reset();
        finished->store(true);
    });
    m_readings.push_back(Reading{std::move(thread), std::move(finished)});
}

void SystemPasteboard::writeText(const QString &text)
{
    auto *mime = new QMimeData;
    mime->setText(text);
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

void SystemPasteboard::writeImage(const QByteArray &png)
{
    auto *mime = new QMimeData;
    mime->setData(QStringLiteral("image/png"), png);
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

void SystemPasteboard::writeFile(const QString &path)
{
    const QUrl url = QUrl::fromLocalFile(path);
    auto *mime = new QMimeData;
    mime->setUrls({url});
    mime->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}
