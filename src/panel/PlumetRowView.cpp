/*
 * Draws a note's title and preview line from PanelText, with its sync badge and a paperclip laid
 * from the trailing edge inwards; the text gets the width the badges leave. Height depends only on
 * the fonts and whether the title is shown, so setPlumet asks for new geometry only when
 * suppression changes. A timer steps the upload spinner through twelve frames only while the row
 * is visible and uploading; setPlumet, show and hide each check this again.
 */
#include "panel/PlumetRowView.h"

#include "notes/PlumetStoreError.h"
#include "notes/PlumetTheme.h"
#include "panel/PanelText.h"
#include "ui/PanelIcons.h"
#include "ui/PanelStyle.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTimer>

namespace {
// One line only: line breaks in a title drawn from the text become spaces.
QString singleLine(QString text)
{
    for (QChar &c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return text;
}

constexpr int kInsetX = 12;
constexpr int kInsetY = 10;
constexpr int kLineSpacing = 3;
constexpr int kBadgeSize = 11;
constexpr int kSpinnerSize = 14;
constexpr int kBadgeSpacing = 6;
constexpr int kMinGap = 4;

QFont titleFont() { return PanelStyle::font(14, QFont::DemiBold); }
QFont subtitleFont() { return PanelStyle::font(11); }
} // namespace

PlumetRowView::PlumetRowView(QWidget *parent)
    : QWidget(parent)
{
    // The card's header takes the click wherever it lands.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PlumetRowView::setPlumet(const Plumet &plumet, bool isSelected, bool suppressTitle)
{
    // Compared before m_suppressTitle is overwritten.
    const bool heightChanges = suppressTitle != m_suppressTitle;
    m_plumet = plumet;
    m_isSelected = isSelected;
    m_suppressTitle = suppressTitle;
    m_title = PanelText::displayTitle(plumet);
    m_subtitle = PanelText::subtitle(plumet);
    setAccessibleName(suppressTitle ? m_subtitle : m_title + QStringLiteral(", ") + m_subtitle);
    if (heightChanges)
        updateGeometry();
    // A new sync state may start or stop the spinner.
    updateSpinner();
    update();
}

QString PlumetRowView::titleText() const { return m_suppressTitle ? QString() : m_title; }

QString PlumetRowView::subtitleText() const { return m_subtitle; }

PlumetRowView::Badge PlumetRowView::badgeFor(Plumet::SyncState state)
{
    switch (state) {
    case Plumet::SyncState::localOnly: return Badge::none;
    case Plumet::SyncState::uploading: return Badge::progress;
    case Plumet::SyncState::synced: return Badge::synced;
    case Plumet::SyncState::failed: return Badge::failed;
    }
    // Reached only for a value outside the four listed.
    return Badge::none;
}

PlumetRowView::Badge PlumetRowView::badge() const { return badgeFor(m_plumet.syncState); }

// Ten pixels of inset above and below; the title line adds its font height plus 3.
int PlumetRowView::rowHeight(bool withTitle)
{
    const int subtitle = QFontMetrics(subtitleFont()).height();
    const int title = withTitle ? QFontMetrics(titleFont()).height() + kLineSpacing : 0;
    return kInsetY + title + subtitle + kInsetY;
}

QSize PlumetRowView::sizeHint() const { return QSize(320, rowHeight(!m_suppressTitle)); }

QSize PlumetRowView::minimumSizeHint() const { return QSize(60, rowHeight(!m_suppressTitle)); }

void PlumetRowView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateSpinner();
}

void PlumetRowView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateSpinner();
}

void PlumetRowView::updateSpinner()
{
    // The indicator turns only while it can be seen.
    const bool spin = badge() == Badge::progress && isVisible();
    // The timer is made once, at the first upload shown, and then only started and stopped.
    if (spin && !m_spinner) {
        m_spinner = new QTimer(this);
        m_spinner->setInterval(83);
        connect(m_spinner, &QTimer::timeout, this, [this] {
            // Twelve steps of 83 ms make one turn in about a second.
            m_spinnerStep = (m_spinnerStep + 1) % 12;
            update();
        });
    }
    if (m_spinner) {
        if (spin && !m_spinner->isActive())
            m_spinner->start();
        else if (!spin)
            m_spinner->stop();
    }
}

