#pragma once

#include "account/CasResponse.h"
#include "account/CorvaneError.h"
#include "foundation/CancellationToken.h"
#include "foundation/SharedResult.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// Runs at most one session refresh at a time and never spends a refresh token twice. A call with
// a token already spent returns the newest answer without a request; a call while a refresh runs
// joins it and gets its answer, whatever token it was for; otherwise the call starts a refresh.
// `onRotated` runs, and the spent token and the answer are recorded, before any caller resumes.
//
// Lives on the main thread; there is no co_await between a check of its state and the update.
class TokenRefresher : public QObject
{
    Q_OBJECT

public:
    // What one refresh request gave: an answer to keep and, when the service also asked for an
    // upgrade, the error every caller gets once the answer has been kept.
    struct Outcome
    {
        CasResponse answer;
        std::optional<CorvaneError> thenFail;
    };
    using Perform = std::function<QCoro::Task<Outcome>()>;
    using OnRotated = std::function<void(const QString &spentToken, const CasResponse &answer)>;

    explicit TokenRefresher(QObject *parent = nullptr);
    ~TokenRefresher() override;

    // Throws what the refresh threw; CancellationError when `cancel` fires first or the
    // refresher is destroyed while the call waits. A failed refresh leaves the token unspent.
    QCoro::Task<CasResponse> refresh(QString token, Perform perform, OnRotated onRotated,
                                     CancellationToken cancel = {});

    bool isRefreshing() const { return bool(m_inFlight); }
    bool isSpent(const QString &token) const { return m_consumedTokens.contains(token); }

private:
    using Flight = SharedResult<CasResponse>;
    QCoro::Task<void> fly(std::shared_ptr<Flight> flight, QString token, Perform perform, OnRotated onRotated);

    std::shared_ptr<Flight> m_inFlight;
    QSet<QString> m_consumedTokens; // never pruned
    std::optional<CasResponse> m_lastResult;
    CancellationSource m_life;
};
