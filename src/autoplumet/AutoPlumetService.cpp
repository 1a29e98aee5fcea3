/*
 * Keeps the clipboard history of the signed-in account, reads and writes it on the service, and
 * puts entries onto the local clipboard and pastes them. Hotkeys arrive through handleHotkey and
 * lead to copyInto or pasteFirstInto. The paste coroutine fixes the target window first, then
 * prepare() gets the content: text directly, blobs by download, files written to a private
 * directory. It checks the focus, replaces the clipboard and sends the paste chord. Each method
 * that builds a request needs a "cas_" token, a device id and a valid address, and does nothing
 * without them. Posts that succeed reload the history. Coroutines keep a QPointer to the service
 * and stop after any await that finds it gone.
 */
#include "autoplumet/AutoPlumetService.h"

#include "autoplumet/AccessibilityPermission.h"
#include "autoplumet/AutoPlumetSession.h"
#include "autoplumet/ClipboardWire.h"
#include "autoplumet/HotkeyKeys.h"
#include "autoplumet/HotkeyManager.h"
#include "foundation/AnalyticsHook.h"
#include "foundation/DeviceService.h"
#include "foundation/Log.h"
#include "foundation/Tasks.h"
#include "platform/GlobalPointerMonitor.h"
#include "platform/KeySynth.h"
#include "platform/Network.h"
#include "platform/Pasteboard.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/ServiceConfig.h"
#include "platform/ThreadSignalStack.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QPromise>
#include <QTemporaryFile>
#include <QUrlQuery>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cstdio>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Timeouts are in milliseconds, one for each kind of request.
constexpr int kListTimeoutMs = 20000;
// The largest history answer read; reading stops past it and the answer is refused (logged).
// Fifty entries of 102,400 characters each, every character written as a JSON escape of a
// surrogate pair, come to 61 MB.
constexpr qint64 kListBodyLimit = 64 * 1024 * 1024;
constexpr int kTextUploadTimeoutMs = 20000;
constexpr int kBlobUploadTimeoutMs = 30000;
constexpr int kBlobDownloadTimeoutMs = 30000;
constexpr int kDeleteTimeoutMs = 15000;

// The logger is a function-local static, made on first use.
const Log &log()
{
    static const Log instance(u"autoplumet"_s);
    return instance;
}

// Kept as bytes because url() takes the path already encoded.
const QByteArray kBasePath = "/api/plumetta/clipboard";

// Reads a list answer on a thread of its own: a service that ignores "limit" may send thousands of
// entries (megabytes of JSON), too long a read for the main thread. Of such a list the newest are
// kept, as many as were asked for.
QCoro::Task<std::optional<QList<ClipboardItem>>> decodeListAway(QByteArray body)
{
    using Decoded = std::optional<QList<ClipboardItem>>;
    // The promise is started before the thread exists. The coroutine can then await the future at
    // once, and the thread only adds the result.
    QPromise<Decoded> promise;
    QFuture<Decoded> future = promise.future();
    promise.start();
    // Holds nothing of the caller's: it may outlive the service that asked.
    std::thread([promise = std::move(promise), body = std::move(body)]() mutable {
        const ThreadSignalStack signalStack;
        Decoded decoded = ClipboardItem::decodeList(body);
        // Trimming happens only above listLimit. The stable sort puts the newest first and keeps
        // the service's order among equal times. With a limit of N and N + 70 entries, the 70
        // oldest go.
        if (decoded && decoded->size() > ClipboardWire::listLimit) {
            std::stable_sort(decoded->begin(), decoded->end(),
                             [](const ClipboardItem &a, const ClipboardItem &b) { return a.createdAt > b.createdAt; });
            decoded->resize(ClipboardWire::listLimit);
        }
        promise.addResult(std::move(decoded));
        promise.finish();
    }).detach();
    // The result is nullopt when the body does not decode, and the caller then keeps the history
    // it had.
    co_return co_await future;
}

} // namespace

// The device id is read once here and captured by value. The label is read on each call through a
// QPointer, and turns empty once the device service is gone.
AutoPlumetService::AutoPlumetService(DeviceService &deviceService, AutoPlumetSession &session, QObject *parent)
    : AutoPlumetService(
        [&] {
            Parts parts;
            parts.session = &session;
            const QString id = deviceService.currentDeviceId();
            parts.deviceId = [id] { return id; };
            QPointer<DeviceService> device(&deviceService);
            parts.deviceLabel = [device] { return device ? device->currentDeviceName() : QString(); };
            return parts;
        }(),
        parent)
{
}

