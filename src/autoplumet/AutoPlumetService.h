#pragma once

#include "autoplumet/ClipboardItem.h"
#include "autoplumet/HotkeyAction.h"
#include "platform/GlobalPointerMonitor.h"
#include "platform/KeySynth.h"
#include "platform/Pasteboard.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AccessibilityPermission;
class AutoPlumetSession;
class DeviceService;
class HotkeyManager;
class QNetworkRequest;

// The one owner of Auto Plumet, the clipboard history shared through the clipboard service. The
// copy shortcut makes the focused program copy (a synthetic Ctrl+C, only into the program that had
// the focus at the chord), waits a moment and uploads the text or image that the copy put on the
// clipboard: what that program set on the clipboard after the keys, or, where it already held the
// clipboard, content other than what it held just before them (or what a capture whose upload
// failed held); never what another program put there, before or during the wait. The clipboard
// is read off the main thread with a time limit; before the keys only the chord program's own. In
// a terminal, where Ctrl+C interrupts, nothing is typed: the terminal's selection is taken, unless
// it is the one the terminal kept after a click cleared it. The paste shortcut puts the history's
// first entry on the clipboard and makes the focused program paste it (Ctrl+V, or the terminal's
// own paste key); the third shortcut toggles the history panel. Failures end silently and leave
// the history and the clipboard as they were. Main thread only.
class AutoPlumetService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QList<ClipboardItem> items READ items NOTIFY itemsChanged)

public:
    static inline const QString enabledPreferenceKey = QStringLiteral("plumetta.autoPlumet.enabled");
    // How long the copy shortcut waits for the focused program to put its selection on the
    // clipboard; a slow program (a large copy) takes longer than a moment.
    static constexpr int defaultCaptureTimeoutMs = 1000;
    // How long one read of the clipboard may take its owner to begin handing the content over,
    // and each further piece; a capture whose read runs out uploads nothing. The read before the
    // copy keys takes no longer than this in all.
    static constexpr int defaultReadLimitMs = 3000;

    // What the service works with. Empty members get the system's own: the desktop's shortcuts,
    // the trust watcher, the clipboard, XTest, and "" for the device id and label.
    struct Parts
    {
        AutoPlumetSession *session = nullptr; // required; outlives the service
        std::function<QString()> deviceId;
        std::function<QString()> deviceLabel;
        std::unique_ptr<HotkeyManager> hotkeys;
        std::unique_ptr<AccessibilityPermission> accessibility;
        std::unique_ptr<Pasteboard> pasteboard;
        std::unique_ptr<KeySynth> keySynth;
        // Tells the clicks into a terminal; none: the desktop's, where it has one.
        std::unique_ptr<GlobalPointerMonitor> pointer;
        // The longest wait between the synthetic copy and a change of the clipboard; without a
        // change by then nothing is captured.
        int captureTimeoutMs = defaultCaptureTimeoutMs;
        // The longest a read of another program's clipboard may take before the capture gives up.
        int readLimitMs = defaultReadLimitMs;
    };

    // The application's service: the device's id and name, the system's platform parts.
    AutoPlumetService(DeviceService &deviceService, AutoPlumetSession &session, QObject *parent = nullptr);
    explicit AutoPlumetService(Parts parts, QObject *parent = nullptr);
    ~AutoPlumetService() override;

    const QList<ClipboardItem> &items() const { return m_items; }
    bool enabled() const { return m_enabled; }
    // Persists on every assignment; a real change also starts or stops the shortcuts and is tracked.
    void setEnabled(bool enabled);

    HotkeyManager &hotkeys() const { return *m_hotkeys; }
    AccessibilityPermission &accessibility() const { return *m_accessibility; }

    // Starts the shortcuts when enabled, stops them otherwise; any number of times.
    void applyHotkeyState();
    // Lists the history again. Without a token or device id it returns at once and changes nothing;
    // an answer that arrives after the stored token changed is dropped.
    QCoro::Task<void> refreshHistory();

    // Puts the entry on the clipboard and, when trusted, makes the focused program paste it.
    // Returns at once; the work runs in a task.
    void pasteItem(const ClipboardItem &item, const QString &source);
    // The same, awaited: ends once the entry is on the clipboard and the paste keystroke sent (or
    // the paste gave up). The keystroke goes only to `into` (0: the window with the focus at the
    // call), and only while it still has the focus.
    QCoro::Task<void> paste(ClipboardItem item, QString source, quint64 into = 0);
    // Puts the entry on the clipboard without pasting. Returns at once.
    void copyItemToLocalClipboard(const ClipboardItem &item);
    // The same, awaited: whether the entry reached the clipboard (a blob that cannot be
    // downloaded does not). The history view marks an entry "Copied" only then.
    QCoro::Task<bool> copyToLocalClipboard(ClipboardItem item);
    // Remove one or every entry, here at once and then on the service; both do nothing without a
    // token and device id (and deleteItem for an id that cannot name a path segment).
    void deleteItem(const ClipboardItem &item);
    void clearHistory();

    // The copy and paste shortcut actions; the copy goes to the window that has the focus now.
    void altCopy();
    void altPaste();

Q_SIGNALS:
    void enabledChanged(bool enabled);
    void itemsChanged();
    // The open-panel shortcut: the history panel's owner shows the panel, or closes it when shown.
    void panelToggleRequested();

