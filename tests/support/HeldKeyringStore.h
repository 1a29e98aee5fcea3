#pragma once

#include "support/FakeSecretStore.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

#include <atomic>

// A keyring that does not answer, once asked to: every call waits until the test lets it go (at
// most 10 s, so that a call made on the test's own thread ends the test). It counts the calls made
// on the main thread, which must never reach it.
class HeldKeyringStore : public FakeSecretStore
{
public:
    int add(const QString &service, const QString &account, const QByteArray &data) override
    {
        hold();
        return FakeSecretStore::add(service, account, data);
    }
    int update(const QString &service, const QString &account, const QByteArray &data) override
    {
        hold();
        return FakeSecretStore::update(service, account, data);
    }
    int copy(const QString &service, const QString &account, QByteArray *out) override
    {
        hold();
        return FakeSecretStore::copy(service, account, out);
    }
    int remove(const QString &service, const QString &account) override
    {
        hold();
        return FakeSecretStore::remove(service, account);
    }
    int removeAll(const QString &service) override
    {
        hold();
        return FakeSecretStore::removeAll(service);
    }
    // Every item in one go, as an open keyring tells them.
    std::optional<AllItems> readAll() override
    {
        hold();
        return items();
    }
    // Lets every held call go, and the later ones through.
    void letGo()
    {
        holding = false;
        m_letGo.release(1000);
    }
    // Lets `calls` held calls go; later ones are held still.
    void letGo(int calls) { m_letGo.release(calls); }

    std::atomic<bool> holding{false};
    std::atomic<bool> waiting{false};
    std::atomic<int> mainThreadCalls{0};

private:
    void hold()
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++mainThreadCalls;
        if (!holding)
            return;
        waiting = true;
        (void)m_letGo.tryAcquire(1, 10000);
        waiting = false;
    }

    QSemaphore m_letGo;
};
