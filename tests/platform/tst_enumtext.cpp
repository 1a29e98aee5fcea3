#include "platform/EnumText.h"

#include <QTest>

namespace {
enum class Colour { red, green, blue };
constexpr auto kColours = enumTextTable<Colour>({{Colour::red, u"red"}, {Colour::green, u"green-ish"}});
} // namespace

class TestEnumText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bothWays()
    {
        QCOMPARE(kColours.text(Colour::green), QStringLiteral("green-ish"));
        QCOMPARE(kColours.value(u"red"), std::optional<Colour>(Colour::red));
        QCOMPARE(kColours.values(), (QList<Colour>{Colour::red, Colour::green}));
    }

    // Stored and wire texts match exactly: no case folding, no trimming, nothing for a case
    // missing from the table.
    void exactOnly()
    {
        QCOMPARE(kColours.value(u"Red"), std::nullopt);
        QCOMPARE(kColours.value(u"red "), std::nullopt);
        QCOMPARE(kColours.value(u""), std::nullopt);
        QCOMPARE(kColours.text(Colour::blue), QString());
    }
};

QTEST_GUILESS_MAIN(TestEnumText)
#include "tst_enumtext.moc"
