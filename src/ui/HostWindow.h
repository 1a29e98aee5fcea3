#pragma once

#include <QWidget>

class QMenuBar;
class QVBoxLayout;

// An ordinary top-level window that hosts one content view (the first-run gate, Settings) and,
// while it has one, the application's minimal main menu. Tells its owner just before it closes.
class HostWindow : public QWidget
{
    Q_OBJECT

public:
    HostWindow(const QString &title, QWidget *content, const QSize &contentSize);

    QWidget *content() const { return m_content; }
    // Fixes the content's size and minimum size; the window follows.
    void setContentSize(const QSize &size);
    void setMenuBar(QMenuBar *bar);
    // Centres the window on the visible area of its screen.
    void centre();

Q_SIGNALS:
    // Emitted while the window is still visible, before it hides.
    void willClose();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QVBoxLayout *m_layout;
    QWidget *m_content;
};
