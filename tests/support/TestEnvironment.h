#pragma once

#include "platform/Preferences.h"
#include "support/FakeSecretStore.h"

#include <QTemporaryDir>

#include <memory>

// Gives a test its own world: XDG folders inside a temporary folder, and a fresh preferences file
// and an in-memory secret store installed as the shared ones. Restores everything when destroyed.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();

    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    QString root() const { return m_dir.path(); }
    FakeSecretStore &secrets() { return m_secrets; }

private:
    QTemporaryDir m_dir;
    FakeSecretStore m_secrets;
    QHash<QByteArray, QByteArray> m_savedEnv;
    // Made once the folders are in place.
    std::unique_ptr<Preferences> m_preferences;
};
