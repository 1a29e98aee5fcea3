#pragma once

#include <QUrl>

// The external user agent that shows an authorization URL: by default the user's default
// browser. Tests install one that plays the browser.
class OAuthUserAgent
{
public:
    virtual ~OAuthUserAgent() = default;

    // Opens the URL; false when it could not be shown.
    virtual bool openUrl(const QUrl &url);

    static OAuthUserAgent &shared();
    // nullptr restores the default browser. The caller keeps ownership.
    static void setShared(OAuthUserAgent *agent);
};
