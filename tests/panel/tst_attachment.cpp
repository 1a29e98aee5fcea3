/*
 * Exercises the note attachment section end to end against fakes. A Fixture wires a
 * PlumetAttachmentSection to a real PlumetStore, a fake clock, fake desktop services, a recording
 * activation, and scripted chooser and download coroutines. The tests attach files by drop or by
 * chooser, open and reveal local files, download a missing file once and then open it, save copies
 * without losing the destination on failure, and remove attachments. After each step they check
 * the store, the section's visible state and its error line. Choosers and downloads are QCoro
 * tasks, so tests drive them with waitFor or park a download on a Gate until it emits opened. The
 * last tests use real desktop pieces: native file dialogs that do not block the caller, and
 * DesktopServices routing through a URL handler or a session-bus file manager.
 */
#include <QTimeZone>

#include "notes/PlumetStore.h"
#include "panel/editor/FileDropReceiver.h"
#include "panel/editor/PlumetAttachmentSection.h"
#include "panel/editor/PlumetEditorView.h"
#include "platform/AppActivation.h"
#include "platform/DesktopServices.h"
#include "support/FakeClock.h"
#include "support/FakeDesktopServices.h"
#include "support/Gate.h"
#include "support/RecordingActivation.h"
#include "support/TestEnvironment.h"
#include "support/WidgetChecks.h"

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorosignal.h>

#include <memory>
#include <stdexcept>

namespace {

// Creates any missing parent folders, then writes data. Returns the path on success, or an empty
// string if opening fails or fewer bytes were written than given.
QString writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        return {};
    return path;
}

// Returns a marker instead of empty bytes when the file can't be opened, so a missing file shows
// up plainly in a failed QCOMPARE.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Builds one attachment section over a fresh store holding a single note. Member order matters:
// scopedClock is built from clock before store and note exist. Members are destroyed in reverse,
// so section goes before the store it was given.
struct Fixture
{
    TestEnvironment env;
    FakeClock clock;
    ScopedClock scopedClock{&clock};
    FakeDesktopServices desktop;
    RecordingActivation activation;
    QTemporaryDir outside; // the user's own folders
    PlumetStore store;
    Plumet note;
    std::unique_ptr<PlumetAttachmentSection> section;

    // Download behaviour.
    int downloads = 0;
    // While holdDownload is set, each download waits here until the test emits Gate::opened.
    Gate gate;
    bool holdDownload = false;
    // Chooses how download ends: a stored file, std::nullopt, or a thrown exception.
    enum class Outcome { file, nothing, failure } outcome = Outcome::file;
    // Bytes stored as the downloaded file; tests compare the opened file against them.
    QByteArray served = QByteArray("from the service");

    // Chooser behaviour.
    QString chosen;
    // Path the destination chooser hands back; an empty string plays a cancelled dialog.
    QString chosenDestination;
    // The activation policy as seen at the moment each chooser runs, in call order. Tests use it
    // to prove the section switched to Regular around the dialog.
    QList<ActivationPolicy> policyWhileChoosing;
    // Every name the section suggests to the destination chooser, in call order.
    QStringList suggestedNames;
    // Optional hook run inside the destination chooser before it answers, letting a test change
    // the disk while the dialog would be open.
    std::function<void()> whileChoosingDestination;

    Fixture()
    {
        // The section is given this note, so the note must exist in the store first.
        note = store.createPlumet(QStringLiteral("n"), QString());
        PlumetAttachmentSection::Choosers choosers;
        // Neither chooser suspends, so its answer is ready as soon as the section awaits it.
        choosers.chooseFile = [this](QWidget *) -> QCoro::Task<QString> {
            policyWhileChoosing << AppActivation::shared().policy();
            co_return chosen;
        };
        choosers.chooseDestination = [this](QWidget *, const QString &name) -> QCoro::Task<QString> {
            policyWhileChoosing << AppActivation::shared().policy();
            suggestedNames << name;
            if (whileChoosingDestination)
                whileChoosingDestination();
            co_return chosenDestination;
        };
        // The downloader forwards to download, which reads outcome and holdDownload on each call.
        // Tests may therefore change them after construction.
        section = std::make_unique<PlumetAttachmentSection>(
            &store, note, [this](const Plumet &plumet) { return download(plumet); }, std::move(choosers));
        section->resize(320, 60);
    }

