/*
 * A focusable area that takes both clicks and file drops. It accepts drags carrying at least one
 * local file URL and reports the first such file through fileDropped. It emits clicked for a
 * left-button press and release that both land inside it, or for Return, Enter or Space without
 * other modifiers. The hovering state follows drag enter, leave, drop and hide, and hoverChanged
 * is emitted only when that state actually changes. A focus mark is painted only while the area
 * has keyboard focus.
 */
#include "panel/editor/FileDropReceiver.h"

#include "ui/FocusMark.h"

#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

FileDropReceiver::FileDropReceiver(QWidget *parent)
    : QWidget(parent)
{
    // Tab focus only: clicking does not take focus, but keyboard users can still reach the area.
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void FileDropReceiver::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // Keypad Enter arrives with KeypadModifier, so that bit is masked out. Any other modifier
    // passes the key on to QWidget.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        Q_EMIT clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FileDropReceiver::paintEvent(QPaintEvent *)
{
    if (!hasFocus())
        return;
    QPainter p(this);
    FocusMark::draw(p, QRectF(rect()), 8);
}

// Skips remote URLs and local URLs whose path is empty. Null mime data, or data without URLs,
// gives an empty QUrl, which callers test with isEmpty.
QUrl FileDropReceiver::firstFileUrl(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls())
        return {};
    const QList<QUrl> urls = mime->urls();
    for (const QUrl &url : urls) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            return url;
    }
    return {};
}

void FileDropReceiver::setHovering(bool hovering)
{
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    Q_EMIT hoverChanged(hovering);
}

void FileDropReceiver::dragEnterEvent(QDragEnterEvent *event)
{
    if (firstFileUrl(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    setHovering(true);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void FileDropReceiver::dragMoveEvent(QDragMoveEvent *event)
{
    // Each move is accepted or refused on its own, by the same test as drag enter.
    if (firstFileUrl(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void FileDropReceiver::dragLeaveEvent(QDragLeaveEvent *event)
{
    setHovering(false);
    event->accept();
}

void FileDropReceiver::dropEvent(QDropEvent *event)
{
    // The event is accepted or ignored before fileDropped goes out, while this widget is certainly
    // still alive.
    const QUrl url = firstFileUrl(event->mimeData());
    if (url.isEmpty()) {
        event->ignore();
    } else {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
    // The owner may replace this region while it handles the file.
    const QPointer<FileDropReceiver> self(this);
    if (!url.isEmpty())
        Q_EMIT fileDropped(url);
    // Touches the widget only if the fileDropped handlers left it alive.
    if (self)
        setHovering(false);
}

void FileDropReceiver::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_mouseDownInside = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

// A click needs the press to have started here and the release to land inside. A release elsewhere
// clears the flag without emitting clicked.
void FileDropReceiver::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const bool wasDown = std::exchange(m_mouseDownInside, false);
    event->accept();
    if (wasDown && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

void FileDropReceiver::hideEvent(QHideEvent *event)
{
    // A drag that was over us when we vanished never sends its leave event here.
    setHovering(false);
    // A press whose release never arrives while the area is hidden must not turn a later release
    // into a click.
    m_mouseDownInside = false;
    QWidget::hideEvent(event);
}
