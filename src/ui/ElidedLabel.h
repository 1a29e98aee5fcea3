#pragma once

#include <QLabel>

// A one-line label that, given less width than its text needs, shows the start of the text with
// an ellipsis instead of widening its window or being cut off at the edge. text() stays whole.
class ElidedLabel : public QLabel
{
public:
    enum class Elide {
        // "The start of the te…"
        end,
        // An e-mail address loses letters before its '@' and keeps its domain whole:
        // "Signed in as ada.lov…@example.com". Without an '@' it elides at the end.
        keepingDomain,
    };

    using QLabel::QLabel;

    void setElide(Elide elide);
    Elide elide() const { return m_elide; }

    // The text as shown in `width` pixels with the metrics `fm`.
    static QString elidedText(const QString &text, const QFontMetrics &fm, int width, Elide elide);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Elide m_elide = Elide::end;
};
