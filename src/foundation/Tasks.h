#pragma once

#include "foundation/Log.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <utility>

// Tasks that nobody awaits. Such a task runs at once until its first co_await and frees itself
// when it ends. It is tied to an owner: the task's own code checks a QPointer to its owner after
// every co_await (the one "still alive" idiom of the code base) and stops when it is gone; the
// helper logs an exception that escapes it while the owner lives, so a failure never vanishes
// (unless the caller asks for quiet, below).
namespace Tasks {

// What becomes of an exception that escapes the task. Quiet is for the code that the log feeds
// (error telemetry): a line about its own failure would come back to it as an event.
enum class Failure { logged, quiet };

namespace detail {
template <typename T>
QCoro::Task<void> runDetached(QPointer<QObject> owner, QCoro::Task<T> task, QString what, Failure onFailure)
{
    QString failure;
    try {
        co_await std::move(task);
        co_return;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown exception");
    }
    if (owner && onFailure == Failure::logged)
        Log(QStringLiteral("Tasks")).error(what + QStringLiteral(" failed: ") + failure);
}
} // namespace detail

// Starts `task` without awaiting it; `what` names it in the log line of an escaping exception.
template <typename T>
void start(QObject *owner, QCoro::Task<T> &&task, const QString &what, Failure onFailure = Failure::logged)
{
    auto detached = detail::runDetached<T>(QPointer<QObject>(owner), std::move(task), what, onFailure);
    Q_UNUSED(detached);
}

} // namespace Tasks
