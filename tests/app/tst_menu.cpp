/*
 * Tests the menu cleanup against menus built from title lists, where "-" stands for a separator.
 * stripJunk removes items whose titles begin, case for case, with certain prefixes and then tidies
 * the separators left behind. sanitizeNow works on the menu installed through MainMenu: it visits
 * the bar's top-level submenus, strips each one and leaves one sanitizer child per submenu, and
 * that sanitizer cleans again whenever the menu is about to show. installSanitizer also writes two
 * preference switches and keeps cleaning items that arrive later, and CorvaneMenuHygiene removes
 * actions by their command-group property.
 */
#include "app/CorvaneMenuChrome.h"
#include "app/CorvaneMenuHygiene.h"
#include "app/MainMenu.h"
#include "platform/Preferences.h"
#include "support/TestEnvironment.h"

#include <QMenu>
#include <QMenuBar>
#include <QtTest>

namespace {

// The titles of a menu, separators as "-".
QStringList titles(const QMenu *menu)
{
    QStringList out;
    const auto actions = menu->actions();
    for (const QAction *a : actions)
        out.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// "-" becomes a separator and any other entry a plain action; the menu is created by the bar and
// belongs to it.
QMenu *menuFrom(QMenuBar *bar, const QString &title, const QStringList &items)
{
    QMenu *menu = bar->addMenu(title);
    for (const QString &item : items) {
        if (item == u"-")
            menu->addSeparator();
        else
            menu->addAction(item);
    }
    return menu;
}

// Only direct children with that object name are counted, so a second pass that attached another
// sanitizer would show up as 2.
int sanitizerCount(const QMenu *menu)
{
    return int(
        menu->findChildren<QObject *>(QStringLiteral("plumetta.menuSanitizer"), Qt::FindDirectChildrenOnly).size());
}

} // namespace

class TestMenuCleanup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test function, so no main menu installed by one test is still there for the
    // next.
    void cleanup() { MainMenu::remove(); }

    void stripJunk_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("expected");

