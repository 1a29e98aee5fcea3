// Another program on the X display for the Auto Plumet end-to-end test: one focused window that
// answers Ctrl+C by putting its next selection on the clipboard (first a text, then a PNG image)
// and Ctrl+V by reading the clipboard. Each event is one line on standard output:
//   focused                        the window has the keyboard focus
//   key <c|v> <modifiers>          a key press, modifiers as "Ctrl", "Ctrl+Shift", "none", ...
//   typed <character>              any other key that types a character
//   copied text|image              the clipboard now holds that selection
//   pasted text <text>             Ctrl+V found text
//   pasted image <width>x<height>  Ctrl+V found an image
//   pasted nothing
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QStringList>
#include <QWidget>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

QString modifierText(Qt::KeyboardModifiers modifiers)
{
    QStringList names;
    if (modifiers & Qt::ControlModifier)
        names.append(QStringLiteral("Ctrl"));
    if (modifiers & Qt::AltModifier)
        names.append(QStringLiteral("Alt"));
    if (modifiers & Qt::ShiftModifier)
        names.append(QStringLiteral("Shift"));
    if (modifiers & Qt::MetaModifier)
        names.append(QStringLiteral("Super"));
    return names.isEmpty() ? QStringLiteral("none") : names.join(QLatin1Char('+'));
}

class PeerWindow : public QWidget
{
public:
    PeerWindow()
    {
        setFocusPolicy(Qt::StrongFocus);
        resize(200, 100);
    }

protected:
    void focusInEvent(QFocusEvent *) override { say(QStringLiteral("focused")); }

    void keyPressEvent(QKeyEvent *event) override
    {
        const bool c = event->key() == Qt::Key_C, v = event->key() == Qt::Key_V;
        if (!c && !v) {
            if (!event->text().isEmpty() && event->text().at(0).isPrint())
                say(QStringLiteral("typed ") + event->text());
            return;
        }
        say(QStringLiteral("key %1 %2").arg(QLatin1Char(c ? 'c' : 'v')).arg(modifierText(event->modifiers())));
        if (event->modifiers() != Qt::ControlModifier)
            return;
        if (c)
            copy();
        else
            paste();
    }

private:
    void copy()
    {
        auto *mime = new QMimeData;
        if (m_copies++ == 0) {
            mime->setText(QStringLiteral("selection from the peer ✓"));
            QApplication::clipboard()->setMimeData(mime);
            say(QStringLiteral("copied text"));
            return;
        }
        QImage image(7, 5, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        mime->setImageData(image);
        QApplication::clipboard()->setMimeData(mime);
        say(QStringLiteral("copied image"));
    }

    void paste()
    {
        const QMimeData *mime = QApplication::clipboard()->mimeData();
        if (mime && mime->hasImage()) {
            const QImage image = qvariant_cast<QImage>(mime->imageData());
            say(QStringLiteral("pasted image %1x%2").arg(image.width()).arg(image.height()));
        } else if (mime && mime->hasText()) {
            say(QStringLiteral("pasted text ") + mime->text());
        } else {
            say(QStringLiteral("pasted nothing"));
        }
    }

    int m_copies = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    PeerWindow window;
    window.setWindowTitle(QStringLiteral("clipboard_peer"));
    window.show();
    window.activateWindow();
    window.setFocus();
    return app.exec();
}
