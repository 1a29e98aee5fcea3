#include "panel/editor/PlumetEditorFactory.h"

#include "panel/editor/PendingEditSaver.h"
#include "panel/editor/PlumetEditorView.h"

#include <QLineEdit>

PlumetEditorFactory::PlumetEditorFactory(PlumetStore *store, PendingEditSaver *saver,
                                         PlumetAttachmentSection::Downloader download,
                                         PlumetAttachmentSection::Choosers choosers)
    : m_store(store)
    , m_saver(saver)
    , m_download(std::move(download))
    , m_choosers(std::move(choosers))
{
}

PlumetEditorFactory::~PlumetEditorFactory() = default;

QWidget *PlumetEditorFactory::create(const Plumet &plumet, std::function<void()> onDelete, QWidget *parent) const
{
    // A store that is gone (a finished test, the end of the run) edits nothing.
    if (!m_store)
        return nullptr;
    return new PlumetEditorView(m_store.data(), m_saver.data(), m_download, m_choosers, plumet.id, std::move(onDelete),
                                parent);
}

void PlumetEditorFactory::update(QWidget *editor, const Plumet &plumet) const
{
    if (auto *view = qobject_cast<PlumetEditorView *>(editor))
        view->setPlumet(plumet);
}

void PlumetEditorFactory::focusTitle(QWidget *editor) const
{
    if (auto *view = qobject_cast<PlumetEditorView *>(editor)) {
        QLineEdit *title = view->titleField();
        // At the end of what is there, nothing selected: typing adds to the title.
        title->deselect();
        title->setCursorPosition(int(title->text().size()));
        title->setFocus(Qt::OtherFocusReason);
    }
}
