#pragma once

#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <stdexcept>

// Runs a task to its end in a nested event loop and gives its value or rethrows its exception.
// (QCoro::waitFor never returns when the task throws.) A task still running after `timeoutMs`
// fails the wait with std::runtime_error instead of hanging the test.
namespace TaskWait {

namespace detail {

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> &task, std::optional<T> &value, std::exception_ptr &error, bool &done,
                        QEventLoop &loop)
{
    try {
        value.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<void> drive(QCoro::Task<void> &task, std::exception_ptr &error, bool &done, QEventLoop &loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline void run(QEventLoop &loop, const bool &done, int timeoutMs)
{
    if (done)
        return;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    if (!done)
        throw std::runtime_error("the task did not finish in time");
}

} // namespace detail

template <typename T>
T result(QCoro::Task<T> task, int timeoutMs = 30000)
{
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto driver = detail::drive(task, value, error, done, loop);
    detail::run(loop, done, timeoutMs);
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

inline void result(QCoro::Task<void> task, int timeoutMs = 30000)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto driver = detail::drive(task, error, done, loop);
    detail::run(loop, done, timeoutMs);
    if (error)
        std::rethrow_exception(error);
}

} // namespace TaskWait
