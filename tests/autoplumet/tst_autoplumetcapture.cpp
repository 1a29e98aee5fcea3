#include "autoplumet/AccessibilityPermission.h"
#include "autoplumet/AutoPlumetService.h"
#include "autoplumet/ClipboardWire.h"
#include "autoplumet/HotkeyKeys.h"
#include "autoplumet/HotkeyManager.h"
#include "foundation/DiagnosticLogger.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "support/AutoPlumetRig.h"
#include "support/FakeAutoPlumetSession.h"
#include "support/FakeHotkeyBackend.h"
#include "support/FakeKeySynth.h"
#include "support/FakePasteboard.h"
#include "support/StandInClipboardService.h"
#include "support/TaskWait.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QtTest>

#include "AutoPlumetTestRig.h"

#include <X11/X.h>

namespace {

// A window of the focused program's second X connection.
constexpr quint64 kSecondConnection = 0xC00005;

bool logged(const QString &needle)
{
    const QList<LogEntry> buffer = DiagnosticLogger::shared().buffer();
    return std::any_of(buffer.cbegin(), buffer.cend(), [&](const LogEntry &e) { return e.msg.contains(needle); });
}

} // namespace

class TestAutoPlumetCapture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // What the copy shortcut uploads from what the focused program put on the clipboard.
    void capture_data()
    {
        QTest::addColumn<bool>("changes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<ClipboardData>("data");
        QTest::addColumn<QString>("uploaded"); // "text", "image" or "" for nothing

        QImage image(5, 5, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QByteArray tiff;
        QBuffer buffer(&tiff);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "TIFF"));
        const QByteArray png = pngBytes();

        QTest::newRow("nothing selected") << false << QString() << QHash<QString, QByteArray>() << QString();
        QTest::newRow("empty text") << true << QString() << QHash<QString, QByteArray>() << QString();
        QTest::newRow("text") << true << u"hello"_s << QHash<QString, QByteArray>() << u"text"_s;
        QTest::newRow("text JSON must escape")
            << true << u"q\"b\\s/\n\t\r\u0001\u001f é \U0001F600"_s << QHash<QString, QByteArray>() << u"text"_s;
        QTest::newRow("text with an image")
            << true << u"caption"_s << QHash<QString, QByteArray>{{u"image/png"_s, png}} << u"text"_s;
        QTest::newRow("PNG") << true << QString() << QHash<QString, QByteArray>{{u"image/png"_s, png}} << u"image"_s;
        QTest::newRow("TIFF only") << true << QString() << QHash<QString, QByteArray>{{u"image/tiff"_s, tiff}}
                                   << u"image"_s;
        QTest::newRow("broken TIFF") << true << QString() << QHash<QString, QByteArray>{{u"image/tiff"_s, "II*\0junk"}}
                                     << QString();
        QTest::newRow("image at the limit")
            << true << QString() << QHash<QString, QByteArray>{{u"image/png"_s, QByteArray(10485760, 'x')}}
            << u"image"_s;
        QTest::newRow("image past the limit")
            << true << QString() << QHash<QString, QByteArray>{{u"image/png"_s, QByteArray(10485761, 'x')}}
            << QString();
    }
    void capture()
    {
        QFETCH(bool, changes);
        QFETCH(QString, text);
        QFETCH(ClipboardData, data);
        QFETCH(QString, uploaded);
        Rig rig;
        if (changes)
            rig.keys->onChord = [&](quint32, char32_t) { rig.pasteboard->offer(text, data); };
        rig.autoPlumet->altCopy();
        QCOMPARE(rig.keys->chords, (QList<QPair<quint32, char32_t>>{kCtrlC}));
        if (uploaded.isEmpty()) {
            QTest::qWait(200);
            QVERIFY(rig.events.isEmpty());
            QCOMPARE(rig.service.requests().size(), 0);
            return;
        }
        QTRY_COMPARE(rig.autoPlumet->items().size(), 1);
        QCOMPARE(rig.service.violations(), QStringList());
        QCOMPARE(rig.eventNames(), QStringList{u"auto_plumet_copied"_s});
        const QVariantMap props = rig.events.first().properties;
        QCOMPARE(props.value(u"content_type"_s).toString(), uploaded);
        QCOMPARE(props.value(u"source"_s).toString(), u"hotkey"_s);
        const ClipboardItem item = rig.autoPlumet->items().first();
        QCOMPARE(item.contentType, uploaded);
        if (uploaded == u"text") {
            QCOMPARE(item.textContent, text);
            QCOMPARE(props.value(u"byte_size"_s).toLongLong(), qint64(text.toUtf8().size()));
            return;
        }
        const QByteArray blob = *rig.service.history(kToken).first().blob;
        QCOMPARE(props.value(u"byte_size"_s).toLongLong(), qint64(blob.size()));
        QCOMPARE(item.filename, u"clipboard.png"_s);
        QCOMPARE(item.mimeType, u"image/png"_s);
        if (data.contains(u"image/tiff"_s)) {
            QVERIFY(blob.startsWith("\x89PNG"));
            QCOMPARE(QImage::fromData(blob, "PNG").size(), QSize(5, 5));
        } else {
            QCOMPARE(blob, data.value(u"image/png"_s));
        }
    }

    // Characters are what the user sees: a letter with a combining mark counts once.
    void longTextIsCut()
    {
        Rig rig;
        QString text;
        for (int i = 0; i < 102401; ++i)
            text += (i % 2 ? u"e\u0301"_s : u"\U0001F44D\U0001F3FD"_s); // é as two code points; a toned emoji
        rig.keys->onChord = [&](quint32, char32_t) { rig.pasteboard->offer(text); };
        rig.autoPlumet->altCopy();
        QTRY_COMPARE(rig.autoPlumet->items().size(), 1);
        QCOMPARE(rig.service.violations(), QStringList());
        const QJsonObject sent = QJsonDocument::fromJson(rig.service.requests(Endpoint::AddText).first().body).object();
        const QString content = sent.value(u"textContent"_s).toString();
        const QString preview = sent.value(u"preview"_s).toString();
        QCOMPARE(graphemes(content), 102400);
        QVERIFY(text.startsWith(content));
        QVERIFY(content.endsWith(u"e\u0301"_s)); // never a mark cut from its letter
        QCOMPARE(graphemes(preview), 280);
        QVERIFY(text.startsWith(preview));
        QCOMPARE(rig.events.first().properties.value(u"byte_size"_s).toLongLong(), qint64(content.toUtf8().size()));
    }

    // The cut counts clusters, also where one is longer than the piece the text is read in.
    void cutText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("contentCharacters");
        QTest::addColumn<int>("previewCharacters");
        const QString longCluster = u"a"_s + QString(70000, QChar(0x0301));
        QTest::newRow("empty") << QString() << 0 << 0;
        QTest::newRow("short") << u"hé"_s << 2 << 2;
        QTest::newRow("281 characters") << QString(281, u'x') << 281 << 280;
        QTest::newRow("a cluster longer than a piece") << QString(longCluster + u"b"_s) << 2 << 2;
        QTest::newRow("102,401 characters") << QString(102401, u'y') << 102400 << 280;
        QTest::newRow("long cluster, then many") << QString(longCluster + QString(102400, u'z')) << 102400 << 280;
    }
    void cutText()
    {
        QFETCH(QString, text);
        QFETCH(int, contentCharacters);
        QFETCH(int, previewCharacters);
        const ClipboardWire::TextCut cut = ClipboardWire::cutText(text);
        QCOMPARE(graphemes(cut.content), contentCharacters);
        QCOMPARE(graphemes(cut.preview), previewCharacters);
        QVERIFY(text.startsWith(cut.content));
        QVERIFY(text.startsWith(cut.preview));
    }

    // What the paste puts on the clipboard, and whether it posts Ctrl+V and tracks the paste.
    void paste_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QByteArray>("blob");  // none when null
        QTest::addColumn<int>("blobStatus");   // an injected status for the fetch; 0: none
        QTest::addColumn<QString>("prepare");  // "dir": a folder holds the file's name; "link": a link does
        QTest::addColumn<int>("kind");         // FakePasteboard::Kind afterwards; none: failed paste
        QTest::addColumn<QString>("fileName"); // the file written, for file entries

        const int none = int(FakePasteboard::Kind::none);
        QJsonObject text = wireEntry(u"t"_s, u"text"_s, true);
        text.insert(u"textContent"_s, u"full text"_s);
        QJsonObject previewOnly = wireEntry(u"t"_s, u"text"_s, false);
        const QJsonObject image = wireEntry(u"i"_s, u"image"_s, true);
        auto file = [](const QString &name) {
            QJsonObject o = wireEntry(u"f"_s, u"file"_s, true);
            o.insert(u"filename"_s, name);
            return o;
        };
        const QByteArray bytes("\x00\x01 bytes", 8);

        QTest::newRow("text") << text << QByteArray() << 0 << QString() << int(FakePasteboard::Kind::text) << QString();
        QTest::newRow("text from its preview")
            << previewOnly << QByteArray() << 0 << QString() << int(FakePasteboard::Kind::text) << QString();
        QTest::newRow("image") << image << bytes << 0 << QString() << int(FakePasteboard::Kind::image) << QString();
        QTest::newRow("image, failed download") << image << bytes << 500 << QString() << none << QString();
        QTest::newRow("image without a blob") << image << QByteArray() << 0 << QString() << none << QString();
        QTest::newRow("file") << file(u"report.pdf"_s) << bytes << 0 << QString() << int(FakePasteboard::Kind::file)
                              << u"report.pdf"_s;
        QTest::newRow("file, failed download")
            << file(u"report.pdf"_s) << bytes << 404 << QString() << none << QString();
        QTest::newRow("file name with a path") << file(u"../../../.bashrc"_s) << bytes << 0 << QString()
                                               << int(FakePasteboard::Kind::file) << u".bashrc"_s;
        QTest::newRow("file name absolute")
            << file(u"/etc/passwd"_s) << bytes << 0 << QString() << int(FakePasteboard::Kind::file) << u"passwd"_s;
        QTest::newRow("file name with NUL")
            << file(u"a\u0000b.txt"_s) << bytes << 0 << QString() << int(FakePasteboard::Kind::file) << u"ab.txt"_s;
        QTest::newRow("file name ..") << file(u"x/.."_s) << bytes << 0 << QString() << none << QString();
        QTest::newRow("file name .") << file(u"."_s) << bytes << 0 << QString() << none << QString();
        QTest::newRow("file name empty after /") << file(u"dir/"_s) << bytes << 0 << QString() << none << QString();
        QTest::newRow("file name only NUL") << file(u"\u0000"_s) << bytes << 0 << QString() << none << QString();
        QTest::newRow("failed write") << file(u"busy"_s) << bytes << 0 << u"dir"_s << none << QString();
        QTest::newRow("link in the way") << file(u"linked"_s) << bytes << 0 << u"link"_s
                                         << int(FakePasteboard::Kind::file) << u"linked"_s;
        QTest::newRow("neither image nor name")
            << wireEntry(u"b"_s, u"file"_s, true) << bytes << 0 << QString() << none << QString();
    }
    void paste()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(QByteArray, blob);
        QFETCH(int, blobStatus);
        QFETCH(QString, prepare);
        QFETCH(int, kind);
        QFETCH(QString, fileName);
        Rig rig;
        rig.service.seed(kToken, entry, blob.isNull() ? std::nullopt : std::optional<QByteArray>(blob));
        rig.refresh();
        QCOMPARE(rig.autoPlumet->items().size(), 1);
        if (blobStatus)
            rig.service.injectFault(Endpoint::FetchBlob, {blobStatus, false, false, 0});
        const QString folder = Paths::privateTempDir() + u"/AutoPlumet"_s;
        const QString outside = rig.env.root() + u"/outside.txt"_s;
        if (!prepare.isEmpty()) {
            QVERIFY(QDir().mkpath(folder));
            const QString path = folder + u'/' + entry.value(u"filename"_s).toString();
            if (prepare == u"dir")
                QVERIFY(QDir().mkpath(path + u"/inner"_s));
            if (prepare == u"link") {
                QFile target(outside);
                QVERIFY(target.open(QIODevice::WriteOnly));
                target.write("keep me");
                target.close();
                QVERIFY(QFile::link(outside, path));
            }
        }
        rig.pasteboard->offer(u"before"_s);
        rig.service.clearRequests();

        rig.autoPlumet->altPaste();
        rig.settle();
        if (kind == int(FakePasteboard::Kind::none)) {
            QCOMPARE(rig.pasteboard->kind(), FakePasteboard::Kind::other);
            QCOMPARE(rig.pasteboard->text(), u"before"_s);
            QVERIFY(rig.keys->chords.isEmpty());
            QVERIFY(rig.events.isEmpty());
            // An entry that cannot be pasted whatever its blob holds is not even downloaded.
            const QByteArray tag = QTest::currentDataTag();
            if (tag.startsWith("file name") || tag.startsWith("neither"))
                QCOMPARE(rig.service.requests(Endpoint::FetchBlob).size(), 0);
            return;
        }
        QCOMPARE(int(rig.pasteboard->kind()), kind);
        QCOMPARE(rig.keys->chords, (QList<QPair<quint32, char32_t>>{kCtrlV}));
        QCOMPARE(rig.eventNames(), QStringList{u"auto_plumet_pasted"_s});
        const QVariantMap props = rig.events.first().properties;
        QCOMPARE(props.value(u"content_type"_s).toString(), entry.value(u"contentType"_s).toString());
        QCOMPARE(props.value(u"source"_s).toString(), u"hotkey"_s);
        QVERIFY(props.value(u"item_age_ms"_s).toLongLong() > 0);
        if (kind == int(FakePasteboard::Kind::text)) {
            QCOMPARE(rig.pasteboard->text(), entry.contains(u"textContent"_s) ? u"full text"_s : u"p-t"_s);
            QCOMPARE(rig.service.requests(Endpoint::FetchBlob).size(), 0);
        }
        if (kind == int(FakePasteboard::Kind::image))
            QCOMPARE(rig.pasteboard->data(u"image/png"_s), blob);
        if (kind == int(FakePasteboard::Kind::file)) {
            QCOMPARE(rig.pasteboard->file(), folder + u'/' + fileName);
            QFileInfo info(rig.pasteboard->file());
            QVERIFY(!info.isSymLink());
            QFile written(info.filePath());
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(written.readAll(), blob);
            const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                | QFile::WriteOther | QFile::ExeOther;
            QCOMPARE(QFileInfo(folder).permissions() & others, QFile::Permissions());
            if (prepare == u"link") {
                QFile target(outside);
                QVERIFY(target.open(QIODevice::ReadOnly));
                QCOMPARE(target.readAll(), QByteArray("keep me"));
            }
        }
    }

    // Pasting from the list while untrusted: on the clipboard and tracked, but no Ctrl+V; an
    // entry from the future has age 0; a local copy never posts a key.
    void pasteFromListAndLocalCopy()
    {
        Rig rig;
        QJsonObject future = wireEntry(u"t"_s, u"text"_s, false, QDateTime::currentMSecsSinceEpoch() + 3600000);
        rig.service.seed(kToken, future);
        rig.refresh();
        const ClipboardItem item = rig.autoPlumet->items().first();
        rig.trusted = false;
        rig.accessibility->recheck();
        rig.autoPlumet->pasteItem(item, u"tap"_s);
        QTRY_COMPARE(rig.eventNames(), QStringList{u"auto_plumet_pasted"_s});
        QCOMPARE(rig.events.first().properties.value(u"item_age_ms"_s).toLongLong(), 0);
        QCOMPARE(rig.events.first().properties.value(u"source"_s).toString(), u"tap"_s);
        QVERIFY(rig.keys->chords.isEmpty());
        rig.trusted = true;
        rig.accessibility->recheck();
        rig.events.clear();
        rig.autoPlumet->copyItemToLocalClipboard(item);
        QTRY_COMPARE(rig.eventNames(), QStringList{u"auto_plumet_item_selected"_s});
        QCOMPARE(rig.events.first().properties, (QVariantMap{{u"content_type"_s, u"text"_s}}));
        QVERIFY(rig.keys->chords.isEmpty());
    }

    // Shortcuts pressed without trust wait for the grant; the last one pressed runs once then.
    void pendingActionRunsOnGrant()
    {
        Rig rig;
        rig.service.seed(kToken, wireEntry(u"t"_s, u"text"_s, false));
        rig.refresh();
        rig.trusted = false;
        rig.accessibility->recheck();
        rig.keys->onChord = [&](quint32, char32_t) { rig.pasteboard->offer(u"copied"_s); };
        rig.autoPlumet->altCopy();
        rig.autoPlumet->altPaste();
        QTest::qWait(50);
        QVERIFY(rig.keys->chords.isEmpty());
        QVERIFY(rig.events.isEmpty());

        rig.trusted = true;
        rig.accessibility->recheck();
        QTRY_COMPARE(rig.eventNames(), (QStringList{u"auto_plumet_permission_granted"_s, u"auto_plumet_pasted"_s}));
        QCOMPARE(rig.keys->chords, (QList<QPair<quint32, char32_t>>{kCtrlV}));
        rig.trusted = false;
        rig.accessibility->recheck();
        rig.trusted = true;
        rig.accessibility->recheck(); // a second grant has nothing waiting
        QTest::qWait(50);
        QCOMPARE(rig.keys->chords.size(), 1);
        QCOMPARE(rig.eventNames().count(u"auto_plumet_pasted"_s), 1);

        // With an empty history the paste shortcut does nothing.
        rig.session.signOut();
        rig.events.clear();
        rig.autoPlumet->altPaste();
        QTest::qWait(50);
        QVERIFY(rig.events.isEmpty());
        QCOMPARE(rig.keys->chords.size(), 1);
    }

    void enabledAndShortcuts()
    {
        Rig rig;
        QVERIFY(!rig.autoPlumet->enabled());
        QVERIFY(!rig.autoPlumet->hotkeys().isActive());
        rig.autoPlumet->setEnabled(false);
        QVERIFY(Preferences::shared().contains(AutoPlumetService::enabledPreferenceKey));
        QVERIFY(rig.events.isEmpty());
        QSignalSpy changed(rig.autoPlumet.get(), &AutoPlumetService::enabledChanged);
        rig.autoPlumet->setEnabled(true);
        QCOMPARE(changed.size(), 1);
        QVERIFY(rig.autoPlumet->hotkeys().isActive());
        QCOMPARE(rig.backend->grabs().size(), 3);
        QCOMPARE(rig.eventNames(), QStringList{u"auto_plumet_enabled"_s});
        QCOMPARE(rig.events.first().properties, (QVariantMap{{u"enabled"_s, true}}));
        QVERIFY(Preferences::shared().boolValue(AutoPlumetService::enabledPreferenceKey));
        const int grabs = rig.backend->grabCount();
        rig.autoPlumet->setEnabled(true);
        QCOMPARE(rig.backend->grabCount(), grabs);
        QCOMPARE(rig.events.size(), 1);

        // The shortcuts drive the actions; each press of the panel shortcut asks for the panel's
        // toggle (its owner decides between showing and closing).
        QSignalSpy toggles(rig.autoPlumet.get(), &AutoPlumetService::panelToggleRequested);
        const auto chordOf = [](HotkeyAction a) { return *HotkeyKeys::x11Chord(defaultHotkey(a)); };
        QVERIFY(rig.backend->press(chordOf(HotkeyAction::openPanel)));
        QTRY_COMPARE(toggles.size(), 1);
        QVERIFY(rig.backend->press(chordOf(HotkeyAction::openPanel)));
        QTRY_COMPARE(toggles.size(), 2);
        QVERIFY(rig.backend->press(chordOf(HotkeyAction::altCopy)));
        QTRY_COMPARE(rig.keys->chords, (QList<QPair<quint32, char32_t>>{kCtrlC}));

        rig.autoPlumet->setEnabled(false);
        QVERIFY(rig.backend->grabs().isEmpty());
        QCOMPARE(rig.events.last().properties, (QVariantMap{{u"enabled"_s, false}}));

        // A new service starts from the stored value without tracking it.
        rig.autoPlumet->setEnabled(true);
        rig.events.clear();
        AutoPlumetFakes fakes;
        AutoPlumetService second(fakes.fakeParts(&rig.session, kDevice, u"desk"_s));
        QVERIFY(second.enabled());
        QCOMPARE(fakes.backend->grabs().size(), 3);
        QVERIFY(rig.events.isEmpty());
    }
    // A program that keeps the clipboard serves a new selection without any report: what arrives
    // within the wait and differs from what it held before the keys is captured, once; the same
    // text again is nothing new. Its content is read once before the copy goes out, and then, a
    // transfer from its owner, a few times in the wait, not at every look at the count.
    void captureFromAnOwnerThatKeepsTheClipboard_data()
    {
        QTest::addColumn<QString>("copied");
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<int>("uploads");
        QTest::newRow("new text at once") << u"new text"_s << 0 << 1;
        QTest::newRow("new text later in the wait") << u"new text"_s << 120 << 1;
        QTest::newRow("the same text") << u"old text"_s << 0 << 0;
    }
    void captureFromAnOwnerThatKeepsTheClipboard()
    {
        QFETCH(QString, copied);
        QFETCH(int, afterMs);
        QFETCH(int, uploads);
        Rig rig({.captureTimeoutMs = 300});
        // The owner's first copy takes the clipboard, and is captured.
        rig.keys->onChord = [&](quint32, char32_t) { rig.pasteboard->offer(u"old text"_s); };
        rig.autoPlumet->altCopy();
        QTRY_COMPARE(rig.service.requests(Endpoint::AddText).size(), 1);
        rig.settle();

        int readsAtChord = -1;
        rig.keys->onChord = [&](quint32, char32_t) {
            readsAtChord = rig.pasteboard->reads();
            QTimer::singleShot(afterMs, rig.autoPlumet.get(), [&] { rig.pasteboard->changeTextKeepingOwner(copied); });
        };
        const int readsBefore = rig.pasteboard->reads();
        rig.autoPlumet->altCopy();
        QTRY_COMPARE(readsAtChord, readsBefore + 1);
        if (uploads > 0)
            QTRY_COMPARE(rig.service.requests(Endpoint::AddText).size(), 1 + uploads);
        QTest::qWait(400); // the wait is over
        rig.settle();
        QCOMPARE(rig.service.requests(Endpoint::AddText).size(), 1 + uploads);
        QCOMPARE(rig.autoPlumet->items().size(), 1 + uploads);
        QCOMPARE(rig.autoPlumet->items().first().textContent, copied);
        const int reads = rig.pasteboard->reads() - readsBefore;
        QVERIFY2(reads <= 12, qPrintable(QString::number(reads)));
    }

    // What this program itself put on the clipboard (a paste from the history) and still owns is
    // not read at all: a copy that changes nothing captures nothing.
    void ownWriteIsNotReadAgain()
    {
        Rig rig({.captureTimeoutMs = 200});
        rig.service.seed(kToken, wireEntry(u"t"_s, u"text"_s, false));
        rig.refresh();
        rig.autoPlumet->altPaste();
        QTRY_COMPARE(rig.pasteboard->kind(), FakePasteboard::Kind::text);
        rig.service.clearRequests();
        const int reads = rig.pasteboard->reads();
        rig.autoPlumet->altCopy();
        QTest::qWait(300);
        rig.settle();
        QCOMPARE(rig.pasteboard->reads(), reads);
        QCOMPARE(rig.service.requests().size(), 0);
    }

    // The copy goes only to the window that had the focus when the chord was pressed: when the
    // focus moved on, nothing is typed, read or captured.
    void copyGoesOnlyWhereTheChordWasPressed_data()
    {
        QTest::addColumn<quint64>("focusAtChord");
        QTest::addColumn<bool>("copies");
        QTest::newRow("the focus stayed") << quint64(0x400001) << true;
        QTest::newRow("the focus moved") << quint64(0x600007) << false;
    }
    void copyGoesOnlyWhereTheChordWasPressed()
    {
        QFETCH(quint64, focusAtChord);
        QFETCH(bool, copies);
        Rig rig({.captureTimeoutMs = 200});
        rig.autoPlumet->setEnabled(true);
        rig.keys->onChord = [&](quint32, char32_t) { rig.pasteboard->offer(u"selection"_s); };
        QVERIFY(rig.backend->press(*HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altCopy)), focusAtChord));
        if (copies) {
            QTRY_COMPARE(rig.service.requests(Endpoint::AddText).size(), 1);
            QCOMPARE(rig.keys->chords, (QList<QPair<quint32, char32_t>>{kCtrlC}));
            return;
        }
        QTRY_COMPARE(rig.keys->refused, 1);
        QTest::qWait(300);
        rig.settle();
        QVERIFY(rig.keys->chords.isEmpty());
        QCOMPARE(rig.pasteboard->reads(), 0);
        QCOMPARE(rig.service.requests().size(), 0);
        QVERIFY(!rig.eventNames().contains(u"auto_plumet_copied"_s));
    }

    // The paste waits for an image's download: when the focus moves on meanwhile, no Ctrl+V is
    // typed into the window that has the focus now, and the clipboard keeps what the user had.
    void pasteGoesOnlyWhereTheChordWasPressed_data()
    {
        QTest::addColumn<bool>("focusMoves");
        QTest::newRow("the focus stayed") << false;
        QTest::newRow("the focus moved during the download") << true;
    }
    void pasteGoesOnlyWhereTheChordWasPressed()
    {
        QFETCH(bool, focusMoves);
        DiagnosticLogger::shared().resetForTesting();
        Rig rig;
        rig.autoPlumet->setEnabled(true);
        rig.service.seed(kToken, wireEntry(u"i"_s, u"image"_s, true), QByteArray("PNG bytes"));
        rig.refresh();
        rig.service.injectFault(Endpoint::FetchBlob, {0, false, false, 200});
        rig.pasteboard->offer(u"the user's clipboard"_s, {}, FakePasteboard::otherProgramWindow);
        QVERIFY(rig.backend->press(*HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altPaste))));
        QTRY_COMPARE(rig.service.requests(Endpoint::FetchBlob).size(), 1);
        if (focusMoves)
            rig.keys->focus = 0x600007;
        if (focusMoves)
            QTRY_VERIFY(logged(u"Paste not sent"_s));
        else
            QTRY_COMPARE(rig.pasteboard->kind(), FakePasteboard::Kind::image);
        rig.settle();
        if (focusMoves) {
            QCOMPARE(rig.pasteboard->kind(), FakePasteboard::Kind::other);
            QCOMPARE(rig.pasteboard->text(), u"the user's clipboard"_s);
        }
        QCOMPARE(rig.keys->chords.size(), focusMoves ? 0 : 1);
        QCOMPARE(rig.eventNames().contains(u"auto_plumet_pasted"_s), !focusMoves);
    }

    // An owner that does not hand its content over within the read's limit: nothing is uploaded,
    // and the log says why.
    void readThatRunsOutCapturesNothing()
    {
        DiagnosticLogger::shared().resetForTesting();
        RigTimings timings;
        timings.readLimitMs = 50;
        Rig rig(timings);
        rig.keys->onChord = [&](quint32, char32_t) {
            rig.pasteboard->offer(u"never handed over"_s);
            rig.pasteboard->hang(true);
        };
        rig.autoPlumet->altCopy();
        QTRY_VERIFY(logged(u"did not hand its content over within 50 ms"_s));
        rig.settle();
        QCOMPARE(rig.service.requests().size(), 0);
        QVERIFY(!rig.eventNames().contains(u"auto_plumet_copied"_s));
        QCOMPARE(rig.pasteboard->reads(), 1);
    }

    // A capture whose upload never reached the service is not remembered as captured: the same
    // selection is uploaded at the next capture, whether its owner takes the clipboard again or,
    // keeping it, serves exactly what it held before the keys.
    void failedUploadIsCapturedAgain_data()
    {
        QTest::addColumn<StandInClipboardService::Fault>("fault");
        QTest::addColumn<bool>("takesAgain");
        const StandInClipboardService::Fault dropped{0, false, true, 0};
        const StandInClipboardService::Fault refused{503, false, false, 0};
        QTest::newRow("connection dropped, the clipboard taken again") << dropped << true;
        QTest::newRow("server error, the clipboard taken again") << refused << true;
        QTest::newRow("connection dropped, the clipboard kept") << dropped << false;
        QTest::newRow("server error, the clipboard kept") << refused << false;
    }
    void failedUploadIsCapturedAgain()
    {
        QFETCH(StandInClipboardService::Fault, fault);
        QFETCH(bool, takesAgain);
        Rig rig({.captureTimeoutMs = 200});
        rig.service.injectFault(Endpoint::AddText, fault);
        rig.keys->onChord = [&](quint32, char32_t) { rig.pasteboard->offer(u"a Tk selection"_s); };
        rig.autoPlumet->altCopy();
        QTRY_COMPARE(rig.service.requests(Endpoint::AddText).size(), 1);
        rig.settle();
        QVERIFY(rig.autoPlumet->items().isEmpty());

        // The same selection copied again.
        rig.keys->onChord = [&](quint32, char32_t) {
            if (takesAgain)
                rig.pasteboard->setAgain(u"a Tk selection"_s);
        };
        rig.autoPlumet->altCopy();
        QTRY_COMPARE(rig.autoPlumet->items().size(), 1);
        QCOMPARE(rig.service.history(kToken).size(), 1);
        QCOMPARE(rig.autoPlumet->items().first().textContent, u"a Tk selection"_s);
        QCOMPARE(rig.service.violations(), QStringList());

        // Stored now: the same content served again is nothing new.
        rig.keys->onChord = [](quint32, char32_t) {};
        rig.autoPlumet->altCopy();
        QTest::qWait(300); // the wait is over
        rig.settle();
        QCOMPARE(rig.service.requests(Endpoint::AddText).size(), 2);
    }

    // The chord in the program that already holds the clipboard (a password manager that copied a
    // password long before; an editor after an earlier copy), with nothing selected there: what
    // it held is not the copy's and is not uploaded. What it holds after the keys counts only when
    // it differs from what it held just before them, read before the keys are sent, or when the
    // program set the clipboard again after them. A program that cannot hand its clipboard over
    // before the keys is sent them all the same; only a new setting of the clipboard counts then.
    void chordProgramsOlderClipboardIsNotCaptured_data()
    {
        QTest::addColumn<QString>("atChord");
        QTest::addColumn<bool>("hungBefore");
        QTest::addColumn<QStringList>("uploads");
        QTest::newRow("nothing selected") << QString() << false << QStringList();
        QTest::newRow("a new selection, the clipboard kept")
            << u"keep new"_s << false << QStringList{u"a new selection"_s};
        QTest::newRow("a new selection late in the wait, the clipboard kept")
            << u"keep new late"_s << false << QStringList{u"a new selection"_s};
        QTest::newRow("the same text, the clipboard set again")
            << u"set same"_s << false << QStringList{u"password from long ago"_s};
        QTest::newRow("a new selection taking the clipboard")
            << u"take new"_s << false << QStringList{u"a new selection"_s};
        QTest::newRow("no answer before the keys, nothing selected") << QString() << true << QStringList();
        QTest::newRow("no answer before the keys, a new selection, the clipboard kept")
            << u"keep new"_s << true << QStringList();
        QTest::newRow("no answer before the keys, a new selection taking the clipboard")
            << u"set new"_s << true << QStringList{u"a new selection"_s};
    }
    void chordProgramsOlderClipboardIsNotCaptured()
    {
        QFETCH(QString, atChord);
        QFETCH(bool, hungBefore);
        QFETCH(QStringList, uploads);
        DiagnosticLogger::shared().resetForTesting();
        Rig rig({.captureTimeoutMs = 300, .readLimitMs = 100});
        rig.pasteboard->offer(u"password from long ago"_s);
        rig.pasteboard->hang(hungBefore);
        int readsAtChord = -1;
        Pasteboard::ReadLimits readBeforeTheKeys;
        rig.keys->onChord = [&](quint32, char32_t) {
            readsAtChord = rig.pasteboard->reads();
            readBeforeTheKeys = rig.pasteboard->lastLimits();
            rig.pasteboard->hang(false);
            if (atChord == u"keep new")
                rig.pasteboard->changeTextKeepingOwner(u"a new selection"_s);
            else if (atChord == u"keep new late")
                QTimer::singleShot(150, rig.autoPlumet.get(),
                                   [&] { rig.pasteboard->changeTextKeepingOwner(u"a new selection"_s); });
            else if (atChord == u"set same")
                rig.pasteboard->setAgain(u"password from long ago"_s);
            else if (atChord == u"set new")
                rig.pasteboard->setAgain(u"a new selection"_s);
            else if (atChord == u"take new")
                rig.pasteboard->offer(u"a new selection"_s, {}, FakePasteboard::focusedProgramWindow + 1);
        };
        rig.autoPlumet->altCopy();
        QTRY_COMPARE(readsAtChord, 1);
        // The read the keys wait for has its limit in all, and stops past what a capture keeps.
        QCOMPARE(readBeforeTheKeys.total, std::chrono::milliseconds(100));
        QCOMPARE(readBeforeTheKeys.maxImageBytes, ClipboardWire::maxImageBytes);
        QVERIFY(readBeforeTheKeys.enough);
        QTest::qWait(400); // the wait is over
        rig.settle();
        QStringList uploaded;
        for (const auto &request : rig.service.requests(Endpoint::AddText))
            uploaded.append(QJsonDocument::fromJson(request.body).object().value(u"textContent"_s).toString());
        QCOMPARE(uploaded, uploads);
        if (uploads.isEmpty()) {
            QVERIFY(!rig.eventNames().contains(u"auto_plumet_copied"_s));
            // The give-up is logged, never what the clipboard holds.
            QVERIFY(logged(u"Capture gave up"_s));
            QVERIFY(!logged(u"password"_s));
        }
    }

    // Only the chord program's own setting of the clipboard is its copy: another program that
    // copies during the wait is not uploaded; a clipboard manager that takes the copy over at once
    // does not hide it.
    void anotherProgramsCopyDuringTheWaitIsNotCaptured_data()
    {
        QTest::addColumn<QStringList>("owners"); // "focused" or "other", each setting the clipboard in turn
        QTest::addColumn<int>("apartMs");
        QTest::addColumn<QStringList>("uploads");
        QTest::newRow("another program copies") << QStringList{u"other"_s} << 30 << QStringList();
        QTest::newRow("a clipboard manager takes the copy over")
            << QStringList{u"focused"_s, u"other"_s} << 0 << QStringList{u"set by focused"_s};
        QTest::newRow("another program, then the chord's program")
            << QStringList{u"other"_s, u"focused"_s} << 40 << QStringList{u"set by focused"_s};
    }
    void anotherProgramsCopyDuringTheWaitIsNotCaptured()
    {
        QFETCH(QStringList, owners);
        QFETCH(int, apartMs);
        QFETCH(QStringList, uploads);
        Rig rig({.captureTimeoutMs = 300});
        const auto set = [&](const QString &owner) {
            // A manager serves what it took over.
            const QString text = owner == u"focused" || rig.pasteboard->text().isEmpty() ? u"set by "_s + owner
                                                                                         : rig.pasteboard->text();
            rig.pasteboard->offer(text, {},
                                  owner == u"focused" ? FakePasteboard::focusedProgramWindow
                                                      : FakePasteboard::otherProgramWindow);
        };
        rig.keys->onChord = [&](quint32, char32_t) {
            for (qsizetype i = 0; i < owners.size(); ++i) {
                if (apartMs == 0)
                    set(owners.at(i));
                else
                    QTimer::singleShot(int(apartMs * (i + 1)), rig.autoPlumet.get(), [&, i] { set(owners.at(i)); });
            }
        };
        rig.autoPlumet->altCopy();
        QTest::qWait(400); // the wait is over
        rig.settle();
        QStringList uploaded;
        for (const auto &request : rig.service.requests(Endpoint::AddText))
            uploaded.append(QJsonDocument::fromJson(request.body).object().value(u"textContent"_s).toString());
        QCOMPARE(uploaded, uploads);
    }

    // The chord uploads only what its own copy put on the clipboard: another program's older
    // clipboard (a password copied earlier) is neither read nor uploaded, even when that program
    // changes what it serves meanwhile; a copy that takes the clipboard is captured.
    void olderClipboardOfAnotherProgramIsNotCaptured_data()
    {
        QTest::addColumn<QString>("atChord"); // what the focused program does at the Ctrl+C
        QTest::addColumn<QStringList>("uploads");
        QTest::newRow("nothing copied") << QString() << QStringList();
        QTest::newRow("the other program serves new text, keeping the clipboard") << u"other keeps"_s << QStringList();
        QTest::newRow("the copy takes the clipboard") << u"copy"_s << QStringList{u"just copied"_s};
    }
    void olderClipboardOfAnotherProgramIsNotCaptured()
    {
        QFETCH(QString, atChord);
        QFETCH(QStringList, uploads);
        Rig rig({.captureTimeoutMs = 300});
        rig.pasteboard->offer(u"password from the manager"_s, {}, FakePasteboard::otherProgramWindow);
        rig.keys->onChord = [&](quint32, char32_t) {
            if (atChord == u"copy")
                rig.pasteboard->offer(u"just copied"_s);
            else if (atChord == u"other keeps")
                QTimer::singleShot(30, rig.autoPlumet.get(),
                                   [&] { rig.pasteboard->changeTextKeepingOwner(u"another password"_s); });
        };
        rig.autoPlumet->altCopy();
        QTest::qWait(400); // the wait is over
        rig.settle();
        QStringList uploaded;
        for (const auto &request : rig.service.requests(Endpoint::AddText))
            uploaded.append(QJsonDocument::fromJson(request.body).object().value(u"textContent"_s).toString());
        QCOMPARE(uploaded, uploads);
        if (uploads.isEmpty()) {
            QCOMPARE(rig.pasteboard->reads(), 0);
            QVERIFY(!rig.eventNames().contains(u"auto_plumet_copied"_s));
        }
    }

    // A deleted entry, or a cleared history, is forgotten: the same selection copied again by a
    // program that keeps the clipboard is captured again.
    void removedEntryIsCapturedAgain_data()
    {
        QTest::addColumn<bool>("clear");
        QTest::newRow("entry deleted") << false;
        QTest::newRow("history cleared") << true;
    }
    void removedEntryIsCapturedAgain()
    {
        QFETCH(bool, clear);
        Rig rig({.captureTimeoutMs = 200});
        rig.keys->onChord = [&](quint32, char32_t) { rig.pasteboard->offer(u"a Tk selection"_s); };
        rig.autoPlumet->altCopy();
        QTRY_COMPARE(rig.autoPlumet->items().size(), 1);
        if (clear)
            rig.autoPlumet->clearHistory();
        else
            rig.autoPlumet->deleteItem(rig.autoPlumet->items().first());
        QVERIFY(rig.autoPlumet->items().isEmpty());
        QTRY_VERIFY(rig.service.history(kToken).isEmpty());

        rig.keys->onChord = [&](quint32, char32_t) { rig.pasteboard->setAgain(u"a Tk selection"_s); };
        rig.autoPlumet->altCopy();
        QTRY_COMPARE(rig.autoPlumet->items().size(), 1);
        QCOMPARE(rig.autoPlumet->items().first().textContent, u"a Tk selection"_s);
        QCOMPARE(rig.service.requests(Endpoint::AddText).size(), 2);
    }

    // In a terminal the chord types nothing (Ctrl+C would interrupt its command): it takes the
    // terminal's selection, the primary selection while the terminal's program owns it (through
    // any of its connections), once.
    void terminalSelectionIsCapturedWithoutAKey_data()
    {
        QTest::addColumn<int>("program");
        QTest::addColumn<quint64>("selectionOwner"); // 0: nothing selected anywhere
        QTest::addColumn<QStringList>("uploads");
        const int terminal = int(KeySynth::Program::terminal);
        const int xterm = int(KeySynth::Program::terminalPastingPrimary);
        const QStringList selected{u"make: *** [all] Error 2"_s};
        QTest::newRow("the terminal's selection") << terminal << FakePasteboard::focusedProgramWindow << selected;
        QTest::newRow("the selection of an xterm") << xterm << FakePasteboard::focusedProgramWindow << selected;
        // Alacritty owns its selection through a second connection of its own.
        QTest::newRow("the selection through the terminal's second connection")
            << terminal << kSecondConnection << selected;
        QTest::newRow("a selection in another program")
            << terminal << FakePasteboard::otherProgramWindow << QStringList();
        QTest::newRow("nothing selected") << xterm << quint64(0) << QStringList();
    }
    void terminalSelectionIsCapturedWithoutAKey()
    {
        QFETCH(int, program);
        QFETCH(quint64, selectionOwner);
        QFETCH(QStringList, uploads);
        Rig rig({.captureTimeoutMs = 200});
        rig.autoPlumet->setEnabled(true);
        rig.keys->programs.insert(rig.keys->focus, KeySynth::Program(program));
        rig.keys->processes.insert(kSecondConnection, qint64(rig.keys->focus >> 21));
        rig.pasteboard->offer(u"the clipboard"_s, {}, FakePasteboard::otherProgramWindow);
        if (selectionOwner)
            rig.pasteboard->select(u"make: *** [all] Error 2"_s, selectionOwner);
        QVERIFY(rig.backend->press(*HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altCopy)), rig.keys->focus));
        QTest::qWait(300);
        rig.settle();
        // The same selection again is nothing new.
        QVERIFY(rig.backend->press(*HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altCopy)), rig.keys->focus));
        QTest::qWait(300);
        rig.settle();
        QVERIFY(rig.keys->chords.isEmpty());
        QStringList uploaded;
        for (const auto &request : rig.service.requests(Endpoint::AddText))
            uploaded.append(QJsonDocument::fromJson(request.body).object().value(u"textContent"_s).toString());
        QCOMPARE(uploaded, uploads);
        QCOMPARE(rig.pasteboard->kind(), FakePasteboard::Kind::other);
    }

    // A terminal keeps owning its selection after a click has cleared the highlight: after a click
    // into it (any of its windows), the selection it held is not captured, whether or not a chord
    // read that terminal before. A selection made after the click, taken anew, is captured, also of
    // the same text; so is other text than a read found before the click, taken anew or not.
    void terminalSelectionClearedByAClickIsNotCaptured_data()
    {
        QTest::addColumn<bool>("readBefore");   // the word captured there before the click
        QTest::addColumn<quint64>("clickedIn"); // 0: no click
        QTest::addColumn<QString>("selectedThen");
        QTest::addColumn<bool>("takenAnew"); // that selection takes the primary selection again
        QTest::addColumn<QStringList>("uploads");
        const QString word = u"capturedword"_s;
        const quint64 terminal = FakePasteboard::focusedProgramWindow;
        const quint64 other = FakePasteboard::otherProgramWindow;
        for (const bool read : {true, false}) {
            const QString was = read ? u"read before: "_s : u"never read: "_s;
            const QStringList first = read ? QStringList{word} : QStringList();
            QTest::addRow("%s", qPrintable(was + u"no click"_s))
                << read << quint64(0) << QString() << false << first + QStringList{word};
            QTest::addRow("%s", qPrintable(was + u"a click into the terminal"_s))
                << read << terminal << QString() << false << first;
            QTest::addRow("%s", qPrintable(was + u"a click into the terminal's other window"_s))
                << read << terminal + 7 << QString() << false << first;
            QTest::addRow("%s", qPrintable(was + u"a click into another program"_s))
                << read << other << QString() << false << first + QStringList{word};
            QTest::addRow("%s", qPrintable(was + u"a click, then the same text selected again"_s))
                << read << terminal << word << true << first + QStringList{word};
            QTest::addRow("%s", qPrintable(was + u"a click, then another text selected"_s))
                << read << terminal << u"another word"_s << true << first + QStringList{u"another word"_s};
        }
        QTest::newRow("read before: a click, then another text served without a new take")
            << true << terminal << u"another word"_s << false << QStringList{word, u"another word"_s};
    }
    void terminalSelectionClearedByAClickIsNotCaptured()
    {
        QFETCH(bool, readBefore);
        QFETCH(quint64, clickedIn);
        QFETCH(QString, selectedThen);
        QFETCH(bool, takenAnew);
        QFETCH(QStringList, uploads);
        Rig rig({.captureTimeoutMs = 200});
        rig.autoPlumet->setEnabled(true);
        const quint64 terminal = rig.keys->focus;
        // Each of the terminal's windows is told by its class.
        for (const quint64 window :
             {terminal, FakePasteboard::focusedProgramWindow, FakePasteboard::focusedProgramWindow + 7})
            rig.keys->programs.insert(window, KeySynth::Program::terminalPastingPrimary);
        const auto chord = [&] {
            return rig.backend->press(*HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altCopy)), rig.keys->focus);
        };
        // The terminal takes the primary selection with it; the pointer monitor counts the take.
        const auto select = [&](const QString &text, bool takes) {
            if (takes) {
                rig.pasteboard->select(text);
                rig.pointer->takePrimary();
            } else {
                rig.pasteboard->changePrimaryTextKeepingOwner(text);
            }
        };
        select(u"capturedword"_s, true);
        if (readBefore) {
            QVERIFY(chord());
            QTRY_COMPARE(rig.service.requests(Endpoint::AddText).size(), 1);
            rig.settle();
        }

        // Something else is captured from an editor.
        rig.keys->focus = FakePasteboard::otherProgramWindow;
        rig.keys->onChord = [&](quint32, char32_t) {
            rig.pasteboard->offer(u"from the editor"_s, {}, FakePasteboard::otherProgramWindow);
        };
        QVERIFY(chord());
        QTRY_COMPARE(rig.service.requests(Endpoint::AddText).size(), readBefore ? 2 : 1);
        rig.settle();

        rig.keys->focus = terminal;
        if (clickedIn) {
            rig.keys->pointer = clickedIn;
            rig.pointer->press();
        }
        if (!selectedThen.isEmpty())
            select(selectedThen, takenAnew);
        QVERIFY(chord());
        // The editor's capture and the terminal's.
        QTRY_COMPARE(rig.service.requests(Endpoint::AddText).size(), uploads.size() + 1);
        QTest::qWait(300);
        rig.settle();
        QStringList uploaded;
        for (const auto &request : rig.service.requests(Endpoint::AddText)) {
            const QString text = QJsonDocument::fromJson(request.body).object().value(u"textContent"_s).toString();
            if (text != u"from the editor")
                uploaded.append(text);
        }
        QCOMPARE(uploaded, uploads);
    }

    // Terminal emulators are told by their window's class, either of its two names, in any case.
    void terminalsAreToldByTheirWindowClass_data()
    {
        QTest::addColumn<QString>("instance");
        QTest::addColumn<QString>("className");
        QTest::addColumn<int>("program");
        const int other = int(KeySynth::Program::other);
        const int terminal = int(KeySynth::Program::terminal);
        const int primary = int(KeySynth::Program::terminalPastingPrimary);
        QTest::newRow("xterm") << u"xterm"_s << u"XTerm"_s << primary;
        QTest::newRow("urxvt") << u"urxvt"_s << u"URxvt"_s << primary;
        QTest::newRow("st") << u"st-256color"_s << u"st-256color"_s << primary;
        QTest::newRow("gnome-terminal") << u"gnome-terminal-server"_s << u"Gnome-terminal"_s << terminal;
        QTest::newRow("konsole") << u"konsole"_s << u"konsole"_s << terminal;
        QTest::newRow("wezterm") << u"org.wezfurlong.wezterm"_s << u"org.wezfurlong.wezterm"_s << terminal;
        QTest::newRow("kitty") << u"kitty"_s << u"kitty"_s << terminal;
        QTest::newRow("tilix by its class") << u"some-instance"_s << u"Tilix"_s << terminal;
        QTest::newRow("pterm") << u"pterm"_s << u"Pterm"_s << primary;
        QTest::newRow("PuTTY") << u"putty"_s << u"Putty"_s << primary;
        QTest::newRow("Eterm") << u"Eterm"_s << u"Eterm"_s << primary;
        QTest::newRow("mlterm") << u"mlterm"_s << u"mlterm"_s << primary;
        QTest::newRow("Alacritty") << u"Alacritty"_s << u"Alacritty"_s << terminal;
        QTest::newRow("lxterminal") << u"lxterminal"_s << u"Lxterminal"_s << terminal;
        QTest::newRow("qterminal") << u"qterminal"_s << u"qterminal"_s << terminal;
        QTest::newRow("sakura") << u"sakura"_s << u"Sakura"_s << terminal;
        QTest::newRow("terminology") << u"terminology"_s << u"terminology"_s << terminal;
        QTest::newRow("cool-retro-term") << u"cool-retro-term"_s << u"cool-retro-term"_s << terminal;
        QTest::newRow("tilda") << u"tilda"_s << u"Tilda"_s << terminal;
        QTest::newRow("guake") << u"guake"_s << u"Guake"_s << terminal;
        QTest::newRow("mate-terminal") << u"mate-terminal"_s << u"Mate-terminal"_s << terminal;
        QTest::newRow("deepin-terminal") << u"deepin-terminal"_s << u"deepin-terminal"_s << terminal;
        QTest::newRow("zutty") << u"zutty"_s << u"Zutty"_s << terminal;
        QTest::newRow("termit") << u"termit"_s << u"Termit"_s << terminal;
        QTest::newRow("an editor") << u"gedit"_s << u"Gedit"_s << other;
        QTest::newRow("a name that contains a terminal's") << u"stylus"_s << u"Xterminal-notes"_s << other;
        QTest::newRow("no class") << QString() << QString() << other;
    }
    void terminalsAreToldByTheirWindowClass()
    {
        QFETCH(QString, instance);
        QFETCH(QString, className);
        QFETCH(int, program);
        QCOMPARE(int(KeySynth::programOfClass(instance, className)), program);
    }

    // The paste chord pastes into a terminal with its own paste key, never Ctrl+V: Ctrl+Shift+V,
    // or Shift+Insert with the entry on the primary selection, which that key pastes.
    void terminalPastesWithItsOwnKey_data()
    {
        QTest::addColumn<int>("program");
        QTest::addColumn<quint32>("modifiers");
        QTest::addColumn<uint>("key");
        QTest::addColumn<QString>("primary");
        QTest::newRow("other program") << int(KeySynth::Program::other) << quint32(ControlMask) << uint(U'v')
                                       << u"selected before"_s;
        QTest::newRow("terminal") << int(KeySynth::Program::terminal) << quint32(ControlMask | ShiftMask) << uint(U'v')
                                  << u"selected before"_s;
        QTest::newRow("xterm") << int(KeySynth::Program::terminalPastingPrimary) << quint32(ShiftMask)
                               << uint(KeySynth::insertKey) << u"full text"_s;
    }
    void terminalPastesWithItsOwnKey()
    {
        QFETCH(int, program);
        QFETCH(quint32, modifiers);
        QFETCH(uint, key);
        QFETCH(QString, primary);
        Rig rig;
        rig.autoPlumet->setEnabled(true);
        QJsonObject text = wireEntry(u"t"_s, u"text"_s, false);
        text.insert(u"textContent"_s, u"full text"_s);
        rig.service.seed(kToken, text);
        rig.refresh();
        rig.keys->programs.insert(rig.keys->focus, KeySynth::Program(program));
        rig.pasteboard->select(u"selected before"_s);
        QVERIFY(rig.backend->press(*HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altPaste)), rig.keys->focus));
        QTRY_COMPARE(rig.keys->chords.size(), 1);
        QCOMPARE(rig.keys->chords.first(), (QPair<quint32, char32_t>{modifiers, char32_t(key)}));
        QCOMPARE(rig.pasteboard->text(), u"full text"_s);
        QCOMPARE(rig.pasteboard->primaryText(), primary);
    }
};

QTEST_MAIN(TestAutoPlumetCapture)
#include "tst_autoplumetcapture.moc"
