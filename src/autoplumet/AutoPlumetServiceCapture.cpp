// The copy shortcut's capture: the synthetic copy, the wait for what it put on the clipboard, a
// terminal's selection, and the upload of what was taken.
#include "autoplumet/AutoPlumetService.h"

#include "autoplumet/AccessibilityPermission.h"
#include "autoplumet/ClipboardWire.h"
#include "foundation/AnalyticsHook.h"
#include "foundation/Log.h"
#include "foundation/Tasks.h"
#include "platform/GlobalPointerMonitor.h"
#include "platform/KeySynth.h"
#include "platform/Pasteboard.h"

#include <QBuffer>
#include <QImage>
#include <QPointer>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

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

// A text read of a huge copy ends once it holds what the upload keeps: more than the cut.
const Pasteboard::EnoughText kEnoughForTheCut = [](const QString &text) {
    return text.size() > ClipboardWire::maxTextCharacters && ClipboardWire::cutText(text).content.size() < text.size();
};

} // namespace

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
    m_pasteboard->read(Pasteboard::Selection::clipboard, readLimits(true), this,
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

Pasteboard::ReadLimits AutoPlumetService::readLimits(bool beforeTheKeys) const
{
    Pasteboard::ReadLimits limits;
    limits.perPiece = std::chrono::milliseconds(m_readLimitMs);
    // The keys wait for the read before them: it has the limit in all, not for each piece.
    if (beforeTheKeys)
        limits.total = limits.perPiece;
    // Nothing is read past what a capture keeps.
    limits.enough = kEnoughForTheCut;
    limits.maxImageBytes = ClipboardWire::maxImageBytes;
    return limits;
}

void AutoPlumetService::sendCopy(CaptureWait wait)
{
    // Only a change reported after this counts as the copy's.
    m_pasteboard->catchUp();
    wait.changeCount = m_pasteboard->changeCount();
    wait.deadline = QDeadlineTimer(m_captureTimeoutMs);
    wait.started.start();
    wait.nextContentLookMs = kFirstContentLookMs;
    // The read before the keys may have taken a while: the focus may have moved, or the history
    // panel, opened meanwhile, may hold the keyboard. The keys go nowhere else.
    if (!sendChord(false, wait.window, KeySynth::Program::other)) {
        log().info(u"Capture skipped: the keys cannot reach the window of the shortcut any more (the focus "
                   u"moved, or the history panel holds the keyboard)"_s);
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
    m_pasteboard->read(Pasteboard::Selection::clipboard, readLimits(false), this,
                       [this, wait = std::move(wait), ownerChanged](Pasteboard::Content content) mutable {
                           if (wait.generation == m_captureGeneration)
                               takeCaptureRead(std::move(wait), ownerChanged, content);
                       });
}

void AutoPlumetService::takeCaptureRead(CaptureWait wait, bool ownerChanged, const Pasteboard::Content &content)
{
    using Result = Pasteboard::Content::Result;
    // A look at a program that is copying and taking the clipboard anew may go unanswered (a busy
    // program drops it): the capture goes on to the change of owner that follows.
    if (!ownerChanged && (content.result == Result::timedOut || content.result == Result::failed)) {
        m_pasteboard->catchUp();
        if (m_pasteboard->changeCount() != wait.changeCount || !wait.deadline.hasExpired()) {
            log().info(u"Capture: the focused program did not answer a look at its clipboard; only a new copy of "
                       u"it counts now"_s);
            wait.heldBefore = false;
            awaitClipboardChange(std::move(wait));
            return;
        }
    }
    if (!readSucceeded(content, m_readLimitMs))
        return;
    const std::optional<Known> known = knownFrom(content.text, content.data);
    if (content.result == Result::read && known != m_known) {
        // Set after the keys by the chord's program: its copy, also of the text it held before.
        if (ownerChanged) {
            capture(content.text, content.data, content.mimeType, u"hotkey"_s);
            return;
        }
        // The owner may have changed since it was looked at. A copy whose upload failed is made
        // again: its program may serve exactly what it held before the keys.
        if (m_keySynth->sameProgram(content.owner, wait.window) && (known != wait.before || known == m_unstored)) {
            capture(content.text, content.data, content.mimeType, u"hotkey"_s);
            return;
        }
    }
    if (ownerChanged) {
        log().info(content.result == Result::read ? u"Capture skipped: the copy holds what was captured last"_s
                                                  : u"Capture skipped: the copy holds no text or image"_s);
        return;
    }
    // Still what it held before: the owner may yet be at it.
    continueWaiting(std::move(wait));
}

void AutoPlumetService::logImageTooLarge()
{
    log().warn(u"Capture dropped: the clipboard's image is larger than %1 bytes, the most a capture keeps"_s.arg(
        ClipboardWire::maxImageBytes));
}

bool AutoPlumetService::readSucceeded(const Pasteboard::Content &content, int limitMs)
{
    using Result = Pasteboard::Content::Result;
    switch (content.result) {
    case Result::timedOut:
        log().warn(u"Capture dropped: the clipboard's owner did not hand its content over within %1 ms"_s.arg(limitMs));
        return false;
    case Result::tooLarge:
        // The read stopped there: a larger image is never read whole.
        if (content.mimeType == u"image/png")
            logImageTooLarge();
        else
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
    m_terminalsSeen.prepend(TerminalSeen{terminal, std::nullopt, false, 0});
    if (m_terminalsSeen.size() > kTerminalsSeen)
        m_terminalsSeen.removeLast();
    return m_terminalsSeen.first();
}

void AutoPlumetService::pointerPressed()
{
    // Only the window is noted, and the count of takes the click came after; never where.
    const quint64 takes = m_pointer->primaryChangeCount();
    const quint64 clicked = m_keySynth->windowUnderPointer();
    if (!clicked || m_keySynth->programOf(clicked) == KeySynth::Program::other)
        return;
    TerminalSeen &seen = terminalSeen(clicked);
    seen.clickedSince = true;
    seen.takesAtClick = takes;
}

bool AutoPlumetService::clearedByAClick(quint64 terminal, const std::optional<Known> &known)
{
    TerminalSeen &seen = terminalSeen(terminal);
    // A selection made after the click (also of the same text) is taken anew, which the pointer
    // monitor counts in order with the clicks. A terminal that changes what it answers without
    // taking the selection anew is told by its text, where it was read before.
    const bool cleared = m_pointer && seen.clickedSince && m_pointer->primaryChangeCount() == seen.takesAtClick
        && (!seen.known || seen.known == known);
    seen.known = known;
    seen.clickedSince = false;
    return cleared;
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
    const int limit = m_readLimitMs;
    m_pasteboard->read(Pasteboard::Selection::primary, readLimits(false), this,
                       [this, generation, terminal, limit](Pasteboard::Content content) {
                           if (generation != m_captureGeneration || !readSucceeded(content, limit))
                               return;
                           // What it held when read.
                           if (content.result != Pasteboard::Content::Result::read
                               || !m_keySynth->sameProgram(content.owner, terminal))
                               return;
                           const std::optional<Known> known = knownFrom(content.text, content.data);
                           // A terminal keeps owning its selection after a click clears the
                           // highlight: the text it answers then is the old one.
                           if (clearedByAClick(terminal, known)) {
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
        if (image.isNull() || !image.save(&buffer, "PNG")) {
            log().warn(u"Capture dropped: the clipboard's TIFF image could not be read"_s);
            return;
        }
    } else if (mimeType != u"image/png") {
        return;
    }
    if (png.isEmpty())
        return;
    if (png.size() > ClipboardWire::maxImageBytes) {
        logImageTooLarge();
        return;
    }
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
    if (!self)
        co_return;
    if (stored) {
        if (m_unstored == sent)
            m_unstored.reset();
        co_return;
    }
    // What never reached the history must not count as captured: the next capture of the same
    // selection sends it again, also where its program serves it unchanged.
    m_unstored = sent;
    if (m_known == sent)
        m_known.reset();
}
