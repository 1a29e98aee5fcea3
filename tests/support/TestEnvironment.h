#pragma once

#include "platform/SecretStore.h"

#include <QTemporaryDir>

#include <memory>

// Gives a test its own world: XDG folders inside a temporary folder, a fresh preferences file and
// an in-memory secret store installed as the shared one. Restores everything when destroyed.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();

    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    QString root() const { return m_dir.path(); }
    InMemorySecretStore &secrets() { return m_secrets; }

private:
    QTemporaryDir m_dir;
    InMemorySecretStore m_secrets;
    QHash<QByteArray, QByteArray> m_savedEnv;
};
