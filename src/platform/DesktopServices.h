#pragma once

#include <QString>

// What the desktop does with a local file on our behalf: open it as a document in the user's
// default application, or show it in the file manager.
class DesktopServices
{
public:
    virtual ~DesktopServices() = default;

    // Hands an existing regular file to the desktop's document opener (never executes it).
    // False when the path is not a regular file or no opener took it.
    virtual bool openDocument(const QString &path);
    // Shows the file selected in the desktop's file manager (org.freedesktop.FileManager1
    // ShowItems); where no such file manager answers, opens the containing folder instead.
    virtual void showInFolder(const QString &path);

    static DesktopServices &shared();
    // Tests install a fake; nullptr restores the desktop's own. The caller keeps ownership.
    static void setShared(DesktopServices *services);
};