// Each missing part gets a default. The device id and label default to empty strings, and an empty
// id makes every request method return early.
AutoPlumetService::AutoPlumetService(Parts parts, QObject *parent)
    : QObject(parent)
    , m_hotkeys(parts.hotkeys ? std::move(parts.hotkeys) : std::make_unique<HotkeyManager>())
    , m_accessibility(parts.accessibility ? std::move(parts.accessibility)
                                          : std::make_unique<AccessibilityPermission>())
    , m_pasteboard(parts.pasteboard ? std::move(parts.pasteboard) : Pasteboard::createDefault())
    , m_keySynth(parts.keySynth ? std::move(parts.keySynth) : KeySynth::createDefault())
    , m_pointer(parts.pointer ? std::move(parts.pointer) : GlobalPointerMonitor::createDefault())
    , m_session(parts.session)
    , m_deviceId(parts.deviceId ? std::move(parts.deviceId) : [] { return QString(); })
    , m_deviceLabel(parts.deviceLabel ? std::move(parts.deviceLabel) : [] { return QString(); })
    , m_captureTimeoutMs(parts.captureTimeoutMs)
    , m_readLimitMs(parts.readLimitMs)
{
    Q_ASSERT(parts.session);
    // The first value is taken as stored: not written back, not tracked, starts nothing by itself.
    m_enabled = Preferences::shared().boolValue(enabledPreferenceKey, false);
    // This is remembered so onAccountStateChanged can tell a change of account from a repeat
    // signal.
    m_accountId = m_session && m_session->isSignedIn() ? m_session->accountId() : QString();

    // The callbacks hold only a QPointer, so a late call after destruction does nothing. The
    // destructor also clears them.
    QPointer<AutoPlumetService> self(this);
    m_hotkeys->onAction = [self](HotkeyAction action) {
        if (self)
            self->handleHotkey(action);
    };
    m_accessibility->onGranted = [self] {
        if (self)
            self->onGranted();
    };
    if (m_session)
        connect(m_session, &AutoPlumetSession::accountStateChanged, this, &AutoPlumetService::onAccountStateChanged);
    if (m_pointer)
        connect(m_pointer.get(), &GlobalPointerMonitor::leftButtonPressed, this, &AutoPlumetService::pointerPressed);
    // When the stored value is true, the hotkeys and the pointer monitor start here, and
    // enabledChanged is not emitted.
    applyHotkeyState();
}

AutoPlumetService::~AutoPlumetService()
{
    m_hotkeys->onAction = nullptr;
    m_accessibility->onGranted = nullptr;
}

// The preference is written even when the value is unchanged. The signal, the hotkey state and the
// analytics event follow only on a change.
void AutoPlumetService::setEnabled(bool enabled)
{
    const bool changed = enabled != m_enabled;
    m_enabled = enabled;
    Preferences::shared().setValue(enabledPreferenceKey, enabled);
    if (!changed)
        return;
    Q_EMIT enabledChanged(enabled);
    applyHotkeyState();
    AnalyticsHook::track(u"auto_plumet_enabled"_s, {{u"enabled"_s, enabled}});
}

void AutoPlumetService::applyHotkeyState()
{
    if (m_enabled) {
        m_hotkeys->start();
        // A click into a terminal may clear its selection without the terminal giving it up:
        // the clicks are watched while the shortcuts run, in terminals used or not.
        if (m_pointer)
            m_pointer->start();
        return;
    }
    m_hotkeys->stop();
    // Forgetting the terminals seen means they are looked at anew after the feature is enabled
    // again.
    m_terminalsSeen.clear();
    if (m_pointer)
        m_pointer->stop();
}

// An equal list emits nothing, so views are not rebuilt for a refresh that brought no change.
void AutoPlumetService::setItems(QList<ClipboardItem> items)
{
    if (items == m_items)
        return;
    m_items = std::move(items);
    Q_EMIT itemsChanged();
}

