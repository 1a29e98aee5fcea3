/*
 * Starts the application as a system tray icon whose context menu offers only a Quit action, logs
 * the start with the version, and runs the event loop until that action quits it.
 */
#include "foundation/Log.h"
#include "platform/Version.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Plumetta"));
    QApplication::setApplicationVersion(QString::fromLatin1(plumetta::kVersion));
    QApplication::setDesktopFileName(QStringLiteral("com.corvane.Plumetta"));
    // No window ever opens, so the process ends only through the Quit action.
    QApplication::setQuitOnLastWindowClosed(false);

    Log(QStringLiteral("lifecycle")).info(QStringLiteral("Plumetta %1 starting").arg(QApplication::applicationVersion()));

    QSystemTrayIcon tray(QIcon(QStringLiteral(":/icons/plumetta.svg")));
    QMenu menu;
    menu.addAction(QStringLiteral("Quit Plumetta"), &app, &QApplication::quit);
    tray.setContextMenu(&menu);
    tray.setToolTip(QStringLiteral("Plumetta"));
    tray.show();

    return app.exec();
}
