/*
 * Asks before a quit or sign-out while the store reports a save problem, and runs the caller's
 * `leave` only when nothing is at risk or the user picks the destructive button. At most one
 * question box is open at a time. It is tracked by a guarded pointer that goes null when the box
 * deletes itself on close.
 */
#include "app/UnsavedNotesQuestion.h"

#include "notes/PlumetStore.h"

#include <QMessageBox>
#include <QPushButton>

UnsavedNotesQuestion::UnsavedNotesQuestion(PlumetStore *store, std::function<void()> keepEdits, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_keepEdits(std::move(keepEdits))
{
}

// Deletes a question still open; when none is, the guarded pointer is null and nothing is deleted.
UnsavedNotesQuestion::~UnsavedNotesQuestion() { delete m_question; }

void UnsavedNotesQuestion::confirm(Leaving leaving, std::function<void()> leave)
{
    // A second call while asking only brings the open box forward; its `leave` is dropped and the
    // first one stays pending.
    if (m_question) {
        m_question->show();
        m_question->raise();
        m_question->activateWindow();
        return;
    }
    // Runs before saveProblem() is read, so a save it prompts can clear the problem and let
    // `leave` run at once.
    if (m_keepEdits)
        m_keepEdits();
    if (!m_store || m_store->saveProblem().isEmpty()) {
        leave();
        return;
    }
    const bool quitting = leaving == Leaving::quit;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Plumetta"),
                                quitting ? QStringLiteral("Quit Plumetta while your notes can't be saved?")
                                         : QStringLiteral("Sign out while your notes can't be saved?"));
    box->setObjectName(QStringLiteral("unsavedNotesQuestion"));
    // Closing deletes the box, which nulls m_question, so a later confirm() asks anew.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(m_store->saveProblem() + u' '
                            + (quitting ? QStringLiteral("Notes typed since saving stopped will be lost if you quit "
                                                         "now. Kept open, Plumetta saves them once it can.")
                                        : QStringLiteral("Notes typed since saving stopped will be lost if you sign "
                                                         "out now. Kept signed in, Plumetta saves them once it can.")));
    QPushButton *stay = box->addButton(
        quitting ? QStringLiteral("Keep Plumetta Open") : QStringLiteral("Stay Signed In"), QMessageBox::RejectRole);
    QPushButton *go = box->addButton(quitting ? QStringLiteral("Quit Anyway") : QStringLiteral("Sign Out Anyway"),
                                     QMessageBox::DestructiveRole);
    box->setDefaultButton(stay);
    box->setEscapeButton(stay);
    // `leave` runs only when the destructive button was clicked; Escape, the stay button or any
    // other close leaves it unrun.
    connect(box, &QMessageBox::finished, this, [box, go, leave = std::move(leave)] {
        if (box->clickedButton() == go)
            leave();
    });
    m_question = box;
    box->show();
    box->raise();
    box->activateWindow();
}
