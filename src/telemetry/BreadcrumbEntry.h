#pragma once

#include <QJsonObject>
#include <QString>

// One step that led to an error report, carried with its event (at most ten per event).
struct BreadcrumbEntry
{
    QString ts;
    QString level;
    QString category;
    QString msg;

    bool operator==(const BreadcrumbEntry &) const = default;

    // The four keys, always present.
    QJsonObject toJson() const;
};
