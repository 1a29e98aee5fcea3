#include "onboarding/SettingsFooter.h"

#include "onboarding/SettingsLinks.h"
#include "onboarding/SettingsWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QPushButton>

namespace {

constexpr int kSpacing = 6;
constexpr int kFontPixels = 11;
// Room on each side of a link's text inside its button.
constexpr int kLinkPadding = 4;

} // namespace

SettingsFooter::SettingsFooter(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("footer"));
    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(kSpacing);
    layout->addStretch();
    struct Link
    {
        QString text;
        QString path;
        QString query;
    };
    const QList<Link> links = {
        {QStringLiteral("Privacy Policy"), QStringLiteral("/privacy/plumetta"), {}},
        {QStringLiteral("Terms of Service"), QStringLiteral("/terms/plumetta"), {}},
        {QStringLiteral("Support"), QStringLiteral("/contact"), QStringLiteral("app=plumetta")},
    };
    QFont font = this->font();
    font.setPixelSize(kFontPixels);
    for (qsizetype i = 0; i < links.size(); ++i) {
        if (i > 0) {
            auto *dot = new QLabel(QStringLiteral("\u00b7"), this);
            dot->setAlignment(Qt::AlignCenter);
            dot->setForegroundRole(QPalette::PlaceholderText);
            layout->addWidget(dot);
        }
        QPushButton *button = SettingsWidgets::linkButton(links[i].text, this);
        button->setObjectName(links[i].text);
        button->setFont(font);
        // Each link as wide as its text and the same padding: a push button's minimum width would
        // widen the short ones and leave uneven gaps around the dots.
        button->setFixedWidth(button->fontMetrics().horizontalAdvance(links[i].text) + 2 * kLinkPadding);
        connect(button, &QPushButton::clicked, this, [link = links[i]] { SettingsLinks::open(link.path, link.query); });
        layout->addWidget(button);
    }
    layout->addStretch();
}
