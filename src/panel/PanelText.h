#pragma once

#include <QString>

struct Plumet;

// The words the panel derives from notes and the store: pure functions, so the views stay thin.
namespace PanelText {

// The title a note's row shows: its title when not empty; else the first 48 user-perceived
// characters of its text; else its file's name; else "Untitled".
QString displayTitle(const Plumet &plumet);
// The row's preview line: "<file> · <size>" for a note with a file; "Empty" without text; else the
// first line of the text that is not empty ("" when the text holds only line feeds).
QString subtitle(const Plumet &plumet);
// The first `count` grapheme clusters of a text (an emoji or a letter with its combining marks is one).
QString leadingCharacters(const QString &text, int count);
// "3 Plumets · 12 KB / 10.74 GB".
QString storageLabel(int noteCount, qint64 usedBytes, qint64 limitBytes);
// Width of the storage bar's fill: the used fraction of the track, at least a 4-pixel stub and at
// most the whole track.
qreal storageFillWidth(qreal trackWidth, qint64 usedBytes, qint64 limitBytes);
// The delete confirmation's message: whether the note also goes from the user's other devices.
QString deleteMessage(bool deletesEverywhere);

} // namespace PanelText