    // Plays the sync service's part: counts the call, optionally waits on the gate, then throws,
    // returns nothing, or stores served under the attachment's filename and returns that path. The
    // stored file is deliberately given executable bits, so the test can check that the opened
    // copy has none.
    QCoro::Task<std::optional<QString>> download(Plumet plumet)
    {
        ++downloads;
        if (holdDownload)
            co_await qCoro(&gate, &Gate::opened);
        if (outcome == Outcome::failure)
            throw std::runtime_error("connection reset");
        if (outcome == Outcome::nothing)
            co_return std::nullopt;
        const QString path = store.saveDownloadedAttachment(plumet.id, plumet.attachment->filename, served);
        // A hostile or careless peer may hand over something executable.
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        co_return path;
    }

    // The note as another device attached it: known to the service, not on this disk.
    void giveRemoteAttachment(const QString &filename = QStringLiteral("report.pdf"))
    {
        // Copies the stored note, gives it an attachment, and merges it back as a server record,
        // the way a sync from another device would.
        Plumet server = *store.plumet(note.id);
        // The size of 2048 bytes is what the size line later shows as "2 KB".
        server.attachment = Plumet::Attachment{filename, QStringLiteral("application/pdf"), 2048, std::nullopt,
                                               QStringLiteral("synced")};
        // Moving the fake clock on gives the server copy a later updatedAt than the note's
        // creation in the constructor.
        clock.advance(1000);
        server.updatedAt = clock.now();
        server.syncState = Plumet::SyncState::synced;
        store.mergeFromServer({server}, {}, {});
    }

    // Writes a file into the outside folder and attaches it through the section. Returns the
    // note's localPath afterwards, so callers expect the attach to succeed.
    QString attachLocal(const QByteArray &data = "local bytes", const QString &name = QStringLiteral("notes.txt"))
    {
        const QString source = writeFile(outside.filePath(name), data);
        section->attach(source);
        return store.plumet(note.id)->attachment->localPath.value_or(QString());
    }

    // Runs an event loop until the task finishes. Use it only for tasks that can complete without
    // the test acting in between.
    void run(QCoro::Task<void> task) { QCoro::waitFor(std::move(task)); }
};

// Delivers a drag-enter and then a drop at the same point with the same mime data, in the order a
// real drag would.
void sendDrop(FileDropReceiver *receiver, const QList<QUrl> &urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver, &enter);
    QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver, &drop);
}

// Catches what would go to the desktop's own opener.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // Once registered as the handler for file URLs, QDesktopServices::openUrl calls this slot
    // instead of launching an application.
    void open(const QUrl &url) { urls.append(url); }
};

// A file manager on the session bus.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public Q_SLOTS:
    // Exported on the session bus under the FileManager1 interface. Records the URIs it is asked
    // to show and ignores its second argument.
    void ShowItems(const QStringList &uris, const QString &) { shown << uris; }
};

} // namespace

