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

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QImage>
#include <QNetworkAccessManager>
#include <QPromise>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrlQuery>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cstdio>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr int kListTimeoutMs = 20000;
// The largest history answer read; reading stops past it and the answer is refused (logged).
// Fifty entries of 102,400 characters each, every character written as a JSON escape of a
// surrogate pair, come to 61 MB.
constexpr qint64 kListBodyLimit = 64 * 1024 * 1024;
constexpr int kTextUploadTimeoutMs = 20000;
constexpr int kBlobUploadTimeoutMs = 30000;
constexpr int kBlobDownloadTimeoutMs = 30000;
constexpr int kDeleteTimeoutMs = 15000;
// How often the copy shortcut looks whether the clipboard's owner has changed.
constexpr int kCapturePollMs = 10;
// When it first reads the content of an owner that kept the clipboard. Reading the content is a
// transfer from its owner, the change count is not: each later look comes after twice the time,
// and never while a read is still out.
constexpr int kFirstContentLookMs = 20;
// The terminals whose last selection is remembered.
constexpr qsizetype kTerminalsSeen = 8;

const Log &log()
{
    static const Log instance(u"autoplumet"_s);
    return instance;
}

const QByteArray kBasePath = "/api/plumetta/clipboard";

// A text read of a huge copy ends once it holds what the upload keeps: more than the cut.
const Pasteboard::EnoughText kEnoughForTheCut = [](const QString &text) {
    return text.size() > ClipboardWire::maxTextCharacters && ClipboardWire::cutText(text).content.size() < text.size();
};

// Reads a list answer on a thread of its own: a service that ignores "limit" may send thousands of
// entries (megabytes of JSON), too long a read for the main thread. Of such a list the newest are
// kept, as many as were asked for.
QCoro::Task<std::optional<QList<ClipboardItem>>> decodeListAway(QByteArray body)
{
    using Decoded = std::optional<QList<ClipboardItem>>;
    QPromise<Decoded> promise;
    QFuture<Decoded> future = promise.future();
    promise.start();
    // Holds nothing of the caller's: it may outlive the service that asked.
    std::thread([promise = std::move(promise), body = std::move(body)]() mutable {
        const ThreadSignalStack signalStack;
        Decoded decoded = ClipboardItem::decodeList(body);
        if (decoded && decoded->size() > ClipboardWire::listLimit) {
            std::stable_sort(decoded->begin(), decoded->end(),
                             [](const ClipboardItem &a, const ClipboardItem &b) { return a.createdAt > b.createdAt; });
            decoded->resize(ClipboardWire::listLimit);
        }
        promise.addResult(std::move(decoded));
        promise.finish();
    }).detach();
    co_return co_await future;
}

} // namespace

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
    m_accountId = m_session && m_session->isSignedIn() ? m_session->accountId() : QString();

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
    applyHotkeyState();
}

AutoPlumetService::~AutoPlumetService()
{
    m_hotkeys->onAction = nullptr;
    m_accessibility->onGranted = nullptr;
}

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
        return;
    }
    m_hotkeys->stop();
    // The clicks are watched only for the terminals seen while the shortcuts run.
    m_terminalsSeen.clear();
    if (m_pointer)
        m_pointer->stop();
}

void AutoPlumetService::setItems(QList<ClipboardItem> items)
{
    if (items == m_items)
        return;
    m_items = std::move(items);
    Q_EMIT itemsChanged();
}

void AutoPlumetService::onAccountStateChanged()
{
    const QString account = m_session && m_session->isSignedIn() ? m_session->accountId() : QString();
    // Another account's history must not stay on show, nor be pasted from.
    if (account.isEmpty() || account != m_accountId)
        setItems({});
    m_accountId = account;
}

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

void AutoPlumetService::onGranted()
{
    AnalyticsHook::track(u"auto_plumet_permission_granted"_s);
    if (const auto pending = std::exchange(m_pendingActionAfterGrant, std::nullopt))
        handleHotkey(*pending);
}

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

void AutoPlumetService::altCopy() { copyInto(m_keySynth->focusedWindow()); }

