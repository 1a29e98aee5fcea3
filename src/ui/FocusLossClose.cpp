#include "ui/FocusLossClose.h"

#include "platform/linux/DisplayChoice.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace {

// How long the focus may be nowhere in the program before the panel closes.
constexpr int kFocusSettleMs = 50;

} // namespace

FocusLossClose::FocusLossClose(QWidget *panel, std::function<void()> close, QObject *parent)
    : QObject(parent)
    , m_panel(panel)
    , m_close(std::move(close))
{
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] {
        if (m_enabled && m_panel && m_panel->isVisible())
            QTimer::singleShot(kFocusSettleMs, this, &FocusLossClose::look);
    });
}

bool FocusLossClose::isWaylandDesktop()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
        || (QGuiApplication::platformName() == QLatin1String("xcb") && DisplayChoice::isWaylandSession());
}

void FocusLossClose::look()
{
    // Another of the program's windows, one of its menus or a dialog of the panel (the file
    // chooser) has the focus: the user is still in the program.
    if (!m_enabled || !m_panel || !m_panel->isVisible() || QGuiApplication::focusWindow()
        || QApplication::activePopupWidget() || QApplication::activeModalWidget())
        return;
    m_close();
}
