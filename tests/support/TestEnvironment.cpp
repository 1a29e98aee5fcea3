/*
 * Points each XDG variable at an owner-only folder inside the temporary folder, named after the
 * variable in lower case. The preferences file is then placed in the config folder and shared. The
 * destructor unshares the preferences and secret store before restoring the variables.
 */
#include "support/TestEnvironment.h"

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
    m_preferences
        = std::make_unique<Preferences>(m_dir.path() + QStringLiteral("/xdg_config_home/Plumetta/preferences.ini"));
    Preferences::setShared(m_preferences.get());
    SecretStore::setShared(&m_secrets);
}

TestEnvironment::~TestEnvironment()
{
    SecretStore::setShared(nullptr);
    Preferences::setShared(nullptr);
    for (auto it = m_savedEnv.constBegin(); it != m_savedEnv.constEnd(); ++it) {
        // qgetenv reads an unset variable and an empty one the same way, so both end up unset.
        if (it.value().isEmpty())
            qunsetenv(it.key().constData());
        else
            qputenv(it.key().constData(), it.value());
    }
}