private:
    void handleHotkey(HotkeyAction action);
    void onGranted();
    void onAccountStateChanged();
    void setItems(QList<ClipboardItem> items);
    // Posts the copy or paste chord of that kind of program into `onlyTo` (0: whichever window
    // has the focus); false when nothing went.
    bool sendChord(bool paste, quint64 onlyTo, KeySynth::Program program);
    void copyInto(quint64 focus);
    // A terminal's selection, without a key: its primary selection while the terminal owns it.
    void captureSelectionOf(quint64 terminal);
    void pasteFirstInto(quint64 focus);
    // What the clipboard holds by this program's own doing (what it captured or wrote last), or
    // what another program was seen to hold.
    struct Known
    {
        QString text; // as uploaded (cut to the upload's length)
        QByteArray data;
        QString file;
        bool operator==(const Known &) const = default;
    };
    // What the copy shortcut waits for: the chord's own program setting the clipboard after the
    // keys (a change of owner reported to that program) or, where that program already held the
    // clipboard, content other than what it held just before the keys.
    struct CaptureWait
    {
        quint64 window = 0; // the chord's window
        qint64 changeCount = 0;
        QDeadlineTimer deadline;
        QElapsedTimer started;
        qint64 nextContentLookMs = 0;
        quint64 generation = 0; // a newer copy shortcut ends this wait
        // Whether the chord's program held the clipboard, with content that could be read, just
        // before the keys, and what it was (nothing: no text or image).
        bool heldBefore = false;
        std::optional<Known> before;
    };
    // How far a read of another program's clipboard goes: before the copy keys (which wait for
    // it) the read's limit in all, after them that limit for each piece; never past what a capture
    // keeps.
    Pasteboard::ReadLimits readLimits(bool beforeTheKeys) const;
    void sendCopy(CaptureWait wait);
    void awaitClipboardChange(CaptureWait wait);
    // Reads the clipboard after the keys: after a change of owner (`ownerChanged`), or a look at
    // the content of a program that kept the clipboard.
    void readForCapture(CaptureWait wait, bool ownerChanged);
    void takeCaptureRead(CaptureWait wait, bool ownerChanged, const Pasteboard::Content &content);
    // Looks again soon, or, once the wait is over, ends the capture with a line in the log.
    void continueWaiting(CaptureWait wait);
    // What a terminal's primary selection was when last read, and whether the user clicked into
    // that terminal since: a terminal keeps its selection after a click clears the highlight.
    struct TerminalSeen
    {
        quint64 window = 0;
        std::optional<Known> known; // nothing: not read yet
        bool clickedSince = false;
        // The pointer monitor's count of primary-selection takes at the latest click in it.
        quint64 takesAtClick = 0;
    };
    TerminalSeen &terminalSeen(quint64 terminal);
    // Notes a click into a terminal.
    void pointerPressed();
    // Whether the terminal's selection, read as `known`, is one that a click has cleared since
    // the terminal took it.
    bool clearedByAClick(quint64 terminal, const std::optional<Known> &known);
    static std::optional<Known> knownFrom(const QString &text, const QByteArray &data);
    // Logs why a read gave nothing to capture; false then.
    static bool readSucceeded(const Pasteboard::Content &content, int limitMs);
    static void logImageTooLarge();
    void capture(const QString &text, const QByteArray &data, const QString &mimeType, const QString &source);
    QCoro::Task<void> upload(Known sent, QCoro::Task<bool> request);

    // The stored token when it is a session token ("cas_…"), else empty.
    QString token() const;
    QString deviceId() const;
    std::optional<QUrl> url(const QByteArray &encodedPath, bool withDeviceId, bool withLimit) const;
    QNetworkRequest request(const QUrl &url, int timeoutMs, bool accept, const QString &token) const;

    // Whether the service stored the entry.
    QCoro::Task<bool> postTextItem(QString text, QString preview);
    QCoro::Task<bool> postBlobItem(QByteArray data, QString mimeType, QString contentType, QString filename);
    QCoro::Task<std::optional<QByteArray>> downloadBlob(ClipboardItem item);
    enum class Method { post, remove };
    QCoro::Task<bool> send(Method method, QNetworkRequest request, QByteArray body, bool refreshOnSuccess);
    // An entry made ready for the clipboard: its text, its image, or the file it was written to.
    struct Ready
    {
        enum class Kind { text, image, file } kind = Kind::text;
        QString text;
        QByteArray data;
        QString path;
    };
    // Downloads what the entry needs; nothing when it cannot be put on the clipboard. The clipboard
    // is not touched.
    QCoro::Task<std::optional<Ready>> prepare(ClipboardItem item);
    // Replaces the clipboard with the entry.
    void replaceClipboardWith(const Ready &ready);
    // Writes the file into the private paste folder, replacing what is there (a link is replaced,
    // never followed); its path, or nothing when it cannot be written.
    std::optional<QString> writePasteFile(const QString &name, const QByteArray &data) const;

    QList<ClipboardItem> m_items;
    bool m_enabled = false;
    std::unique_ptr<HotkeyManager> m_hotkeys;
    std::unique_ptr<AccessibilityPermission> m_accessibility;
    std::unique_ptr<Pasteboard> m_pasteboard;
    std::unique_ptr<KeySynth> m_keySynth;
    std::unique_ptr<GlobalPointerMonitor> m_pointer;
    QPointer<AutoPlumetSession> m_session;
    std::function<QString()> m_deviceId;
    std::function<QString()> m_deviceLabel;
    std::optional<HotkeyAction> m_pendingActionAfterGrant;
    int m_captureTimeoutMs;
    int m_readLimitMs;
    quint64 m_captureGeneration = 0;
    std::optional<Known> m_known;
    // What this program's last capture whose upload failed (refused, dropped, timed out, no
    // network) held: the same content is a capture to make again, never "nothing new".
    std::optional<Known> m_unstored;
    QList<TerminalSeen> m_terminalsSeen; // the latest used first
    // The account whose history `items` holds; empty when signed out.
    QString m_accountId;
};