// Signing out gives an empty account and clears the list. A new sign-in to the same account keeps
// the list.
void AutoPlumetService::onAccountStateChanged()
{
    const QString account = m_session && m_session->isSignedIn() ? m_session->accountId() : QString();
    // Another account's history must not stay on show, nor be pasted from.
    if (account.isEmpty() || account != m_accountId)
        setItems({});
    m_accountId = account;
}

// The window saved when the chord was pressed is used first. Without one, the window that has the
// focus now is used.
void AutoPlumetService::handleHotkey(HotkeyAction action)
{
    switch (action) {
    case HotkeyAction::altCopy:
        // Into the program the user was in when pressing the chord, if it still has the focus.
        copyInto(m_hotkeys->chordFocus() ? m_hotkeys->chordFocus() : m_keySynth->focusedWindow());
        return;
    case HotkeyAction::altPaste:
        pasteFirstInto(m_hotkeys->chordFocus() ? m_hotkeys->chordFocus() : m_keySynth->focusedWindow());
        return;
    case HotkeyAction::openPanel: Q_EMIT panelToggleRequested(); return;
    }
}

// std::exchange clears the pending action before running it. If that run finds the permission
// still missing, it sets the action again instead of losing it.
void AutoPlumetService::onGranted()
{
    AnalyticsHook::track(u"auto_plumet_permission_granted"_s);
    if (const auto pending = std::exchange(m_pendingActionAfterGrant, std::nullopt))
        handleHotkey(*pending);
}

// A copy always uses the synthetic copy chord. A paste uses the terminal forms when the target is
// a terminal. The result is false when the chord has no X11 form, the key is not in the table, or
// its name is not a single character. Insert is sent as its own key.
bool AutoPlumetService::sendChord(bool paste, quint64 onlyTo, KeySynth::Program program)
{
    Hotkey chord = paste ? HotkeyKeys::syntheticPaste() : HotkeyKeys::syntheticCopy();
    if (paste && program == KeySynth::Program::terminal)
        chord = HotkeyKeys::terminalPaste();
    else if (paste && program == KeySynth::Program::terminalPastingPrimary)
        chord = HotkeyKeys::terminalPastePrimary();
    const auto x11 = HotkeyKeys::x11Chord(chord);
    const HotkeyKeys::Key *key = HotkeyKeys::find(chord.keyCode);
    if (!x11 || !key)
        return false;
    if (chord.keyCode == HotkeyKeys::codeInsert)
        return m_keySynth->sendChord(x11->modifiers, KeySynth::insertKey, onlyTo);
    if (key->name.size() != 1)
        return false;
    // The key table names the letter; the layout decides which key types it.
    return m_keySynth->sendChord(x11->modifiers, char32_t(QChar::toLower(uint(key->name.front().unicode()))), onlyTo);
}

void AutoPlumetService::altPaste() { pasteFirstInto(m_keySynth->focusedWindow()); }

// Without the permission, the paste is kept for onGranted, which runs it once access is granted.
// An empty history pastes nothing.
void AutoPlumetService::pasteFirstInto(quint64 focus)
{
    if (!m_accessibility->isTrusted()) {
        m_pendingActionAfterGrant = HotkeyAction::altPaste;
        m_accessibility->requestPrompt();
        m_accessibility->openSystemSettings();
        return;
    }
    if (m_items.isEmpty())
        return;
    Tasks::start(this, paste(m_items.first(), u"hotkey"_s, focus), u"clipboard paste"_s);
}

void AutoPlumetService::pasteItem(const ClipboardItem &item, const QString &source)
{
    Tasks::start(this, paste(item, source), u"clipboard paste"_s);
}

