#pragma once

#include "panel/StatusItem.h"

// A tray item that is always there (the offscreen platform has none): it reports the icon
// rectangle it is given, and the test clicks it.
class FakeStatusItem : public StatusItem
{
public:
    explicit FakeStatusItem(QRect geometry = QRect(700, 0, 24, 24))
        : m_geometry(geometry)
    {
    }
    void setIcon(const QIcon &) override {}
    void setToolTip(const QString &text) override { toolTip = text; }
    void show() override { shown = true; }
    void setMenu(QMenu *m) override { menu = m; }
    bool hasButton() const override { return true; }
    QRect geometry() const override { return m_geometry; }
    void click() { Q_EMIT clicked(); }

    QString toolTip;
    bool shown = false;
    QMenu *menu = nullptr;

private:
    QRect m_geometry;
};
