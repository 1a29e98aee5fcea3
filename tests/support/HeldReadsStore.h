#pragma once

#include "support/FakeSecretStore.h"

#include <QSemaphore>

#include <atomic>

// Items whose reads wait, once asked to, until the test lets them go: a keyring that does not
// answer. The wait is bounded so that a read made on the test's own thread ends the test.
class HeldReadsStore : public FakeSecretStore
{
public:
    int copy(const QString &service, const QString &account, QByteArray *out) override
    {
        if (holding) {
            waiting = true;
            (void)m_letGo.tryAcquire(1, 10000);
            waiting = false;
        }
        return FakeSecretStore::copy(service, account, out);
    }
    void letGo(int reads) { m_letGo.release(reads); }

    std::atomic<bool> holding{false};
    std::atomic<bool> waiting{false};

private:
    QSemaphore m_letGo;
};
