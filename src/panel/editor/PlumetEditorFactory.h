#pragma once

#include "panel/editor/PlumetAttachmentSection.h"

#include <QPointer>

#include <functional>

class PendingEditSaver;
class PlumetStore;
class QWidget;
struct Plumet;

// Builds the note editor of an expanded card. The application makes one, with the store, the
// one saver of pending title and text edits and the download of missing files, and hands it down
// the panel: panel view, list, card.
class PlumetEditorFactory
{
public:
    // None is owned. Once the store is gone no editor is built.
    // `choosers` ask for a file to attach and where to save a copy; empty: the desktop's chooser.
    PlumetEditorFactory(PlumetStore *store, PendingEditSaver *saver, PlumetAttachmentSection::Downloader download,
                        PlumetAttachmentSection::Choosers choosers = {});
    virtual ~PlumetEditorFactory();

    PlumetEditorFactory(const PlumetEditorFactory &) = delete;
    PlumetEditorFactory &operator=(const PlumetEditorFactory &) = delete;

    // The editor of a note inside `parent`, or null. With `onDelete` it shows a delete button.
    virtual QWidget *create(const Plumet &plumet, std::function<void()> onDelete, QWidget *parent) const;
    // Hands a later value of the same note to an editor this factory built.
    virtual void update(QWidget *editor, const Plumet &plumet) const;
    // Puts the keyboard cursor in the title of an editor this factory built.
    virtual void focusTitle(QWidget *editor) const;

private:
    QPointer<PlumetStore> m_store;
    QPointer<PendingEditSaver> m_saver;
    PlumetAttachmentSection::Downloader m_download;
    PlumetAttachmentSection::Choosers m_choosers;
};