void AutoPlumetService::copyInto(quint64 focus)
{
    if (!m_accessibility->isTrusted()) {
        m_pendingActionAfterGrant = HotkeyAction::altCopy;
        m_accessibility->requestPrompt();
        m_accessibility->openSystemSettings();
        return;
    }
    if (focus && m_keySynth->programOf(focus) != KeySynth::Program::other) {
        // Ctrl+C would interrupt the terminal's command; its selection is already there.
        captureSelectionOf(focus);
        return;
    }
    CaptureWait wait;
    wait.window = focus;
    // Two waits at once would both take the content that arrives: only the latest one waits.
    wait.generation = ++m_captureGeneration;
    m_pasteboard->catchUp();
    // Another program's clipboard is never read before the copy: it may be hung or huge, and the
    // copy must reach the program the user was in before the focus moves on. The chord's own
    // program is read: a copy with nothing selected leaves its older clipboard (a password copied
    // long before) as it was, and only what it held just before the keys tells that apart from a
    // new copy that changes only what it serves. A stall there would stall its copy too.
    if (!focus || m_pasteboard->holdsOwnWrite()
        || !m_keySynth->sameProgram(m_pasteboard->owner(Pasteboard::Selection::clipboard), focus)) {
        sendCopy(std::move(wait));
        return;
    }
    const int limit = m_readLimitMs;
    m_pasteboard->read(Pasteboard::Selection::clipboard, std::chrono::milliseconds(limit), kEnoughForTheCut, this,
                       [this, wait = std::move(wait), limit](Pasteboard::Content content) mutable {
                           if (wait.generation != m_captureGeneration)
                               return;
                           using Result = Pasteboard::Content::Result;
                           // Unread, it cannot be compared: only a new setting of the clipboard
                           // then counts as the copy's.
                           wait.heldBefore = (content.result == Result::read || content.result == Result::nothing)
                               && m_keySynth->sameProgram(content.owner, wait.window);
                           if (wait.heldBefore && content.result == Result::read)
                               wait.before = knownFrom(content.text, content.data);
                           if (content.result == Result::timedOut)
                               log().info(u"The focused program did not hand its clipboard over within %1 ms; only "
                                          u"a new copy of it counts"_s.arg(limit));
                           sendCopy(std::move(wait));
                       });
}

void AutoPlumetService::sendCopy(CaptureWait wait)
{
    // Only a change reported after this counts as the copy's.
    m_pasteboard->catchUp();
    wait.changeCount = m_pasteboard->changeCount();
    wait.deadline = QDeadlineTimer(m_captureTimeoutMs);
    wait.started.start();
    wait.nextContentLookMs = kFirstContentLookMs;
    if (!sendChord(false, wait.window, KeySynth::Program::other)) {
        log().info(u"Capture skipped: the window that had the focus at the shortcut no longer has it"_s);
        return;
    }
    awaitClipboardChange(std::move(wait));
}

void AutoPlumetService::awaitClipboardChange(CaptureWait wait)
{
    // The clipboard is read as soon as the focused program has put its selection there.
    const qint64 delay = std::min<qint64>(kCapturePollMs, std::max<qint64>(wait.deadline.remainingTime(), 0));
    QTimer::singleShot(delay, this, [this, wait = std::move(wait)]() mutable {
        if (wait.generation != m_captureGeneration)
            return;
        const bool last = wait.deadline.hasExpired();
        // A change made in time counts even when a busy loop has not read its report yet.
        if (last)
            m_pasteboard->catchUp();
        if (m_pasteboard->changeCount() != wait.changeCount) {
            const QList<quint64> owners = m_pasteboard->ownersSince(Pasteboard::Selection::clipboard, wait.changeCount);
            wait.changeCount = m_pasteboard->changeCount();
            // Only the chord's own program setting the clipboard is its copy; another program's
            // copy meanwhile is not (a clipboard manager taking over right after it may serve it).
            if (std::any_of(owners.cbegin(), owners.cend(),
                            [&](quint64 owner) { return m_keySynth->sameProgram(owner, wait.window); })) {
                readForCapture(std::move(wait), true);
                return;
            }
            log().info(u"Capture: another program set the clipboard meanwhile; its content is not the copy's"_s);
        }
        // A program that already held the clipboard may put its new selection there without
        // taking the clipboard again (Tk does): X then reports nothing, and only the content
        // tells, against what it held just before the keys. Looked at only while that program
        // still holds the clipboard.
        if (wait.heldBefore && (last || wait.started.elapsed() >= wait.nextContentLookMs)) {
            wait.nextContentLookMs *= 2;
            if (m_keySynth->sameProgram(m_pasteboard->owner(Pasteboard::Selection::clipboard), wait.window)) {
                readForCapture(std::move(wait), false);
                return;
            }
        }
        continueWaiting(std::move(wait));
    });
}