        // Once both junk items go, the separators on either side of them meet, and the pair
        // collapses into the single separator that stays before Select All.
        QTest::newRow("junk between separators")
            << QStringList{"Undo", "-", "Cut", "Copy", "-", "Start Dictation…", "Emoji & Symbols", "-", "Select All"}
            << QStringList{"Undo", "-", "Cut", "Copy", "-", "Select All"};
        // Separators left at the start or the end are dropped as well, so only Copy remains.
        QTest::newRow("junk at both ends")
            << QStringList{"Writing Tools", "-", "Copy", "-", "AutoFill", "Services"} << QStringList{"Copy"};
        QTest::newRow("prefix later in the title stays") << QStringList{"Open Services", "My AutoFill", "Copy"}
                                                         << QStringList{"Open Services", "My AutoFill", "Copy"};
        QTest::newRow("other case stays") << QStringList{"start dictation", "SERVICES", "Emoji & symbols"}
                                          << QStringList{"start dictation", "SERVICES", "Emoji & symbols"};
        QTest::newRow("whatever follows the prefix")
            << QStringList{"Services…", "AutoFill Contact", "Paste"} << QStringList{"Paste"};
        // A menu of separators alone ends up empty.
        QTest::newRow("only separators") << QStringList{"-", "-", "-"} << QStringList{};
        QTest::newRow("separators doubled") << QStringList{"A", "-", "-", "-", "B"} << QStringList{"A", "-", "B"};
    }

    void stripJunk()
    {
        QFETCH(QStringList, items);
        QFETCH(QStringList, expected);
        QMenuBar bar;
        QMenu *menu = menuFrom(&bar, QStringLiteral("Edit"), items);
        CorvaneMenuChrome::stripJunk(menu);
        QCOMPARE(titles(menu), expected);
    }

    void passOverMainMenu()
    {
        TestEnvironment env;
        auto *bar = new QMenuBar;
        QMenu *edit = menuFrom(bar, QStringLiteral("Edit"), {"Copy", "-", "Start Dictation…"});
        menuFrom(bar, QStringLiteral("Format"), {"Font"});
        // The pass drops the Format submenu from the bar and keeps this plain item, which is why
        // the second entry left has no menu.
        bar->addAction(QStringLiteral("Format")); // a plain item of that title has no submenu
        QMenu *file = menuFrom(bar, QStringLiteral("File"), {"Close"});
        QMenu *deeper = edit->addMenu(QStringLiteral("Speech"));
        deeper->addAction(QStringLiteral("Services"));
        MainMenu::install(bar);

        CorvaneMenuChrome::sanitizeNow();

        QStringList top;
        const auto actions = bar->actions();
        for (const QAction *a : actions)
            top.append(a->text());
        QCOMPARE(top, (QStringList{"Edit", "Format", "File"}));
        QVERIFY(!bar->actions().at(1)->menu());
        QCOMPARE(titles(edit), (QStringList{"Copy", "-", "Speech"}));
        // Only the top-level submenus are visited.
        QCOMPARE(titles(deeper), QStringList{"Services"});
        QCOMPARE(sanitizerCount(edit), 1);
        QCOMPARE(sanitizerCount(file), 1);

        // A second pass attaches no second sanitizer and changes no titles.
        CorvaneMenuChrome::sanitizeNow();
        QCOMPARE(sanitizerCount(edit), 1);
        QCOMPARE(titles(edit), (QStringList{"Copy", "-", "Speech"}));
    }

    void cleanedAgainBeforeShowing()
    {
        TestEnvironment env;
        auto *bar = new QMenuBar;
        QMenu *edit = menuFrom(bar, QStringLiteral("Edit"), {"Copy"});
        // An earlier owner fills the menu when it is about to show: it runs first, and what it
        // adds is cleaned before the menu appears.
        QStringList seenByEarlierOwner;
        // Connected before the sanitizer exists, so Qt calls this handler first; that is why it
        // still sees only Copy while its own additions are stripped afterwards.
        connect(edit, &QMenu::aboutToShow, edit, [edit, &seenByEarlierOwner] {
            seenByEarlierOwner = titles(edit);
            edit->addSeparator();
            edit->addAction(QStringLiteral("Emoji & Symbols"));
        });
        MainMenu::install(bar);
        CorvaneMenuChrome::sanitizeNow();

        // Emitting the signal runs both handlers in connection order without showing the menu.
        Q_EMIT edit->aboutToShow();

        QCOMPARE(seenByEarlierOwner, QStringList{"Copy"});
        QCOMPARE(titles(edit), QStringList{"Copy"});
    }

    void installWritesSwitchesAndCleans()
    {
        TestEnvironment env;
        auto *bar = new QMenuBar;
        QMenu *edit = menuFrom(bar, QStringLiteral("Edit"), {"Copy", "AutoFill"});
        MainMenu::install(bar);
        CorvaneMenuChrome::installSanitizer();
        // The first cleaning happens inside installSanitizer itself, so AutoFill is already gone
        // here.
        QCOMPARE(titles(edit), QStringList{"Copy"});
        QVERIFY(Preferences::shared().boolValue(QStringLiteral("NSDisabledDictationMenuItem")));
        QVERIFY(Preferences::shared().boolValue(QStringLiteral("NSDisabledCharacterPaletteMenuItem")));
        // Items that arrive later are removed by the follow-up passes.
        edit->addAction(QStringLiteral("Services"));
        // The follow-up passes run later from the event loop, so this polls until the added item
        // is gone.
        QTRY_COMPARE(titles(edit), QStringList{"Copy"});
    }

    void withoutMainMenuNothingHappens()
    {
        MainMenu::remove();
        CorvaneMenuChrome::sanitizeNow();
        // With no main menu installed, sanitizeNow returns without installing one.
        QVERIFY(!MainMenu::current());
    }

    void hygieneEmptiesCommandGroups()
    {
        QMenuBar bar;
        QMenu *edit = bar.addMenu(QStringLiteral("Edit"));
        edit->addAction(QStringLiteral("Copy"));
        QAction *find = edit->addAction(QStringLiteral("Find…"));
        find->setProperty("plumetta.commandGroup", QStringLiteral("textEditing"));
        QAction *font = edit->addAction(QStringLiteral("Show Fonts"));
        font->setProperty("plumetta.commandGroup", QStringLiteral("textFormatting"));
        QAction *toolbar = bar.addAction(QStringLiteral("Customize Toolbar…"));
        toolbar->setProperty("plumetta.commandGroup", QStringLiteral("toolbar"));
        QAction *kept = edit->addAction(QStringLiteral("Paste"));
        kept->setProperty("plumetta.commandGroup", QStringLiteral("pasteboard"));

        // Actions marked textEditing or textFormatting leave the Edit menu, the toolbar-marked
        // action leaves the bar, and Paste stays because pasteboard is kept, which leaves Copy and
        // Paste and only the Edit entry on the bar.
        CorvaneMenuHygiene{}.apply(&bar);

        QCOMPARE(titles(edit), (QStringList{"Copy", "Paste"}));
        QCOMPARE(bar.actions().size(), 1);
    }
};

QTEST_MAIN(TestMenuCleanup)
#include "tst_menu.moc"
