#pragma once

#include <QSizeF>
#include <QString>

class QScreen;

// How large the window that shows the sign-in page should be on a given display: the page's
// natural size, shrunk on work areas too small for it.
class CorvaneOffer
{
public:
    CorvaneOffer() = delete;

    static constexpr QSizeF signInNaturalSize{520, 640};

    // The step the window shows.
    enum class WindowStep { signIn };
    static QString rawValue(WindowStep step);

    // The size for the screen's work area (QScreen::availableGeometry); the natural size when there
    // is no screen. Reads the screen, so call it on the main thread.
    static QSizeF preferredWindowSize(const QScreen *screen, WindowStep step);
    // Each side is 92 % of the work area's, but no more than the natural size's; the aspect ratio
    // is not kept and nothing is rounded. A work area with a side that is not a positive number
    // gives the natural size.
    static QSizeF preferredWindowSize(const QSizeF &workArea, WindowStep step);
};
