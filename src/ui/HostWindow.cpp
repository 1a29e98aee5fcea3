#include "ui/HostWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QVBoxLayout>

HostWindow::HostWindow(const QString &title, QWidget *content, const QSize &contentSize)
    : QWidget(nullptr, Qt::Window)
    , m_layout(new QVBoxLayout(this))
    , m_content(content)
{
    setWindowTitle(title);
    // A content whose look is fixed brings its palette to the whole window (menu bar and all),
    // so a dark desktop palette shows nowhere in it.
    if (content->testAttribute(Qt::WA_SetPalette))
        setPalette(content->palette());
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_content);
    setContentSize(contentSize);
}

void HostWindow::setContentSize(const QSize &size)
{
    m_content->setMinimumSize(size);
    m_content->resize(size);
    setMinimumSize(m_layout->totalMinimumSize());
    resize(minimumSize());
}

void HostWindow::setMenuBar(QMenuBar *bar)
{
    m_layout->setMenuBar(bar);
    setMinimumSize(m_layout->totalMinimumSize());
    resize(minimumSize());
}

void HostWindow::centre()
{
    QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    QRect frame = frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
}

void HostWindow::closeEvent(QCloseEvent *event)
{
    Q_EMIT willClose();
    QWidget::closeEvent(event);
}
