#include "platform/SystemPasteboard.h"

#include "platform/ThreadSignalStack.h"
#include "platform/x11/X11ClipboardReader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace {

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb") && !qEnvironmentVariableIsEmpty("DISPLAY");
}

// Elsewhere the clipboard is the platform's own and local to this process.
Pasteboard::Content readLocally(Pasteboard::Selection selection)
{
    Pasteboard::Content content;
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData(
        selection == Pasteboard::Selection::primary ? QClipboard::Selection : QClipboard::Clipboard);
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

// Enough to hold every change within a capture's wait.
constexpr size_t kOwnersKept = 64;

} // namespace

void SystemPasteboard::Changes::add(quint64 owner)
{
    ++count;
    owners.push_back(owner);
    if (owners.size() > kOwnersKept)
        owners.pop_front();
}

QList<quint64> SystemPasteboard::ownersSince(Selection selection, qint64 count) const
{
    const Changes &changes = selection == Selection::primary ? m_primary : m_clipboard;
    const qint64 newer = std::clamp<qint64>(changes.count - count, 0, qint64(changes.owners.size()));
    return QList<quint64>(changes.owners.end() - newer, changes.owners.end());
}

SystemPasteboard::SystemPasteboard()
{
    if (onX11() && watchOwnerChanges())
        return;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &m_context, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            m_clipboard.add(0);
        else if (mode == QClipboard::Selection)
            m_primary.add(0);
    });
}

bool SystemPasteboard::watchOwnerChanges()
{
    if (!m_watch.open())
        return false;
    auto *display = static_cast<Display *>(m_watch.display());
    int errorBase = 0;
    if (!XFixesQueryExtension(display, &m_fixesEventBase, &errorBase)) {
        m_fixesEventBase = 0;
        return false;
    }
    m_clipboardAtom = XInternAtom(display, "CLIPBOARD", False);
    for (const Atom selection : {Atom(m_clipboardAtom), Atom(XA_PRIMARY)})
        XFixesSelectSelectionInput(display, DefaultRootWindow(display), selection,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                       | XFixesSelectionClientCloseNotifyMask);
    XSync(display, False);
    QObject::connect(&m_watch, &X11PrivateConnection::eventsPending, &m_context, [this] { readOwnerChanges(); });
    return true;
}

void SystemPasteboard::readOwnerChanges()
{
    auto *display = static_cast<Display *>(m_watch.display());
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != m_fixesEventBase + XFixesSelectionNotify)
            continue;
        const auto &notify = reinterpret_cast<const XFixesSelectionNotifyEvent &>(event);
        // A window's or a client's end leaves the selection without an owner.
        const quint64 owner = notify.subtype == XFixesSetSelectionOwnerNotify ? notify.owner : 0;
        if (notify.selection == m_clipboardAtom)
            m_clipboard.add(owner);
        else if (notify.selection == XA_PRIMARY)
            m_primary.add(owner);
    }
}

void SystemPasteboard::catchUp()
{
    if (!m_fixesEventBase)
        return;
    // The server sends every report of a change made before it answers.
    XSync(static_cast<Display *>(m_watch.display()), False);
    readOwnerChanges();
}

quint64 SystemPasteboard::owner(Selection selection)
{
    if (!m_fixesEventBase)
        return 0;
    auto *display = static_cast<Display *>(m_watch.display());
    const Window window
        = XGetSelectionOwner(display, selection == Selection::primary ? Atom(XA_PRIMARY) : Atom(m_clipboardAtom));
    // The answer may have brought reports with it.
    m_watch.announceQueuedLater();
    return window;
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

void SystemPasteboard::read(Selection selection, ReadLimits limits, QObject *context, std::function<void(Content)> done)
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
            &m_context, [deliver, selection] { (*deliver)(readLocally(selection)); }, Qt::QueuedConnection);
        return;
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    QObject *receiver = &m_context;
    std::thread thread(
        [selection, limits = std::move(limits), cancelled = m_cancelled, finished, receiver, deliver]() mutable {
            const ThreadSignalStack signalStack;
            Content content = X11ClipboardReader::read(selection, limits, *cancelled);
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

void SystemPasteboard::writePrimaryText(const QString &text)
{
    if (QGuiApplication::clipboard()->supportsSelection())
        QGuiApplication::clipboard()->setText(text, QClipboard::Selection);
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