void PlumetRowView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = PlumetTheme::ink();
    // Laid out from the leading edge; right to left, every place is mirrored.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const auto place
        = [&](const QRectF &r) { return rtl ? QRectF(width() - r.right(), r.top(), r.width(), r.height()) : r; };
    const Qt::Alignment leading = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;

    // Badges from the trailing edge inwards.
    int right = width() - kInsetX;
    const Badge b = badge();
    const int badgesTop = kInsetY;
    const int badgeRowHeight
        = m_suppressTitle ? QFontMetrics(subtitleFont()).height() : QFontMetrics(titleFont()).height();
    auto badgeRect = [&](int size) {
        const QRectF r(right - size, badgesTop + (badgeRowHeight - size) / 2.0, size, size);
        right -= size + kBadgeSpacing;
        return place(r);
    };
    switch (b) {
    case Badge::none: break;
    case Badge::progress:
        PanelIcons::drawSpinner(p, badgeRect(kSpinnerSize), PanelStyle::withOpacity(ink, 0.7), m_spinnerStep);
        break;
    case Badge::synced:
        PanelIcons::drawCloudCheck(p, badgeRect(kBadgeSize + 3), PanelStyle::withOpacity(ink, 0.55));
        break;
    case Badge::failed: PanelIcons::drawCloudExclamation(p, badgeRect(kBadgeSize + 3), PanelStyle::orange()); break;
    }
    if (showsPaperclip())
        PanelIcons::drawPaperclip(p, badgeRect(kBadgeSize), PanelStyle::withOpacity(ink, 0.7));

    // Example, width 320 with a synced badge: the badge spans 294 to 308 and right ends at 288, so
    // text ends at 290, 4 pixels before the badge, and is 278 wide.
    const int textRight = right + kBadgeSpacing - kMinGap;
    const int textWidth = std::max(0, textRight - kInsetX);
    int y = kInsetY;
    if (!m_suppressTitle) {
        const QFont f = titleFont();
        const QFontMetrics fm(f);
        p.setFont(f);
        p.setPen(ink);
        p.drawText(place(QRectF(kInsetX, y, textWidth, fm.height())), leading,
                   fm.elidedText(singleLine(m_title), Qt::ElideRight, textWidth));
        y += fm.height() + kLineSpacing;
    }
    const QFont f = subtitleFont();
    const QFontMetrics fm(f);
    p.setFont(f);
    p.setPen(PanelStyle::withOpacity(ink, 0.65));
    p.drawText(place(QRectF(kInsetX, y, textWidth, fm.height())), leading, elidedSubtitle(fm, textWidth));
}

QString PlumetRowView::elidedSubtitle(const QFontMetrics &fm, int width) const
{
    const QString line = singleLine(m_subtitle);
    // Without a file, or when the whole line fits, it is elided at its end.
    if (!m_plumet.attachment || fm.horizontalAdvance(line) <= width)
        return fm.elidedText(line, Qt::ElideRight, width);
    // A file's preview keeps its size: the name gives way first.
    const QString size = QStringLiteral(" \u00B7 ") + PlumetStoreError::formatFileBytes(m_plumet.attachment->sizeBytes);
    // The size part, a dot then the formatted byte count, keeps its full width; the name gets the
    // rest.
    const int nameWidth = width - fm.horizontalAdvance(size);
    // When even "M…" would not fit beside the size, the whole line is elided at its end instead.
    if (nameWidth < fm.horizontalAdvance(QStringLiteral("M\u2026")))
        return fm.elidedText(line, Qt::ElideRight, width);
    return fm.elidedText(singleLine(m_plumet.attachment->filename), Qt::ElideMiddle, nameWidth) + size;
}