void AutoPlumetService::continueWaiting(CaptureWait wait)
{
    if (!wait.deadline.hasExpired()) {
        awaitClipboardChange(std::move(wait));
        return;
    }
    log().info(u"Capture gave up: the focused program put nothing new on the clipboard within %1 ms of the copy"_s.arg(
        m_captureTimeoutMs));
}

void AutoPlumetService::readForCapture(CaptureWait wait, bool ownerChanged)
{
    using Result = Pasteboard::Content::Result;
    const int limit = m_readLimitMs;
    m_pasteboard->read(Pasteboard::Selection::clipboard, std::chrono::milliseconds(limit), kEnoughForTheCut, this,
                       [this, wait = std::move(wait), ownerChanged, limit](Pasteboard::Content content) mutable {
                           if (wait.generation != m_captureGeneration)
                               return;
                           if (!readSucceeded(content, limit))
                               return;
                           const std::optional<Known> known = knownFrom(content.text, content.data);
                           if (content.result == Result::read && known != m_known) {
                               // Set after the keys by the chord's program: its copy, also of the
                               // text it held before.
                               if (ownerChanged) {
                                   capture(content.text, content.data, content.mimeType, u"hotkey"_s);
                                   return;
                               }
                               // The owner may have changed since it was looked at.
                               if (m_keySynth->sameProgram(content.owner, wait.window) && known != wait.before) {
                                   capture(content.text, content.data, content.mimeType, u"hotkey"_s);
                                   return;
                               }
                           }
                           if (ownerChanged) {
                               log().info(content.result == Result::read
                                              ? u"Capture skipped: the copy holds what was captured last"_s
                                              : u"Capture skipped: the copy holds no text or image"_s);
                               return;
                           }
                           // Still what it held before: the owner may yet be at it.
                           continueWaiting(std::move(wait));
                       });
}

bool AutoPlumetService::readSucceeded(const Pasteboard::Content &content, int limitMs)
{
    using Result = Pasteboard::Content::Result;
    switch (content.result) {
    case Result::timedOut:
        log().warn(u"Capture dropped: the clipboard's owner did not hand its content over within %1 ms"_s.arg(limitMs));
        return false;
    case Result::tooLarge:
        log().warn(u"Capture dropped: the clipboard holds more than %1 bytes"_s.arg(Pasteboard::maxReadBytes));
        return false;
    case Result::failed: log().warn(u"Capture dropped: the clipboard could not be read"_s); return false;
    case Result::nothing:
    case Result::read: break;
    }
    return true;
}

AutoPlumetService::TerminalSeen &AutoPlumetService::terminalSeen(quint64 terminal)
{
    for (qsizetype i = 0; i < m_terminalsSeen.size(); ++i) {
        if (m_keySynth->sameProgram(m_terminalsSeen.at(i).window, terminal)) {
            m_terminalsSeen.move(i, 0);
            m_terminalsSeen.first().window = terminal;
            return m_terminalsSeen.first();
        }
    }
    m_terminalsSeen.prepend(TerminalSeen{terminal, std::nullopt, 0, false});
    if (m_terminalsSeen.size() > kTerminalsSeen)
        m_terminalsSeen.removeLast();
    // A click into the terminal may clear its selection without the terminal giving it up.
    if (m_pointer)
        m_pointer->start();
    return m_terminalsSeen.first();
}

