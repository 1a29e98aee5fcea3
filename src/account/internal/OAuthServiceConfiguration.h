#pragma once

#include <QUrl>

// What issuer discovery gives: the endpoints the authorization request needs.
struct OAuthServiceConfiguration
{
    QUrl issuer;
    QUrl authorizationEndpoint;
    QUrl tokenEndpoint;
};
