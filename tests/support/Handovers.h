#pragma once

#include <QList>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// Values a fake hands to waiting tasks when the test says so, the way it would call a callback:
// the task resumes inside the call, so whatever it does is done when the call returns. Handovers
// still open when this object goes get their fallback then, so their tasks can finish.
class Handovers
{
public:
    Handovers() = default;
    Handovers(const Handovers &) = delete;
    Handovers &operator=(const Handovers &) = delete;
    ~Handovers()
    {
        const QList<std::function<void()>> open = std::exchange(m_fallbacks, {});
        for (const auto &end : open)
            end();
    }

    // A task that ends with the value given through `give`. Only the first value counts.
    template <typename T>
    QCoro::Task<T> wait(std::function<void(T)> &give, T fallback)
    {
        auto slot = std::make_shared<Slot<T>>();
        give = [slot](T value) {
            const auto keep = slot; // the task may replace this function while it resumes
            keep->give(std::move(value));
        };
        m_fallbacks.append([slot, fallback] { slot->give(fallback); });
        // The frame's `slot` keeps the slot alive; the awaiter only points at it.
        Awaiter<T> arrival{slot.get()};
        co_return co_await arrival;
    }

private:
    template <typename T>
    struct Slot
    {
        std::optional<T> value;
        std::coroutine_handle<> waiter;

        void give(T v)
        {
            if (value)
                return;
            value = std::move(v);
            if (waiter)
                std::exchange(waiter, {}).resume();
        }
    };

    template <typename T>
    struct Awaiter
    {
        Slot<T> *slot;
        bool await_ready() const { return slot->value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { slot->waiter = handle; }
        T await_resume() { return *slot->value; }
    };

    QList<std::function<void()>> m_fallbacks;
};
