#pragma once

#include <QUrl>
#include <QWidget>

class QMimeData;

// A transparent region that takes local files dragged onto it and also acts as a button. It
// accepts only drags that carry at least one local file, reports the hover state once per change,
// hands over the first dropped file and reports a click (press and release inside it, or Return
// or Space while it has the keyboard). Its owner draws what lies underneath; it draws only its
// focus mark.
class FileDropReceiver : public QWidget
{
    Q_OBJECT

public:
    explicit FileDropReceiver(QWidget *parent = nullptr);

    bool isHovering() const { return m_hovering; }

    // The first local file among the URLs of a drag, or an empty URL when there is none. Folders
    // count: any local file URL does.
    static QUrl firstFileUrl(const QMimeData *mime);

Q_SIGNALS:
    void clicked();
    void hoverChanged(bool hovering);
    void fileDropped(const QUrl &fileUrl);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void setHovering(bool hovering);

    bool m_mouseDownInside = false;
    bool m_hovering = false;
};
