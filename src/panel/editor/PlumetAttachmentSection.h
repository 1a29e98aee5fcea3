#pragma once

#include "notes/Plumet.h"
#include "notes/PlumetStore.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class FileDropReceiver;
class QAbstractButton;
class QLabel;
class QMenu;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace attachment_section_detail {
class OpenButton;
class DropZone;
} // namespace attachment_section_detail

// The last row of the note editor: the note's single file. With a file it shows a row that opens
// it and a menu (Open, Show in Folder, Save a Copy…, Remove); without one a dashed zone that takes
// a dropped file or opens a file chooser on a click. A file that exists only on the notes service
// is downloaded first. Failures show as one orange line under the section.
class PlumetAttachmentSection : public QWidget
{
    Q_OBJECT

public:
    // Fetches the note's file from the notes service: the local path; none when the note has no
    // attachment. Throws when the download fails.
    using Downloader = std::function<QCoro::Task<std::optional<QString>>(const Plumet &plumet)>;
    // Ask the user for a file to attach, or where to save a copy. An empty path means cancelled.
    using OpenChooser = std::function<QCoro::Task<QString>(QWidget *parent)>;
    using SaveChooser = std::function<QCoro::Task<QString>(QWidget *parent, const QString &suggestedName)>;
    // Empty members get the desktop's file chooser.
    struct Choosers
    {
        OpenChooser chooseFile;
        SaveChooser chooseDestination;
    };

    static const QString downloadReturnedNothingMessage; // "Couldn't download that attachment."
    static const QString downloadFailedMessage;          // "… Check your connection and try again."

    // `store` must outlive the section; the section follows the note's changes in it. Without a
    // downloader, a file that is not on disk cannot be fetched and the download counts as failed.
    PlumetAttachmentSection(PlumetStore *store, const Plumet &plumet, Downloader download, Choosers choosers = {},
                            QWidget *parent = nullptr);
    ~PlumetAttachmentSection() override;

    // A later value of the same note.
    void setPlumet(const Plumet &plumet);
    const Plumet &plumet() const { return m_plumet; }

    bool isDownloadingAttachment() const { return m_downloading; }
    const std::optional<QString> &dropError() const { return m_dropError; }
    bool isDropTargeted() const { return m_dropTargeted; }

    // The section's actions. Each runs on the main thread and suspends only while a download runs
    // or a chooser is open; the menu starts them and returns at once.
    QCoro::Task<void> openAttachment();
    QCoro::Task<void> revealAttachment();
    QCoro::Task<void> saveAttachmentCopy();
    QCoro::Task<void> pickFile();
    void removeAttachment();
    // Attaches a chosen or dropped file.
    void attach(const QString &path);
    // Back to the panel after the file chooser: on the new row, or on the zone when none came.
    void giveKeyboardBack();

    // Parts of the section, for the editor's layout and for tests.
    QAbstractButton *openButton() const;
    QToolButton *menuButton() const { return m_menuButton; }
    QMenu *actionsMenu() const { return m_menu; }
    FileDropReceiver *dropReceiver() const;
    QLabel *errorLabel() const { return m_errorLabel; }
    // The words of the drop zone as shown now ("Attach a file" or "Drop to attach").
    QString dropZoneText() const;
    // The size line of the attachment row as shown now.
    QString sizeLineText() const;
    bool showsAttachmentRow() const;

private:
    QWidget *buildRow();
    QToolButton *buildMenuButton(QWidget *row);
    QMenu *buildMenu();
    QWidget *buildDropZone();
    QLabel *buildErrorLabel();

    QCoro::Task<std::optional<QString>> ensureAttachmentLocal(Plumet plumet);
    std::optional<QString> attachmentFilePath(const Plumet &plumet) const;
    void makeNotExecutable(const QString &path) const;

    void setDownloading(bool downloading);
    void setDropError(const std::optional<QString> &error);
    void setDropTargeted(bool targeted);
    void refresh();

    QPointer<PlumetStore> m_store;
    Plumet m_plumet;
    Downloader m_download;
    OpenChooser m_chooseFile;
    SaveChooser m_chooseDestination;

    bool m_downloading = false;
    bool m_dropTargeted = false;
    int m_spinnerStep = 0;
    std::optional<QString> m_dropError;

    QStackedWidget *m_stack = nullptr;
    QWidget *m_row = nullptr;
    attachment_section_detail::OpenButton *m_openButton = nullptr;
    QToolButton *m_menuButton = nullptr;
    QMenu *m_menu = nullptr;
    attachment_section_detail::DropZone *m_dropZone = nullptr;
    QLabel *m_errorLabel = nullptr;
    QTimer *m_spinnerTimer = nullptr;
};