// An `into` of 0 means the window that has the focus now. A target of 0 counts as an "other"
// program and turns off the focus check below.
QCoro::Task<void> AutoPlumetService::paste(ClipboardItem item, QString source, quint64 into)
{
    // The program the paste is for is settled now: a download may take a while, and the Ctrl+V
    // must not land in whatever window has the focus by then.
    const quint64 target = into ? into : m_keySynth->focusedWindow();
    const KeySynth::Program program = target ? m_keySynth->programOf(target) : KeySynth::Program::other;
    QPointer<AutoPlumetService> self(this);
    const std::optional<Ready> ready = co_await prepare(item);
    if (!self || !ready)
        co_return;
    // Without the permission, the clipboard is still replaced but no keys are sent, so the user
    // pastes by hand.
    const bool keys = m_accessibility->isTrusted();
    // The entry replaces what the user had on the clipboard only when its paste goes ahead.
    if (keys && target && m_keySynth->focusedWindow() != target) {
        // The focus moved during the download, so neither the clipboard nor the keys are touched.
        log().info(u"Paste not sent: the window it was for no longer has the focus"_s);
        co_return;
    }
    replaceClipboardWith(*ready);
    // Shift+Insert pastes the primary selection: the text goes there too.
    if (program == KeySynth::Program::terminalPastingPrimary && ready->kind == Ready::Kind::text)
        m_pasteboard->writePrimaryText(ready->text);
    // A chord that cannot be built is logged with the same message. The clipboard has already been
    // replaced by then.
    if (keys && !sendChord(true, target, program)) {
        log().info(u"Paste not sent: the window it was for no longer has the focus"_s);
        co_return;
    }
    // An invalid creation time counts as age 0, and an age that would be negative from clock skew
    // is clamped to 0.
    const qint64 age = item.createdAt.isValid() ? item.createdAt.msecsTo(QDateTime::currentDateTimeUtc()) : 0;
    AnalyticsHook::track(
        u"auto_plumet_pasted"_s,
        {{u"content_type"_s, item.contentType}, {u"source"_s, source}, {u"item_age_ms"_s, std::max<qint64>(age, 0)}});
}

void AutoPlumetService::copyItemToLocalClipboard(const ClipboardItem &item)
{
    Tasks::start(this, copyToLocalClipboard(item), u"clipboard copy"_s);
}

// The result is false when the service went away or the content could not be prepared. The
// clipboard is then left as it was.
QCoro::Task<bool> AutoPlumetService::copyToLocalClipboard(ClipboardItem item)
{
    QPointer<AutoPlumetService> self(this);
    const std::optional<Ready> ready = co_await prepare(item);
    if (!self || !ready)
        co_return false;
    replaceClipboardWith(*ready);
    AnalyticsHook::track(u"auto_plumet_item_selected"_s, {{u"content_type"_s, item.contentType}});
    co_return true;
}

// Text needs no request and falls back to the preview when there is no full text. Any other type
// needs a blob. A file also needs a name that bareFileName accepts, or nothing is prepared. Images
// stay in memory, and files go to disk so the clipboard can point at a path.
QCoro::Task<std::optional<AutoPlumetService::Ready>> AutoPlumetService::prepare(ClipboardItem item)
{
    if (item.contentType == u"text")
        co_return Ready{Ready::Kind::text, item.textContent.value_or(item.preview), {}, {}};
    if (!item.hasBlob)
        co_return std::nullopt;
    const bool image = item.contentType == u"image";
    std::optional<QString> name;
    if (!image) {
        if (!item.filename)
            co_return std::nullopt;
        name = ClipboardWire::bareFileName(*item.filename);
        if (!name)
            co_return std::nullopt;
    }
    QPointer<AutoPlumetService> self(this);
    std::optional<QByteArray> data = co_await downloadBlob(item);
    if (!self || !data)
        co_return std::nullopt;
    if (image)
        co_return Ready{Ready::Kind::image, {}, std::move(*data), {}};
    const std::optional<QString> path = writePasteFile(*name, *data);
    if (!path)
        co_return std::nullopt;
    co_return Ready{Ready::Kind::file, {}, {}, *path};
}

// m_known is set to what was just written. It is the value deleteItem compares against.
void AutoPlumetService::replaceClipboardWith(const Ready &ready)
{
    switch (ready.kind) {
    case Ready::Kind::text:
        m_pasteboard->writeText(ready.text);
        m_known = knownFrom(ready.text, {});
        return;
    case Ready::Kind::image:
        m_pasteboard->writeImage(ready.data);
        m_known = knownFrom({}, ready.data);
        return;
    case Ready::Kind::file:
        m_pasteboard->writeFile(ready.path);
        m_known = Known{{}, {}, ready.path};
        return;
    }
}

