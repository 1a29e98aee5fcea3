#pragma once

#include <QObject>

// Holds an awaited step (a download, a request) until the test opens it:
// `co_await qCoro(&gate, &Gate::opened)` goes on at `Q_EMIT gate.opened()`.
class Gate : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void opened();
};