void AutoPlumetService::pointerPressed()
{
    if (std::all_of(m_terminalsSeen.cbegin(), m_terminalsSeen.cend(),
                    [](const TerminalSeen &seen) { return seen.clickedSince; }))
        return;
    const quint64 clicked = m_keySynth->windowUnderPointer();
    for (TerminalSeen &seen : m_terminalsSeen) {
        if (!seen.clickedSince && m_keySynth->sameProgram(clicked, seen.window))
            seen.clickedSince = true;
    }
}

void AutoPlumetService::captureSelectionOf(quint64 terminal)
{
    // A newer chord ends an older wait; this one takes what is there now.
    const quint64 generation = ++m_captureGeneration;
    m_pasteboard->catchUp();
    // Selected text elsewhere is not the terminal's: only what the terminal owns is its selection.
    if (!m_keySynth->sameProgram(m_pasteboard->owner(Pasteboard::Selection::primary), terminal)) {
        log().info(u"Capture skipped: the terminal holds no selection"_s);
        return;
    }
    const qint64 primaryCount = m_pasteboard->primaryChangeCount();
    const int limit = m_readLimitMs;
    m_pasteboard->read(Pasteboard::Selection::primary, std::chrono::milliseconds(limit), kEnoughForTheCut, this,
                       [this, generation, terminal, primaryCount, limit](Pasteboard::Content content) {
                           if (generation != m_captureGeneration || !readSucceeded(content, limit))
                               return;
                           // What it held when read.
                           if (content.result != Pasteboard::Content::Result::read
                               || !m_keySynth->sameProgram(content.owner, terminal))
                               return;
                           const std::optional<Known> known = knownFrom(content.text, content.data);
                           TerminalSeen &seen = terminalSeen(terminal);
                           // A terminal keeps owning its selection after a click clears the highlight: the text
                           // it answers then is the old one. A new selection, even of the same text, is taken
                           // anew, which X reports.
                           const QList<quint64> owners
                               = m_pasteboard->ownersSince(Pasteboard::Selection::primary, seen.primaryCount);
                           const bool selectedAgain = std::any_of(owners.cbegin(), owners.cend(), [&](quint64 owner) {
                               return m_keySynth->sameProgram(owner, terminal);
                           });
                           const bool clearedByAClick = seen.known == known && seen.clickedSince && !selectedAgain;
                           seen.known = known;
                           seen.primaryCount = primaryCount;
                           seen.clickedSince = false;
                           if (clearedByAClick) {
                               log().info(u"Capture skipped: the terminal's selection was cleared by a click"_s);
                               return;
                           }
                           // Not what this program already has.
                           if (known == m_known)
                               return;
                           capture(content.text, content.data, content.mimeType, u"hotkey"_s);
                       });
}

std::optional<AutoPlumetService::Known> AutoPlumetService::knownFrom(const QString &text, const QByteArray &data)
{
    if (!text.isEmpty())
        return Known{ClipboardWire::cutText(text).content, {}, {}};
    if (!data.isEmpty())
        return Known{{}, data, {}};
    return std::nullopt;
}

void AutoPlumetService::capture(const QString &text, const QByteArray &data, const QString &mimeType,
                                const QString &source)
{
    if (!text.isEmpty()) {
        ClipboardWire::TextCut cut = ClipboardWire::cutText(text);
        m_known = Known{cut.content, {}, {}};
        AnalyticsHook::track(u"auto_plumet_copied"_s,
                             {{u"content_type"_s, u"text"_s},
                              {u"byte_size"_s, qint64(cut.content.toUtf8().size())},
                              {u"source"_s, source}});
        Tasks::start(this, upload(*m_known, postTextItem(std::move(cut.content), std::move(cut.preview))),
                     u"clipboard text upload"_s);
        return;
    }
    QByteArray png = data;
    if (mimeType == u"image/tiff") {
        const QImage image = QImage::fromData(data, "TIFF");
        png.clear();
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (image.isNull() || !image.save(&buffer, "PNG"))
            return;
    } else if (mimeType != u"image/png") {
        return;
    }
    if (png.isEmpty() || png.size() > ClipboardWire::maxImageBytes)
        return;
    m_known = Known{{}, data, {}};
    AnalyticsHook::track(
        u"auto_plumet_copied"_s,
        {{u"content_type"_s, u"image"_s}, {u"byte_size"_s, qint64(png.size())}, {u"source"_s, source}});
    Tasks::start(this, upload(*m_known, postBlobItem(png, u"image/png"_s, u"image"_s, u"clipboard.png"_s)),
                 u"clipboard image upload"_s);
}

