#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

struct Plumet;

// The application's palette: four fixed colours and the five papers a note can take. Every colour
// is opaque sRGB; views make lighter tones by giving a colour an opacity.
class PlumetTheme
{
public:
    PlumetTheme() = delete;

    enum class Paper { yellow, peach, mint, sky, lilac };

    static const QColor &cream();
    static const QColor &ink();
    static const QColor &brand();
    static const QColor &pinGold();

    // All papers in picker order.
    static const QList<Paper> &allPapers();
    static QString rawValue(Paper paper);
    // Exact, case-sensitive match of a raw value; anything else gives none.
    static std::optional<Paper> paperFromRawValue(QStringView rawValue);

    // Card fill, border and accents, light background behind the editor.
    static QColor face(Paper paper);
    static QColor edge(Paper paper);
    static QColor wash(Paper paper);

    // The default paper of a note that never chose one; the same on every device.
    static Paper paper(const QUuid &id);
    // The paper a note shows: its stored paper when that names one, otherwise its default.
    static Paper paper(const Plumet &plumet);
};
