/*
 * Records each path the application would open or reveal, and installs itself as the shared
 * DesktopServices while alive.
 */
#include "support/FakeDesktopServices.h"

FakeDesktopServices::FakeDesktopServices() { DesktopServices::setShared(this); }

FakeDesktopServices::~FakeDesktopServices() { DesktopServices::setShared(nullptr); }

bool FakeDesktopServices::openDocument(const QString &path)
{
    opened.append(path);
    return true;
}

void FakeDesktopServices::showInFolder(const QString &path) { shown.append(path); }
