#pragma once

#include "account/AppleAuthorizationController.h"

#include <QPointer>

#include <memory>

class QWidget;

// The window the Sign in with Apple sheet is attached to: the caller's anchor when it is a window,
// else a window of its own, made when first asked for and kept for the request.
class AppleAnchorWindow : public ApplePresentationContextProvider
{
public:
    explicit AppleAnchorWindow(QObject *anchor);
    ~AppleAnchorWindow() override;

    QObject *presentationAnchor() override;

    // Makes every later Sign in with Apple request attach its sheet through one of these.
    static void install();

private:
    QPointer<QObject> m_anchor;
    std::unique_ptr<QWidget> m_fallback;
};
