/*
 * Gives each paper kind a stored text name and three colours (face, edge, wash), plus fixed app
 * colours. A note's paper is its own colour text when that names a paper, otherwise one derived
 * from its id, so every device shows the same paper.
 */
#include "notes/PlumetTheme.h"

#include "notes/Plumet.h"
#include "platform/EnumText.h"

namespace {
using Paper = PlumetTheme::Paper;
// Pairs each Paper with its stored text. allPapers(), rawValue() and paperFromRawValue() all read
// this table, so a new paper belongs here and in each switch below.
constexpr auto kPaperNames = enumTextTable<Paper>({{Paper::yellow, u"yellow"},
                                                   {Paper::peach, u"peach"},
                                                   {Paper::mint, u"mint"},
                                                   {Paper::sky, u"sky"},
                                                   {Paper::lilac, u"lilac"}});
// Components run from 0 to 1, and alpha is always opaque.
QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b), 1.0f); }
} // namespace

const QColor &PlumetTheme::cream()
{
    // A function-local static is built once, on first call, and each call returns a reference to
    // it.
    static const QColor c = rgb(0.996, 0.992, 0.984);
    return c;
}

const QColor &PlumetTheme::ink()
{
    static const QColor c = rgb(0.11, 0.098, 0.09);
    return c;
}

const QColor &PlumetTheme::brand()
{
    static const QColor c = rgb(1.0, 0.851, 0.239);
    return c;
}

const QColor &PlumetTheme::pinGold()
{
    static const QColor c = rgb(0.851, 0.643, 0.0);
    return c;
}

const QList<PlumetTheme::Paper> &PlumetTheme::allPapers()
{
    // paper(id) indexes this list, so its order decides which paper each id gets.
    static const QList<Paper> papers = kPaperNames.values();
    return papers;
}

QString PlumetTheme::rawValue(Paper paper) { return kPaperNames.text(paper); }

std::optional<PlumetTheme::Paper> PlumetTheme::paperFromRawValue(QStringView rawValue)
{
    return kPaperNames.value(rawValue);
}

QColor PlumetTheme::face(Paper paper)
{
    switch (paper) {
    case Paper::yellow: return rgb(1.0, 0.91, 0.42);
    case Paper::peach: return rgb(1.0, 0.7, 0.6);
    case Paper::mint: return rgb(0.66, 0.9, 0.81);
    case Paper::sky: return rgb(0.64, 0.83, 0.96);
    case Paper::lilac: return rgb(0.83, 0.7, 0.96);
    }
    // Reached only by a value outside the listed cases, which falls back to yellow.
    return rgb(1.0, 0.91, 0.42);
}

QColor PlumetTheme::edge(Paper paper)
{
    switch (paper) {
    case Paper::yellow: return rgb(0.88, 0.75, 0.2);
    case Paper::peach: return rgb(0.82, 0.48, 0.35);
    case Paper::mint: return rgb(0.42, 0.74, 0.6);
    case Paper::sky: return rgb(0.38, 0.66, 0.86);
    case Paper::lilac: return rgb(0.62, 0.45, 0.82);
    }
    return rgb(0.88, 0.75, 0.2);
}

QColor PlumetTheme::wash(Paper paper)
{
    switch (paper) {
    case Paper::yellow: return rgb(1.0, 0.97, 0.8);
    case Paper::peach: return rgb(1.0, 0.89, 0.84);
    case Paper::mint: return rgb(0.88, 0.97, 0.93);
    case Paper::sky: return rgb(0.87, 0.94, 0.99);
    case Paper::lilac: return rgb(0.94, 0.89, 0.99);
    }
    return rgb(1.0, 0.97, 0.8);
}

PlumetTheme::Paper PlumetTheme::paper(const QUuid &id)
{
    // Sum of the characters of the lower-case text: stable across devices and relaunches.
    const QString text = id.toString(QUuid::WithoutBraces).toLower();
    int sum = 0;
    for (QChar c : text)
        sum += c.unicode();
    // Unicode values are positive, so the sum is never negative; a sum of 3,037 gives 3,037 % 5 =
    // 2, the third entry.
    return allPapers().at(sum % 5);
}

PlumetTheme::Paper PlumetTheme::paper(const Plumet &plumet)
{
    // A colour text that names no paper falls through to the id-derived paper.
    if (plumet.color) {
        if (const auto chosen = paperFromRawValue(*plumet.color))
            return *chosen;
    }
    return paper(plumet.id);
}
