#pragma once

#include "autoplumet/AutoPlumetService.h"
#include "panel/PanelServices.h"

#include <QPointer>

// The tray panel's view of Auto Plumet: the two steps that end the launch refresh.
class PanelAutoPlumetLink : public PanelAutoPlumet
{
public:
    explicit PanelAutoPlumetLink(AutoPlumetService *service)
        : m_service(service)
    {
    }

    void applyHotkeyState() override
    {
        if (m_service)
            m_service->applyHotkeyState();
    }

    QCoro::Task<void> refreshHistory() override
    {
        // The service may go while the launch refresh waits on it.
        if (QPointer<AutoPlumetService> service = m_service)
            co_await service->refreshHistory();
    }

private:
    QPointer<AutoPlumetService> m_service;
};
