#pragma once

#include "panel/PanelServices.h"
#include "session/SubscriptionService.h"

#include <QPointer>

// The tray panel's view of the account: the session service's signed-in state.
class PanelSessionLink : public PanelAccount
{
public:
    explicit PanelSessionLink(SubscriptionService *service)
        : m_service(service)
    {
    }

    bool isAuthenticated() const override { return m_service && m_service->isAuthenticated(); }

private:
    QPointer<SubscriptionService> m_service;
};
