#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <functional>

class PlumetStore;

// Before the user quits or signs out while the notes cannot be saved: asks first, in a window of
// the program's own, since notes changed since saving stopped would be lost. Keeping the program
// open (or the account signed in) is the default and Escape's choice; the store's retries go on
// and save the notes once they can.
class UnsavedNotesQuestion : public QObject
{
    Q_OBJECT

public:
    enum class Leaving {
        quit,
        signOut,
    };

    // `keepEdits` hands the editors' pending edits to the store and waits for its saves, which
    // makes a failed one once more.
    UnsavedNotesQuestion(PlumetStore *store, std::function<void()> keepEdits, QObject *parent = nullptr);
    ~UnsavedNotesQuestion() override;

    // Runs `leave` at once when every note is saved; otherwise asks, and runs it only when the user
    // chooses to go on. Asked again while asking, the open question comes to the front.
    void confirm(Leaving leaving, std::function<void()> leave);

    // The open question; null while none is asked.
    QMessageBox *question() const { return m_question; }

private:
    QPointer<PlumetStore> m_store;
    std::function<void()> m_keepEdits;
    QPointer<QMessageBox> m_question;
};
