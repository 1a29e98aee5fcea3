#pragma once

#include "account/ProviderHint.h"
#include "account/ui/CorvaneOffer.h"
#include "account/ui/CorvaneProviderButtonStyle.h"

#include <QImage>
#include <QSizeF>
#include <QUrl>
#include <QWidget>

#include <functional>

class CorvaneProviderButtons;
class QLabel;
class QScrollArea;

// The sign-in page: the application's icon, name and one-line promise, the provider buttons with an
// error or progress line (or, offline, a card saying the service cannot be reached), and links to
// the privacy policy and the terms at the bottom. It keeps no state of its own, starts no sign-in
// and makes no request: the host sets the phase and answers the callbacks, all on the main thread.
// It paints no background; the host's window does, in the tone the style was chosen for.
class CorvaneSignInScreen : public QWidget
{
    Q_OBJECT

public:
    class Phase
    {
    public:
        enum class Kind { error, ready, busy, offline };

        // The last attempt failed; the message is shown above the buttons, which stay enabled.
        static Phase error(const QString &message) { return {Kind::error, message}; }
        static Phase ready() { return {Kind::ready, {}}; }
        // A sign-in is in progress: buttons disabled, progress line shown, cancel offered; the note,
        // when there is one, says what it waits on and is shown above the buttons.
        static Phase busy(const QString &note = {}) { return {Kind::busy, note}; }
        // The service cannot be reached: a card with Retry takes the place of the buttons.
        static Phase offline() { return {Kind::offline, {}}; }

        Kind kind() const { return m_kind; }
        // Empty unless the phase is error, or busy with a note.
        QString message() const { return m_message; }

        bool operator==(const Phase &other) const = default;

    private:
        Phase(Kind kind, const QString &message)
            : m_kind(kind)
            , m_message(message)
        {
        }

        Kind m_kind;
        QString m_message;
    };

    // The size the page is laid out for.
    static constexpr QSizeF naturalWindowSize = CorvaneOffer::signInNaturalSize;

    // A null appIcon shows no icon and leaves no room for one. appName, valueProp and error messages
    // are shown as plain text, exactly as given. onCancel and onRetry may be empty: without onCancel
    // there is no cancel action; without onRetry the Retry button does nothing.
    CorvaneSignInScreen(const QImage &appIcon, const QString &appName, const QString &valueProp,
                        const CorvaneProviderButtonStyle &style, const Phase &phase, const QUrl &privacyURL,
                        const QUrl &termsURL, std::function<void(ProviderHint)> onTap, std::function<void()> onCancel,
                        std::function<void()> onRetry, QWidget *parent = nullptr);

    Phase phase() const { return m_phase; }
    void setPhase(const Phase &phase);

    QSize sizeHint() const override { return naturalWindowSize.toSize(); }

private:
    QScrollArea *makeScrollArea();
    QWidget *makeColumn(const QImage &appIcon, const QString &appName, const QString &valueProp,
                        std::function<void(ProviderHint)> onTap);
    QWidget *makeMainBlock(QWidget *column, const QImage &appIcon, const QString &appName, const QString &valueProp,
                           std::function<void(ProviderHint)> onTap);
    QWidget *makeContent(const QString &appName, std::function<void(ProviderHint)> onTap);
    QWidget *makeSignInStack(QWidget *content, const QString &appName, std::function<void(ProviderHint)> onTap);
    void installEscapeShortcut();
    QWidget *makeFooter();
    QWidget *makeOfflineCard();

    CorvaneProviderButtonStyle m_style;
    Phase m_phase;
    QUrl m_privacyURL;
    QUrl m_termsURL;
    std::function<void()> m_onCancel;
    std::function<void()> m_onRetry;

    QWidget *m_signInStack = nullptr;
    QLabel *m_errorRow = nullptr;
    CorvaneProviderButtons *m_buttons = nullptr;
    QLabel *m_progressLine = nullptr;
    QWidget *m_offlineCard = nullptr;
};
