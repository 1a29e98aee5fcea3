/*
 * Strips unwanted items from the main menu bar. installSanitizer sets two preferences, then runs
 * sanitizeNow at once, on the next event-loop turn, after 400 ms and at each activation. Each pass
 * removes a top-level "Format" menu. Every other submenu gets one MenuSanitizer, which reruns
 * stripJunk before the submenu shows, and is cleaned straight away. stripJunk removes items whose
 * titles start with a junk prefix, then trims the separators left behind.
 */
#include "app/CorvaneMenuChrome.h"

#include "app/MainMenu.h"
#include "platform/Preferences.h"

#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

namespace {

const QString kSanitizerName = QStringLiteral("plumetta.menuSanitizer");

// Cleans its menu each time the menu is about to show. Handlers connected before it (the menu's
// earlier owner) run first, so whatever they add is cleaned too. Owned by the menu.
class MenuSanitizer : public QObject
{
public:
    explicit MenuSanitizer(QMenu *menu)
        : QObject(menu)
    {
        setObjectName(kSanitizerName);
        QObject::connect(menu, &QMenu::aboutToShow, this, [menu] { CorvaneMenuChrome::stripJunk(menu); });
    }
};

} // namespace

const QStringList &CorvaneMenuChrome::junkPrefixes()
{
    static const QStringList prefixes{QStringLiteral("Start Dictation"), QStringLiteral("Emoji & Symbols"),
                                      QStringLiteral("Writing Tools"), QStringLiteral("AutoFill"),
                                      QStringLiteral("Services")};
    return prefixes;
}

void CorvaneMenuChrome::installSanitizer()
{
    Preferences &prefs = Preferences::shared();
    // Each write rewrites the preferences file: skip the ones already in place.
    for (const QString &key :
         {QStringLiteral("NSDisabledDictationMenuItem"), QStringLiteral("NSDisabledCharacterPaletteMenuItem")}) {
        // Writes only when the key is missing or false, so a launch with both already true leaves
        // the file alone.
        if (!prefs.contains(key) || !prefs.boolValue(key))
            prefs.setValue(key, true);
    }

    sanitizeNow();
    // The zero-delay and 400 ms passes catch items added after this first pass.
    QTimer::singleShot(0, qApp, [] { sanitizeNow(); });
    QTimer::singleShot(400, qApp, [] { sanitizeNow(); });
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QObject::connect(app, &QGuiApplication::applicationStateChanged, app, [](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                sanitizeNow();
        });
    }
}

void CorvaneMenuChrome::sanitizeNow()
{
    // There is no system Services menu to clear on this platform.
    QMenuBar *bar = MainMenu::current();
    if (!bar)
        return;
    const QList<QAction *> items = bar->actions();
    for (QAction *item : items) {
        QMenu *submenu = item->menu();
        if (!submenu)
            continue;
        // The title must match exactly; the whole menu is dropped from the bar, so it gets no
        // sanitizer.
        if (item->text() == u"Format") {
            bar->removeAction(item);
            continue;
        }
        // The object name lets a later pass find the existing sanitizer; without this check each
        // pass would add one more aboutToShow handler.
        if (!submenu->findChild<QObject *>(kSanitizerName, Qt::FindDirectChildrenOnly))
            new MenuSanitizer(submenu);
        stripJunk(submenu);
    }
}

void CorvaneMenuChrome::stripJunk(QMenu *menu)
{
    if (!menu)
        return;
    const QList<QAction *> items = menu->actions();
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        QAction *item = *it;
        const QString title = item->text();
        for (const QString &prefix : junkPrefixes()) {
            if (title.startsWith(prefix, Qt::CaseSensitive)) {
                menu->removeAction(item);
                break;
            }
        }
    }
    // Removing items can leave separators at either end or side by side.
    tidySeparators(menu);
}

void CorvaneMenuChrome::tidySeparators(QMenu *menu)
{
    while (!menu->actions().isEmpty() && menu->actions().constFirst()->isSeparator())
        menu->removeAction(menu->actions().constFirst());
    while (!menu->actions().isEmpty() && menu->actions().constLast()->isSeparator())
        menu->removeAction(menu->actions().constLast());
    const QList<QAction *> items = menu->actions();
    // Walks a snapshot taken after the ends are trimmed: for [A, sep, sep, sep, B], i=3 and i=2
    // each remove a separator and one remains.
    for (qsizetype i = items.size() - 1; i >= 1; --i) {
        if (items.at(i)->isSeparator() && items.at(i - 1)->isSeparator())
            menu->removeAction(items.at(i));
    }
}
