#pragma once

#include "foundation/CancellationToken.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

// One result that any number of callers await: the single flight of a shared operation. The
// operation settles it once with a value or an error; every waiter then resumes (each through a
// queued call, so none runs inside the code that settles it) and gets the value or the error.
template <typename T>
class SharedResult
{
public:
    static std::shared_ptr<SharedResult> create() { return std::shared_ptr<SharedResult>(new SharedResult); }

    void resolve(T value)
    {
        if (m_settled)
            return;
        m_value = std::move(value);
        settle();
    }

    void fail(std::exception_ptr error)
    {
        if (m_settled)
            return;
        m_error = std::move(error);
        settle();
    }

    // The value, or the error it settled with; CancellationError when `cancel` fires first.
    static QCoro::Task<T> wait(std::shared_ptr<SharedResult> self, CancellationToken cancel)
    {
        if (!self->m_settled)
            co_await cancel.waitFor(&self->m_signal);
        if (!self->m_settled)
            throw CancellationError();
        if (self->m_error)
            std::rethrow_exception(self->m_error);
        // A copy: QCoro moves from an lvalue given to co_return, and the value is shared.
        co_return T(*self->m_value);
    }

private:
    SharedResult() = default;

    void settle()
    {
        m_settled = true;
        m_signal.fire();
    }

    bool m_settled = false;
    std::optional<T> m_value;
    std::exception_ptr m_error;
    WakeSignal m_signal;
};
