#include "account/ui/CorvaneOffer.h"

#include "platform/EnumText.h"

#include <QScreen>

#include <algorithm>

namespace {
constexpr auto kSteps = enumTextTable<CorvaneOffer::WindowStep>({{CorvaneOffer::WindowStep::signIn, u"signIn"}});
constexpr qreal kWorkAreaShare = 0.92;
} // namespace

QString CorvaneOffer::rawValue(WindowStep step) { return kSteps.text(step); }

QSizeF CorvaneOffer::preferredWindowSize(const QScreen *screen, WindowStep step)
{
    if (!screen)
        return preferredWindowSize(QSizeF(), step);
    return preferredWindowSize(QSizeF(screen->availableGeometry().size()), step);
}

QSizeF CorvaneOffer::preferredWindowSize(const QSizeF &workArea, WindowStep step)
{
    // One rule for the one step there is; a new step must choose its own here.
    switch (step) {
    case WindowStep::signIn: break;
    }
    const qreal w = workArea.width();
    const qreal h = workArea.height();
    // Written so that NaN fails the test, like zero and negative sides.
    if (!(w > 0 && h > 0))
        return signInNaturalSize;
    return {std::min(kWorkAreaShare * w, signInNaturalSize.width()),
            std::min(kWorkAreaShare * h, signInNaturalSize.height())};
}
