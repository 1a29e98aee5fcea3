#include "account/internal/OAuthUserAgent.h"

#include <QDesktopServices>

namespace {
OAuthUserAgent *g_installed = nullptr;
}

bool OAuthUserAgent::openUrl(const QUrl &url)
{
    // xdg-open; under the offscreen platform nothing opens and this answers false.
    return QDesktopServices::openUrl(url);
}

OAuthUserAgent &OAuthUserAgent::shared()
{
    static OAuthUserAgent defaultBrowser;
    return g_installed ? *g_installed : defaultBrowser;
}

void OAuthUserAgent::setShared(OAuthUserAgent *agent) { g_installed = agent; }
