#pragma once

#include "notes/PlumetStore.h"
#include "panel/MenuBarPanelController.h"
#include "panel/PanelServices.h"
#include "panel/StatusItem.h"
#include "panel/editor/PendingEditSaver.h"
#include "panel/editor/PlumetAttachmentSection.h"
#include "panel/editor/PlumetEditorFactory.h"
#include "panel/editor/PlumetEditorView.h"
#include "support/FakeClock.h"
#include "support/ModalFileChooser.h"
#include "support/TestEnvironment.h"
#include "support/XTestPointer.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSystemTrayIcon>
#include <QTest>

// The tray panel with its services over a store of its own, in a test world of its own
// (TestEnvironment, and a FakeClock the test moves on). A file to attach is chosen in the modal
// stand-in chooser, which the test answers, or in the desktop's own file dialog.
struct TrayPanelFixture
{
    TestEnvironment env;
    FakeClock clock;
    ScopedClock scopedClock{&clock};
    PlumetStore store;
    PendingEditSaver saver{&store};
    ModalFileChooser chooser;
    const PlumetEditorFactory editors;
    MenuBarPanelController controller;

    explicit TrayPanelFixture(bool desktopChooser = false)
        : editors(&store, &saver, PlumetEditorView::downloaderFor(nullptr),
                  desktopChooser ? PlumetAttachmentSection::Choosers{}
                                 : PlumetAttachmentSection::Choosers{chooser.function(), {}})
        , controller(servicesOf(&store, &editors))
    {
    }

    // Installs the icon once a tray host is there; true once the host has embedded it.
    bool dockInTray()
    {
        if (!QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000))
            return false;
        controller.install();
        StatusItem *item = controller.statusItem();
        return item && QTest::qWaitFor([item] { return item->hasButton() && !item->geometry().isEmpty(); }, 10000);
    }

private:
    static PanelServices servicesOf(PlumetStore *store, const PlumetEditorFactory *editors)
    {
        PanelServices services;
        services.store = store;
        services.editors = editors;
        return services;
    }
};

// The base of a test class on a real X display with a tray host (`m_display`, which the test
// opens and closes), its pointer input synthesised with XTest (XTestPointer).
class TrayTest : public QObject
{
protected:
    _XDisplay *m_display = nullptr;

    void moveTo(QPoint p) { XTestPointer::moveTo(m_display, p); }
    void button(unsigned int which, bool down) { XTestPointer::button(m_display, which, down); }
    void clickAt(QPoint p, unsigned int which = 1) { XTestPointer::click(m_display, p, which); }

    // Clicks the tray icon until the panel shows: a new icon may still be moving while the tray
    // host lays out its row (as it starts, or after another icon left it). Where the icon was at
    // the last click goes to `icon`.
    bool openFromTray(MenuBarPanelController &controller, QRect *icon = nullptr)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const QRect at = controller.statusItem()->geometry();
            if (icon)
                *icon = at;
            clickAt(at.center());
            if (QTest::qWaitFor([&] { return controller.isPanelVisible(); }, 2000))
                return true;
        }
        return false;
    }
};
