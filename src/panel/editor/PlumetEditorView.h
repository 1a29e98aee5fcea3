#pragma once

#include "notes/Plumet.h"
#include "notes/PlumetStore.h"
#include "panel/editor/PendingEditSaver.h"
#include "panel/editor/PlumetAttachmentSection.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>

class PlumetPinButton;
class QAbstractButton;
class QHBoxLayout;
class QLineEdit;
class QPlainTextEdit;
class SyncService;

// Edits one note in place inside its expanded card: the title with the paper swatches, the pin
// and the delete button; the text; the attachment section. Title and text are saved 400 ms after
// the last keystroke through the application's saver, which outlives the editor; paper and pin at
// once.
//
// The editor follows the note in the store. When the note changes there while the editor is
// open (a newer version merged from the server), a field without a pending edit takes the stored
// value, and a field with one keeps what the user typed.
class PlumetEditorView : public QWidget
{
    Q_OBJECT

public:
    // `store` must outlive the editor; `saver` writes the title and text edits (null: they are
    // not saved); `download` fetches files that exist only on the notes service (empty: such files
    // cannot be fetched); `choosers` ask for a file to attach and where to save a copy. With
    // `onDelete` a delete button is shown and calls it; confirming belongs to the caller.
    PlumetEditorView(PlumetStore *store, PendingEditSaver *saver, PlumetAttachmentSection::Downloader download,
                     PlumetAttachmentSection::Choosers choosers, const QUuid &id, std::function<void()> onDelete = {},
                     QWidget *parent = nullptr);
    ~PlumetEditorView() override;

    // A download through the sync engine; fails with "not ready" once the engine is gone.
    static PlumetAttachmentSection::Downloader downloaderFor(SyncService *sync);

    const QUuid &plumetId() const { return m_id; }
    // The note as the editor last saw it in the store.
    const Plumet &plumet() const { return m_plumet; }
    // A later value of the note (the card hands on what the list gives it).
    void setPlumet(const Plumet &plumet);

    QLineEdit *titleField() const { return m_title; }
    QPlainTextEdit *textField() const { return m_text; }
    QAbstractButton *swatch(int index) const;
    PlumetPinButton *pinButton() const { return m_pin; }
    // Null without onDelete.
    QAbstractButton *deleteButton() const { return m_delete; }
    PlumetAttachmentSection *attachmentSection() const { return m_attachments; }
    PendingEditSaver *saver() const { return m_saver.data(); }

protected:
    // A click on the editor's buttons or free space would pass the keyboard to an enclosing
    // widget; the editor takes it instead and hands it to the field the user last typed in.
    void focusInEvent(QFocusEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build(PlumetAttachmentSection::Downloader download, PlumetAttachmentSection::Choosers choosers);
    QHBoxLayout *buildHeader();
    QLineEdit *buildTitle();
    QHBoxLayout *buildPicker();
    QPlainTextEdit *buildText();
    void orderTabStops();
    void load();
    void refreshFromStore();
    void applyPlumet(const Plumet &plumet);
    void refill(bool title, const QString &value);
    void titleEdited(const QString &value);
    void textChanged();

    QPointer<PlumetStore> m_store;
    QUuid m_id;
    Plumet m_plumet;
    std::function<void()> m_onDelete;
    QPointer<PendingEditSaver> m_saver;

    QLineEdit *m_title = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QList<QAbstractButton *> m_swatches;
    PlumetPinButton *m_pin = nullptr;
    QAbstractButton *m_delete = nullptr;
    QPointer<QWidget> m_lastField;
    QWidget *m_divider = nullptr;
    PlumetAttachmentSection *m_attachments = nullptr;

    // The fields hold the note's values, so changes in them are the user's.
    bool m_isLoaded = false;
    // Set while the editor itself writes into a field.
    bool m_filling = false;
};
