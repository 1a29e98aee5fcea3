/*
 * Supplies the window that the sign-in sheet attaches to. install registers a factory, so each
 * request gets its own provider built around its anchor.
 */
#include "account/ui/AppleAnchorWindow.h"

#include "account/SignInWithAppleDriver.h"

#include <QWidget>

AppleAnchorWindow::AppleAnchorWindow(QObject *anchor)
    : m_anchor(anchor)
{
}

AppleAnchorWindow::~AppleAnchorWindow() = default;

QObject *AppleAnchorWindow::presentationAnchor()
{
    // Because m_anchor is a QPointer, an anchor destroyed in the meantime reads as null and falls
    // through to the fallback window.
    if (auto *widget = qobject_cast<QWidget *>(m_anchor.data()); widget && widget->isWindow())
        return widget;
    if (!m_fallback)
        m_fallback = std::make_unique<QWidget>();
    return m_fallback.get();
}

void AppleAnchorWindow::install()
{
    SignInWithAppleDriver::setPresentationFactory(
        [](QObject *anchor) { return std::make_shared<AppleAnchorWindow>(anchor); });
}
