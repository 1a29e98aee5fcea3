#pragma once

#include <QProxyStyle>

// The application's style: the platform's own, except for the chevron of a menu bar or tool bar
// that has run out of room, which is drawn here. Qt reads its own chevron from an image file, and
// reading any image makes Qt load every image-format plugin and its libraries (about a megabyte),
// at the first window with a menu bar, whether or not the chevron is ever shown.
class ApplicationStyle : public QProxyStyle
{
public:
    // Wraps a new instance of the style named `baseKey` (the one Qt chose for this desktop).
    explicit ApplicationStyle(const QString &baseKey);

    // Installs an ApplicationStyle over the style QApplication uses now; before the first window.
    static void install();

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};
