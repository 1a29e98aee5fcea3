#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class SettingsBackend;

// The brand-coloured card at the top of Settings' Account section: which account is signed in
// and a link to the web page where it is managed. Hidden, taking no room, while signed out.
class PlumettaAccountPortfolioCard : public QWidget
{
    Q_OBJECT

public:
    explicit PlumettaAccountPortfolioCard(SettingsBackend *backend, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    QPointer<SettingsBackend> m_backend;
    QLabel *m_email = nullptr;
    QLabel *m_lastsUntilQuit = nullptr;
    QPushButton *m_manage = nullptr;
};
