#pragma once

class QColor;
class QFont;
class QLabel;
class QString;
class QWidget;

// A label of the panels' look: its font and text colour set, nothing else.
QLabel *makeLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent);