// The data first goes to a hidden temporary file, then is renamed onto the entry's name. A second
// paste of the same name replaces the first file. A temporary directory that is a symbolic link is
// refused.
std::optional<QString> AutoPlumetService::writePasteFile(const QString &name, const QByteArray &data) const
{
    const QString dir = Paths::privateTempDir() + u"/AutoPlumet"_s;
    if (QFileInfo(dir).isSymLink() || !Paths::ensurePrivateDir(dir))
        return std::nullopt;
    QTemporaryFile file(dir + u"/.paste-XXXXXX"_s);
    if (!file.open() || file.write(data) != data.size() || !file.flush())
        return std::nullopt;
    const QString target = dir + u'/' + name;
    // rename() replaces whatever has the name, a link included, and never writes through a link.
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        return std::nullopt;
    // After the rename the temporary name no longer exists. Turning off auto-removal keeps
    // QTemporaryFile from acting on it when it goes out of scope.
    file.setAutoRemove(false);
    Paths::makePrivateFile(target);
    return target;
}

// The entry leaves the local list before the request is answered, and no refresh follows. After a
// failed delete the entry stays hidden until the next refreshHistory.
void AutoPlumetService::deleteItem(const ClipboardItem &item)
{
    const QString t = token();
    const auto segment = ClipboardWire::pathSegment(item.id);
    const auto address = segment ? url(kBasePath + '/' + *segment, true, false) : std::nullopt;
    if (t.isEmpty() || deviceId().isEmpty() || !address)
        return;
    // The entry is no longer captured: the same selection may be captured again. (`item` may be
    // one of the entries about to go.)
    if (item.contentType != u"text" || !m_known || m_known->text == item.textContent.value_or(item.preview))
        m_known.reset();
    QList<ClipboardItem> kept = m_items;
    const QString id = item.id;
    // Every entry with that id is removed, duplicates included.
    kept.removeIf([&](const ClipboardItem &i) { return i.id == id; });
    setItems(std::move(kept));
    Tasks::start(this, send(Method::remove, request(*address, kDeleteTimeoutMs, true, t), {}, false),
                 u"clipboard delete"_s);
}

// Like deleteItem, the local list is emptied at once and the service is asked afterwards without a
// refresh.
void AutoPlumetService::clearHistory()
{
    const QString t = token();
    const auto address = url(kBasePath, true, false);
    if (t.isEmpty() || deviceId().isEmpty() || !address)
        return;
    setItems({});
    m_known.reset();
    AnalyticsHook::track(u"auto_plumet_cleared"_s);
    Tasks::start(this, send(Method::remove, request(*address, kDeleteTimeoutMs, true, t), {}, false),
                 u"clipboard clear"_s);
}

// A token without the "cas_" prefix is treated as absent, which stops every request.
QString AutoPlumetService::token() const
{
    const QString t = m_session ? m_session->accessToken() : QString();
    return t.startsWith(u"cas_") ? t : QString();
}

QString AutoPlumetService::deviceId() const { return m_deviceId(); }