class TestAttachment : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row says how the file arrives, which file it is and which error prefix to expect. The
    // "huge.bin" row is checked for a size message instead of a prefix.
    void attachingByDropOrChooser_data()
    {
        QTest::addColumn<bool>("byDrop");
        QTest::addColumn<QString>("source"); // "" = cancel the chooser; "missing" = a vanished file
        QTest::addColumn<QString>("error");  // expected start of the error line, "" for none
        QTest::newRow("dropped file") << true << "photo.png"
                                      << "";
        QTest::newRow("chosen file") << false << "photo.png"
                                     << "";
        QTest::newRow("chooser cancelled") << false << ""
                                           << "";
        QTest::newRow("dropped file vanished") << true << "missing"
                                               << "The file";
        QTest::newRow("chosen file too large") << false << "huge.bin"
                                               << "";
    }

    // Starts from the Accessory policy and checks that this policy is back afterwards whichever
    // path ran. Also checks that the store, the attachment row and the error label agree.
    void attachingByDropOrChooser()
    {
        QFETCH(bool, byDrop);
        QFETCH(QString, source);
        QFETCH(QString, error);
        Fixture f;
        AppActivation::shared().setPolicy(ActivationPolicy::Accessory);

        // path stays empty when source is empty, which the chooser returns as a cancel.
        QString path;
        bool tooLarge = false;
        // This file is never created, so the drop names a file that is not there.
        if (source == QLatin1String("missing")) {
            path = f.outside.filePath(QStringLiteral("gone.txt"));
        } else if (source == QLatin1String("huge.bin")) {
            // Sparse: the size is real without writing 10 GiB.
            QFile huge(f.outside.filePath(source));
            QVERIFY(huge.open(QIODevice::WriteOnly));
            // One byte over fileSizeLimit is the smallest size that must be refused.
            QVERIFY(huge.resize(PlumetStore::fileSizeLimit + 1));
            path = huge.fileName();
            tooLarge = true;
        } else if (!source.isEmpty()) {
            path = writeFile(f.outside.filePath(source), "png bytes");
        }

        if (byDrop) {
            sendDrop(f.section->dropReceiver(), {QUrl::fromLocalFile(path)});
        } else {
            f.chosen = path;
            f.run(f.section->pickFile());
            // A single Regular reading and a single activation show that the app was raised once,
            // for the one dialog.
            QCOMPARE(f.policyWhileChoosing, QList<ActivationPolicy>{ActivationPolicy::Regular});
            QCOMPARE(f.activation.activations, 1);
        }
        QCOMPARE(AppActivation::shared().policy(), ActivationPolicy::Accessory);

        const auto note = *f.store.plumet(f.note.id);
        // A file is attached only with a real path, no expected error and a size within the limit.
        // For example, the vanished-file row has a path but an expected error, so nothing is
        // attached.
        const bool attached = !path.isEmpty() && error.isEmpty() && !tooLarge;
        QCOMPARE(note.attachment.has_value(), attached);
        QCOMPARE(f.section->showsAttachmentRow(), attached);
        if (attached) {
            QCOMPARE(note.attachment->filename, source);
            // writeFile wrote the 9 bytes of "png bytes", so the size line reads "9 bytes".
            QCOMPARE(f.section->sizeLineText(), QStringLiteral("9 bytes"));
        }
        if (tooLarge) {
            QVERIFY(f.section->dropError());
            // The refusal must contain 10240. The failure message prints the actual text.
            QVERIFY2(f.section->dropError()->contains(QStringLiteral("10240")), qPrintable(*f.section->dropError()));
        } else if (!error.isEmpty()) {
            QVERIFY(f.section->dropError());
            QVERIFY2(f.section->dropError()->startsWith(error), qPrintable(*f.section->dropError()));
            // The visible label shows the same text the section reports.
            QCOMPARE(f.section->errorLabel()->text(), *f.section->dropError());
            QVERIFY(!f.section->errorLabel()->isHidden());
        } else {
            QCOMPARE(f.section->dropError(), std::nullopt);
            QVERIFY(f.section->errorLabel()->isHidden());
        }
    }

    // Hovering a drag switches the zone to its targeted state and text, and leaving restores both.
    void dropZoneFollowsTheHover()
    {
        Fixture f;
        QCOMPARE(f.section->dropZoneText(), QStringLiteral("Attach a file"));
        QMimeData mime;
        // The path is never created; hover alone must be enough to change the zone.
        mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
        QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.section->dropReceiver(), &enter);
        QVERIFY(f.section->isDropTargeted());
        QCOMPARE(f.section->dropZoneText(), QStringLiteral("Drop to attach"));
        QDragLeaveEvent leave;
        QApplication::sendEvent(f.section->dropReceiver(), &leave);
        QVERIFY(!f.section->isDropTargeted());
        QCOMPARE(f.section->dropZoneText(), QStringLiteral("Attach a file"));
    }

    // Right to left, the drop zone mirrors: its icon leads at the right edge, the text follows it.
    void dropZoneMirrors()
    {
        Fixture f;
        // The receiver's parent is the widget whose painting is grabbed.
        QWidget *zone = f.section->dropReceiver()->parentWidget();
        f.section->show();
        // The zone must be exposed so that grab renders its real layout.
        QVERIFY(QTest::qWaitForWindowExposed(f.section.get()));
        const auto ink = [&] {
            const QImage image = zone->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // The insets scale with the image's device pixel ratio. At ratio 2, the inner rect
            // starts 8 pixels in and is 16 narrower.
            const qreal scale = image.devicePixelRatio();
            // Inside the dashed border.
            const QRect inner(qRound(4 * scale), qRound(4 * scale), image.width() - qRound(8 * scale),
                              image.height() - qRound(8 * scale));
            return WidgetChecks::inkBounds(image, inner);
        };
        const QRect leftToRight = ink();
        f.section->setLayoutDirection(Qt::RightToLeft);
        const QRect rightToLeft = ink();
        // Widths are compared in device pixels, matching the grabbed image.
        const int width = qRound(zone->width() * zone->devicePixelRatioF());
        // Left to right, ink starts within the first eighth. For example, a 300-pixel zone must
        // begin inking before column 37.
        QVERIFY2(leftToRight.left() < width / 8, qPrintable(QString::number(leftToRight.left())));
        QVERIFY2(rightToLeft.right() > width * 7 / 8, qPrintable(QString::number(rightToLeft.right())));
        // Nothing stays behind at the left: the icon moved with the text.
        QVERIFY2(rightToLeft.left() > width / 8, qPrintable(QString::number(rightToLeft.left())));
    }

    // A local attachment opens and reveals straight through desktop services, without calling
    // download.
    void localFileOpensAtOnce()
    {
        Fixture f;
        const QString local = f.attachLocal();
        QVERIFY(QFileInfo::exists(local));
        // A failed attach leaves the note as it was and sets the line.
        f.section->attach(f.outside.filePath(QStringLiteral("nothing-here")));
        const std::optional<QString> earlierError = f.section->dropError();
        QVERIFY(earlierError);
        // The note's old localPath survives the failed attach.
        QCOMPARE(f.store.plumet(f.note.id)->attachment->localPath, std::optional<QString>(local));

        f.run(f.section->openAttachment());
        f.run(f.section->revealAttachment());
        // Each call reaches the fake desktop exactly once, with the note's local path.
        QCOMPARE(f.desktop.opened, QStringList{local});
        QCOMPARE(f.desktop.shown, QStringList{local});
        QCOMPARE(f.downloads, 0);
        QCOMPARE(f.section->dropError(), earlierError); // opening leaves the line alone
    }

    void missingFileIsDownloadedOnceThenOpened()
    {
        Fixture f;
        f.giveRemoteAttachment();
        QVERIFY(f.section->showsAttachmentRow());
        QCOMPARE(f.section->sizeLineText(), QStringLiteral("2 KB"));
        // Downloads now wait on the gate, so the first open stays in flight while the test
        // inspects the section.
        f.holdDownload = true;

        // Keeping the task lets the test release the gate later and then wait for this open to
        // finish.
        QCoro::Task<void> first = f.section->openAttachment();
        QVERIFY(f.section->isDownloadingAttachment());
        // While downloading, the size line shows a progress text and the open button is disabled.
        QCOMPARE(f.section->sizeLineText(), QStringLiteral("Downloading\u2026"));
        QVERIFY(!f.section->openButton()->isEnabled());

        // Asking again while the download runs does nothing.
        f.run(f.section->openAttachment());
        // Saving a copy is refused too: its chooser never ran, so no name was suggested.
        f.run(f.section->saveAttachmentCopy());
        QCOMPARE(f.downloads, 1);
        QVERIFY(f.desktop.opened.isEmpty());
        QVERIFY(f.suggestedNames.isEmpty());

        // Releasing the gate lets the first download finish; waitFor then lets the open complete.
        Q_EMIT f.gate.opened();
        QCoro::waitFor(std::move(first));
        QVERIFY(!f.section->isDownloadingAttachment());
        QVERIFY(f.section->openButton()->isEnabled());
        QCOMPARE(f.section->sizeLineText(), QStringLiteral("2 KB"));
        QCOMPARE(f.desktop.opened.size(), 1);
        const QString local = f.desktop.opened.first();
        // The opened file holds the served bytes, so it is the downloaded copy.
        QCOMPARE(readFile(local), f.served);
        // Our copy is a document: whatever the download brought, it cannot be executed.
        QCOMPARE(QFile::permissions(local) & (QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther),
                 QFile::Permissions{});

        // With the file now on disk, a further open reuses it: downloads stays at 1 and the same
        // path opens again.
        f.holdDownload = false;
        f.run(f.section->openAttachment());
        QCOMPARE(f.downloads, 1);
        QCOMPARE(f.desktop.opened, (QStringList{local, local}));
    }

    // Maps each way a download can fail to the text the section must show. The value -1 is not an
    // Outcome; it selects a section whose downloader comes from downloaderFor(nullptr).
    void failedDownloadShowsTheLine_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("message");
        QTest::newRow("transfer failed") << int(Fixture::Outcome::failure)
                                         << "Couldn't download that attachment. Check your connection and try again.";
        // Returning no file gives the shorter message, without the connection hint.
        QTest::newRow("no file returned") << int(Fixture::Outcome::nothing) << "Couldn't download that attachment.";
        QTest::newRow("sync engine gone")
            << -1 << "Couldn't download that attachment. Check your connection and try again.";
    }

    void failedDownloadShowsTheLine()
    {
        QFETCH(int, outcome);
        QFETCH(QString, message);
        Fixture f;
        f.giveRemoteAttachment();
        // The orphan section never uses the fixture's download. The test returns early because
        // only the message is checked here.
        if (outcome < 0) {
            PlumetAttachmentSection orphan(&f.store, *f.store.plumet(f.note.id),
                                           PlumetEditorView::downloaderFor(nullptr));
            f.run(orphan.openAttachment());
            QCOMPARE(orphan.dropError(), std::optional<QString>(message));
            return;
        }
        f.outcome = Fixture::Outcome(outcome);

        f.run(f.section->openAttachment());
        QCOMPARE(f.section->dropError(), std::optional<QString>(message));
        QCOMPARE(f.section->errorLabel()->text(), message);
        // After the failure the section is idle again, and no document was opened.
        QVERIFY(!f.section->isDownloadingAttachment());
        QVERIFY(f.section->openButton()->isEnabled());
        QVERIFY(f.desktop.opened.isEmpty());

        // The next try starts afresh: the line goes when the download starts and it succeeds.
        f.outcome = Fixture::Outcome::file;
        // Reveal downloads first as well. Its success clears the old line and shows the file once.
        f.run(f.section->revealAttachment());
        QCOMPARE(f.section->dropError(), std::nullopt);
        QCOMPARE(f.desktop.shown.size(), 1);
    }

    // "<own>" targets the note's own file and "<ownlink>" a symlink to it. "blocker" is a plain
    // file used as a parent folder, and "folder" is an existing directory. Error rows expect their
    // prefix followed by more detail.
    void savingACopy_data()
    {
        QTest::addColumn<QString>("destination"); // relative to the user's folder; see below
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("error");
        QTest::newRow("new name") << "copy.txt" << false << "";
        QTest::newRow("existing name replaced") << "copy.txt" << true << "";
        QTest::newRow("onto its own file") << "<own>" << false << "";
        QTest::newRow("through a link to its own file") << "<ownlink>" << false << "";
        QTest::newRow("cancelled") << "" << false << "";
        QTest::newRow("into a folder that is a file") << "blocker/copy.txt" << false << "Couldn't save: ";
        QTest::newRow("onto a folder") << "folder" << true << "Couldn't save: ";
    }

    void savingACopy()
    {
        QFETCH(QString, destination);
        QFETCH(bool, existing);
        QFETCH(QString, error);
        Fixture f;
        AppActivation::shared().setPolicy(ActivationPolicy::Accessory);
        const QByteArray content("the attachment's bytes");
        // blocker is written for every row, so the row for a folder that is a file always finds
        // it.
        const QString local = f.attachLocal(content, QStringLiteral("minutes.txt"));
        writeFile(f.outside.filePath(QStringLiteral("blocker")), "a plain file");

        QString target;
        if (destination == QLatin1String("<own>")) {
            target = local;
        } else if (destination == QLatin1String("<ownlink>")) {
            target = f.outside.filePath(QStringLiteral("link.txt"));
            // The link points at the note's file, so saving through the link must leave that
            // file's content as it was.
            QVERIFY(QFile::link(local, target));
        } else if (!destination.isEmpty()) {
            target = f.outside.filePath(destination);
            // For the "onto a folder" row, existing means a directory is in the way rather than a
            // file.
            if (existing && destination == QLatin1String("folder"))
                QVERIFY(QDir().mkpath(target));
            else if (existing)
                writeFile(target, "older contents");
        }
        f.chosenDestination = target;
        f.run(f.section->saveAttachmentCopy());

        // The destination chooser is asked once and suggests the attachment's own filename.
        QCOMPARE(f.suggestedNames, QStringList{QStringLiteral("minutes.txt")});
        QCOMPARE(f.policyWhileChoosing, QList<ActivationPolicy>{ActivationPolicy::Regular});
        QCOMPARE(AppActivation::shared().policy(), ActivationPolicy::Accessory);
        // Whatever happened, the note's own file is intact.
        QCOMPARE(readFile(local), content);

        if (error.isEmpty()) {
            QCOMPARE(f.section->dropError(), std::nullopt);
            // Cancelled rows leave target empty, so there is nothing to read back.
            if (!target.isEmpty())
                QCOMPARE(readFile(target), content);
        } else {
            QVERIFY(f.section->dropError());
            // The prefix alone is not enough: some detail must follow it.
            QVERIFY2(f.section->dropError()->startsWith(error) && f.section->dropError()->size() > error.size(),
                     qPrintable(*f.section->dropError()));
            // A directory in the way is left as a directory.
            if (existing)
                QVERIFY(QFileInfo(target).isDir());
        }
        // Saving through the link keeps the link itself rather than replacing it with a regular
        // file.
        if (destination == QLatin1String("<ownlink>"))
            QVERIFY(QFileInfo(target).isSymLink());
        // No temporary file is left beside the destination.
        const QStringList left = QDir(f.outside.path()).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::System);
        // Any other name, such as a leftover temporary file, fails the test. The System filter
        // also lists broken links.
        for (const QString &name : left)
            QVERIFY2(QStringList({"minutes.txt", "blocker", "copy.txt", "link.txt"}).contains(name), qPrintable(name));
    }

    void failedCopyKeepsTheOldDestination()
    {
        Fixture f;
        const QString local = f.attachLocal("new bytes", QStringLiteral("a.txt"));
        const QString target = f.outside.filePath(QStringLiteral("keep.txt"));
        writeFile(target, "precious");
        // The source vanishes after the chooser closed: nothing may be lost at the destination.
        f.chosenDestination = target;
        // The hook runs while the chooser is open, so the note's file is gone before the copy
        // starts.
        f.whileChoosingDestination = [&] { QFile::remove(local); };
        f.run(f.section->saveAttachmentCopy());
        QVERIFY(f.section->dropError() && f.section->dropError()->startsWith(QStringLiteral("Couldn't save: ")));
        // The existing destination keeps its bytes despite the failed copy.
        QCOMPARE(readFile(target), QByteArray("precious"));
    }

    void removeActsAtOnce()
    {
        Fixture f;
        const QString local = f.attachLocal();
        // This failing attach sets the error line, so the test can check that removal leaves it
        // alone.
        f.section->attach(f.outside.filePath(QStringLiteral("nope")));
        const auto error = f.section->dropError();
        QVERIFY(error);
        QVERIFY(f.section->showsAttachmentRow());

        const QList<QAction *> actions = f.section->actionsMenu()->actions();
        QStringList texts;
        for (QAction *a : actions)
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        // The menu offers open, reveal and save, then a separator, then removal as its last entry,
        // which the test triggers next.
        QCOMPARE(texts, (QStringList{"Open", "Show in Folder", "Save a Copy\u2026", "-", "Remove Attachment"}));

        // Removal takes effect at once, with no confirmation step between the trigger and the
        // change to the store and disk.
        actions.last()->trigger();
        QVERIFY(!f.store.plumet(f.note.id)->attachment);
        // Removing also deletes the note's local file.
        QVERIFY(!QFileInfo::exists(local));
        QVERIFY(!f.section->showsAttachmentRow());
        QCOMPARE(f.section->dropZoneText(), QStringLiteral("Attach a file"));
        QCOMPARE(f.section->dropError(), error); // a removal leaves the line as it was
    }

    void desktopChoosersDoNotBlock()
    {
        Fixture f;
        // With empty choosers, the section shows real QFileDialogs.
        PlumetAttachmentSection section(&f.store, f.note, {});
        AppActivation::shared().setPolicy(ActivationPolicy::Accessory);
        const QString source = writeFile(f.outside.filePath(QStringLiteral("plan.md")), "# plan");

        // The chooser is open and the caller has its turn back: no nested event loop.
        QCoro::Task<void> picking = section.pickFile();
        auto *open = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY(open);
        QCOMPARE(open->fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(open->acceptMode(), QFileDialog::AcceptOpen);
        // The policy is Regular only while the dialog is up.
        QCOMPARE(AppActivation::shared().policy(), ActivationPolicy::Regular);
        open->selectFile(source);
        // QFileDialog's accept is not public, so it is called through QDialog. The virtual call
        // still runs the file dialog's own accept.
        static_cast<QDialog *>(open)->accept();
        QCoro::waitFor(std::move(picking));
        QCOMPARE(AppActivation::shared().policy(), ActivationPolicy::Accessory);
        QCOMPARE(f.store.plumet(f.note.id)->attachment->filename, QStringLiteral("plan.md"));

        QCoro::Task<void> saving = section.saveAttachmentCopy();
        auto *save = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY(save);
        QCOMPARE(save->acceptMode(), QFileDialog::AcceptSave);
        // The save dialog opens with the attachment's filename preselected.
        QCOMPARE(QFileInfo(save->selectedFiles().value(0)).fileName(), QStringLiteral("plan.md"));
        const QString target = f.outside.filePath(QStringLiteral("plan copy.md"));
        save->selectFile(target);
        static_cast<QDialog *>(save)->accept();
        QCoro::waitFor(std::move(saving));
        QCOMPARE(readFile(target), QByteArray("# plan"));

        // Cancelling changes nothing but the policy, which returns to what it was.
        QCoro::Task<void> cancelled = section.pickFile();
        QVERIFY(QApplication::activeModalWidget());
        // reject closes the dialog as a cancel.
        qobject_cast<QDialog *>(QApplication::activeModalWidget())->reject();
        QCoro::waitFor(std::move(cancelled));
        QCOMPARE(f.store.plumet(f.note.id)->attachment->filename, QStringLiteral("plan.md"));
        QCOMPARE(AppActivation::shared().policy(), ActivationPolicy::Accessory);
        QCOMPARE(section.dropError(), std::nullopt);
    }

    void desktopOpensDocumentsAndShowsFolders()
    {
        QTemporaryDir dir;
        const QString file = writeFile(dir.filePath(QStringLiteral("doc.txt")), "x");
        UrlRecorder recorder;
        // Every file URL opened through QDesktopServices now goes to the recorder, so no real
        // application starts.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        DesktopServices &desktop = DesktopServices::shared();

        QVERIFY(desktop.openDocument(file));
        QVERIFY(!desktop.openDocument(dir.path())); // folders and missing files are not documents
        QVERIFY(!desktop.openDocument(dir.filePath(QStringLiteral("missing"))));
        // Only the real file reached the handler.
        QCOMPARE(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(file)});
        recorder.urls.clear();

        FakeFileManager manager;
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The fake manager is used only when the session bus is reachable and the service name can
        // be claimed. Otherwise only the fallback is checked.
        const bool haveManager = bus.isConnected()
            && bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                  QDBusConnection::ExportAllSlots)
            && bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
        desktop.showInFolder(file);
        if (haveManager) {
            // QTRY waits because the bus call is delivered through the event loop.
            QTRY_COMPARE(manager.shown, QStringList{QUrl::fromLocalFile(file).toString()});
            QVERIFY(recorder.urls.isEmpty());
            bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
            bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
            // Gone again: the folder opens instead.
            desktop.showInFolder(file);
        }
        // Either way, the file's containing folder ends up opened through the URL handler.
        QTRY_COMPARE(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
        // Restores the default handling of file URLs for later code in the process.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }
};

QTEST_MAIN(TestAttachment)
#include "tst_attachment.moc"
