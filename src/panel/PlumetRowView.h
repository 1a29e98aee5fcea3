#pragma once

#include "notes/Plumet.h"

#include <QWidget>

class QFontMetrics;
class QTimer;

// The one-glance summary that heads every note card: a semibold title (unless suppressed), a muted
// preview line, and at the trailing edge a paperclip for a note with a file and its sync badge
// (mirrored right to left). It only
// displays; clicks pass through to the card behind it.
class PlumetRowView : public QWidget
{
    Q_OBJECT

public:
    enum class Badge { none, progress, synced, failed };

    explicit PlumetRowView(QWidget *parent = nullptr);

    void setPlumet(const Plumet &plumet, bool isSelected, bool suppressTitle);
    const Plumet &plumet() const { return m_plumet; }
    bool isSelected() const { return m_isSelected; }
    bool suppressTitle() const { return m_suppressTitle; }

    // What the row shows, for tests and accessibility.
    QString titleText() const;
    QString subtitleText() const;
    // The preview line as drawn in `width` pixels: elided at the end, but for a file the name is
    // elided in its middle so its size stays readable.
    QString elidedSubtitle(const QFontMetrics &fm, int width) const;
    bool showsPaperclip() const { return m_plumet.attachment.has_value(); }
    Badge badge() const;
    static Badge badgeFor(Plumet::SyncState state);

    // Height of a row with and without its title line.
    static int rowHeight(bool withTitle);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateSpinner();

    Plumet m_plumet;
    bool m_isSelected = false;
    bool m_suppressTitle = false;
    QString m_title;
    QString m_subtitle;
    QTimer *m_spinner = nullptr;
    int m_spinnerStep = 0;
};