// For example, the base path with both flags set gives the origin plus
// "/api/plumetta/clipboard?deviceId=…&limit=N". The device id is percent-encoded first, so its
// reserved characters survive the fully encoded query.
std::optional<QUrl> AutoPlumetService::url(const QByteArray &encodedPath, bool withDeviceId, bool withLimit) const
{
    const QUrl origin = ServiceConfig::url(ServiceConfig::Service::Api);
    if (origin.isEmpty() || !origin.isValid())
        return std::nullopt;
    QUrl address = origin;
    // The path is given encoded: an entry id's "%2F" must stay one segment.
    address.setPath(QString::fromLatin1(encodedPath), QUrl::StrictMode);
    QUrlQuery query;
    if (withDeviceId)
        query.addQueryItem(u"deviceId"_s, QString::fromLatin1(QUrl::toPercentEncoding(deviceId())));
    if (withLimit)
        query.addQueryItem(u"limit"_s, QString::number(ClipboardWire::listLimit));
    address.setQuery(query.isEmpty() ? QString() : query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    if (!address.isValid())
        return std::nullopt;
    return address;
}

QNetworkRequest AutoPlumetService::request(const QUrl &address, int timeoutMs, bool accept, const QString &t) const
{
    QNetworkRequest r = Network::request(address, timeoutMs);
    if (accept)
        r.setRawHeader("Accept", "application/json");
    Network::setBearer(r, t);
    return r;
}

// The token is compared twice, before and after decoding, because each await lets a sign-out or an
// account switch happen in between.
QCoro::Task<void> AutoPlumetService::refreshHistory()
{
    const QString t = token();
    const auto address = url(kBasePath, true, true);
    if (t.isEmpty() || deviceId().isEmpty() || !address)
        co_return;
    QPointer<AutoPlumetService> self(this);
    // Arguments are made before each co_await: temporaries inside a co_await expression are not
    // safe with every compiler.
    QNetworkReply *reply = Network::shared().get(request(*address, kListTimeoutMs, true, t));
    const Network::Answer answer = co_await Network::finish(reply, kListBodyLimit);
    if (answer.tooLarge) {
        log().warn(u"Clipboard history refused: the answer is larger than %1 bytes; nothing of it is kept"_s.arg(
            kListBodyLimit));
    }
    // An answer for a session that has gone since (sign-out, another account) is not this
    // account's history.
    if (!self || !answer.isSuccess() || token() != t)
        co_return;
    // Decoding runs off the main thread, and the service may be gone when it resumes, hence the
    // self check.
    std::optional<QList<ClipboardItem>> decoded = co_await decodeListAway(answer.body);
    // The session may have changed while the answer was read.
    if (self && decoded && token() == t)
        setItems(std::move(*decoded));
}

// A successful post reloads the history through send(), so the new entry appears with the
// service's id.
QCoro::Task<bool> AutoPlumetService::postTextItem(QString text, QString preview)
{
    const QString t = token();
    const QString device = deviceId();
    const auto address = url(kBasePath, false, false);
    if (t.isEmpty() || device.isEmpty() || !address)
        co_return false;
    QNetworkRequest r = request(*address, kTextUploadTimeoutMs, true, t);
    r.setRawHeader("Content-Type", "application/json");
    const QByteArray body = ClipboardWire::textBody(device, m_deviceLabel(), {text, preview});
    co_return co_await send(Method::post, r, body, true);
}

// A fresh boundary is made for each upload, and the Content-Type header carries that same
// boundary.
QCoro::Task<bool> AutoPlumetService::postBlobItem(QByteArray data, QString mimeType, QString contentType,
                                                  QString filename)
{
    const QString t = token();
    const QString device = deviceId();
    const auto address = url(kBasePath + "/blob", false, false);
    if (t.isEmpty() || device.isEmpty() || !address)
        co_return false;
    const QByteArray boundary = ClipboardWire::makeBoundary();
    QNetworkRequest r = request(*address, kBlobUploadTimeoutMs, true, t);
    r.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    const QByteArray body
        = ClipboardWire::blobBody(boundary, device, m_deviceLabel(), contentType, mimeType, filename, data);
    co_return co_await send(Method::post, r, body, true);
}

QCoro::Task<std::optional<QByteArray>> AutoPlumetService::downloadBlob(ClipboardItem item)
{
    const QString t = token();
    const auto segment = ClipboardWire::pathSegment(item.id);
    const auto address = segment ? url(kBasePath + '/' + *segment + "/blob", true, false) : std::nullopt;
    if (t.isEmpty() || deviceId().isEmpty() || !address)
        co_return std::nullopt;
    QNetworkReply *reply = Network::shared().get(request(*address, kBlobDownloadTimeoutMs, false, t));
    // The read limit follows the entry's size, bounded on both sides. A 10-byte entry still gets
    // the small-answer limit, and a 100 MB one is cut at 64 MB.
    auto answer = co_await Network::finish(reply, qBound(Network::kSmallAnswerLimit, item.byteSize, kListBodyLimit));
    if (!answer.isSuccess())
        co_return std::nullopt;
    co_return std::move(answer.body);
}

// A remove sends a DELETE with no body, and anything else is a POST. The result is true on success
// even when the refresh is skipped because the service is gone.
QCoro::Task<bool> AutoPlumetService::send(Method method, QNetworkRequest r, QByteArray body, bool refreshOnSuccess)
{
    QPointer<AutoPlumetService> self(this);
    QNetworkReply *reply
        = method == Method::remove ? Network::shared().deleteResource(r) : Network::shared().post(r, body);
    const Network::Answer answer = co_await Network::finish(reply, Network::kSmallAnswerLimit);
    if (!answer.isSuccess())
        co_return false;
    if (refreshOnSuccess && self)
        co_await refreshHistory();
    co_return true;
}
