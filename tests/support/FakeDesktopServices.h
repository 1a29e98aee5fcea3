#pragma once

#include "platform/DesktopServices.h"

#include <QStringList>

// Records what would have been handed to the desktop; installs itself as the shared one for its
// lifetime.
class FakeDesktopServices : public DesktopServices
{
public:
    FakeDesktopServices();
    ~FakeDesktopServices() override;

    bool openDocument(const QString &path) override;
    void showInFolder(const QString &path) override;

    QStringList opened;
    QStringList shown;
};