QCoro::Task<void> AutoPlumetService::upload(Known sent, QCoro::Task<bool> request)
{
    QPointer<AutoPlumetService> self(this);
    const bool stored = co_await std::move(request);
    // What never reached the history must not count as captured: the next capture of the same
    // selection sends it again.
    if (self && !stored && m_known == sent)
        m_known.reset();
}

void AutoPlumetService::altPaste() { pasteFirstInto(m_keySynth->focusedWindow()); }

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
    const bool keys = m_accessibility->isTrusted();
    // The entry replaces what the user had on the clipboard only when its paste goes ahead.
    if (keys && target && m_keySynth->focusedWindow() != target) {
        log().info(u"Paste not sent: the window it was for no longer has the focus"_s);
        co_return;
    }
    put(*ready);
    // Shift+Insert pastes the primary selection: the text goes there too.
    if (program == KeySynth::Program::terminalPastingPrimary && ready->kind == Ready::Kind::text)
        m_pasteboard->writePrimaryText(ready->text);
    if (keys && !sendChord(true, target, program)) {
        log().info(u"Paste not sent: the window it was for no longer has the focus"_s);
        co_return;
    }
    const qint64 age = item.createdAt.isValid() ? item.createdAt.msecsTo(QDateTime::currentDateTimeUtc()) : 0;
    AnalyticsHook::track(
        u"auto_plumet_pasted"_s,
        {{u"content_type"_s, item.contentType}, {u"source"_s, source}, {u"item_age_ms"_s, std::max<qint64>(age, 0)}});
}

void AutoPlumetService::copyItemToLocalClipboard(const ClipboardItem &item)
{
    Tasks::start(this, copyToLocalClipboard(item), u"clipboard copy"_s);
}

QCoro::Task<bool> AutoPlumetService::copyToLocalClipboard(ClipboardItem item)
{
    QPointer<AutoPlumetService> self(this);
    const std::optional<Ready> ready = co_await prepare(item);
    if (!self || !ready)
        co_return false;
    put(*ready);
    AnalyticsHook::track(u"auto_plumet_item_selected"_s, {{u"content_type"_s, item.contentType}});
    co_return true;
}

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

void AutoPlumetService::put(const Ready &ready)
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
    file.setAutoRemove(false);
    Paths::makePrivateFile(target);
    return target;
}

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
    kept.removeIf([&](const ClipboardItem &i) { return i.id == id; });
    setItems(std::move(kept));
    Tasks::start(this, send(Method::remove, request(*address, kDeleteTimeoutMs, true, t), {}, false),
                 u"clipboard delete"_s);
}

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

QString AutoPlumetService::token() const
{
    const QString t = m_session ? m_session->accessToken() : QString();
    return t.startsWith(u"cas_") ? t : QString();
}

QString AutoPlumetService::deviceId() const { return m_deviceId(); }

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
    std::optional<QList<ClipboardItem>> decoded = co_await decodeListAway(answer.body);
    // The session may have changed while the answer was read.
    if (self && decoded && token() == t)
        setItems(std::move(*decoded));
}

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
    auto answer = co_await Network::finish(reply, qBound(Network::kSmallAnswerLimit, item.byteSize, kListBodyLimit));
    if (!answer.isSuccess())
        co_return std::nullopt;
    co_return std::move(answer.body);
}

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
