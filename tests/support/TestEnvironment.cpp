#include "support/TestEnvironment.h"

#include "platform/Preferences.h"

namespace {
const char *const kVariables[]
    = {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
}

TestEnvironment::TestEnvironment()
{
    for (const char *name : kVariables) {
        m_savedEnv.insert(name, qgetenv(name));
        const QString sub = m_dir.path() + u'/' + QString::fromLatin1(name).toLower();
        QDir().mkpath(sub);
        QFile::setPermissions(sub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(name, sub.toUtf8());
    }
    Preferences::setFileForTesting(m_dir.path() + QStringLiteral("/xdg_config_home/Plumetta/preferences.ini"));
    SecretStore::setShared(&m_secrets);
}

TestEnvironment::~TestEnvironment()
{
    SecretStore::setShared(nullptr);
    for (auto it = m_savedEnv.constBegin(); it != m_savedEnv.constEnd(); ++it) {
        if (it.value().isEmpty())
            qunsetenv(it.key().constData());
        else
            qputenv(it.key().constData(), it.value());
    }
    Preferences::setFileForTesting({});
}
