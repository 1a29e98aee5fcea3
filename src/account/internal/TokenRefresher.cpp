#include "account/internal/TokenRefresher.h"

#include "foundation/Tasks.h"

TokenRefresher::TokenRefresher(QObject *parent)
    : QObject(parent)
{
}

TokenRefresher::~TokenRefresher() = default;

QCoro::Task<CasResponse> TokenRefresher::refresh(QString token, Perform perform, OnRotated onRotated,
                                                 CancellationToken cancel)
{
    const CancellationToken life = m_life.token();
    // Replay: the newest answer, which need not be the one that spent this token.
    if (m_consumedTokens.contains(token) && m_lastResult)
        co_return CasResponse(*m_lastResult); // a copy: co_return would move from the member
    std::shared_ptr<Flight> flight = m_inFlight;
    if (!flight) {
        flight = Flight::create();
        m_inFlight = flight;
        Tasks::start(this, fly(flight, token, std::move(perform), std::move(onRotated)),
                     QStringLiteral("session refresh"));
    }
    co_return co_await Flight::wait(flight, CancellationToken::either(life, cancel));
}

QCoro::Task<void> TokenRefresher::fly(std::shared_ptr<Flight> flight, QString token, Perform perform,
                                      OnRotated onRotated)
{
    const CancellationToken life = m_life.token();
    std::optional<Outcome> outcome;
    std::exception_ptr failure;
    try {
        outcome = co_await perform();
    } catch (...) {
        failure = std::current_exception();
    }
    if (life.isCancelled()) {
        flight->fail(std::make_exception_ptr(CancellationError()));
        co_return;
    }
    if (failure) {
        // The token stays unspent: the next call tries it again.
        if (m_inFlight == flight)
            m_inFlight.reset();
        flight->fail(failure);
        co_return;
    }

    if (onRotated) {
        try {
            onRotated(token, outcome->answer);
        } catch (...) {
            // The callback reports its own failures; the refresh itself succeeded.
        }
        if (life.isCancelled()) {
            flight->fail(std::make_exception_ptr(CancellationError()));
            co_return;
        }
    }
    m_consumedTokens.insert(token);
    m_lastResult = outcome->answer;
    if (m_inFlight == flight)
        m_inFlight.reset();
    if (outcome->thenFail)
        flight->fail(std::make_exception_ptr(*outcome->thenFail));
    else
        flight->resolve(outcome->answer);
}
