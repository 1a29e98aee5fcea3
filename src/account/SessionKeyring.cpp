#include "account/SessionKeyring.h"

SessionKeyring::SessionKeyring(const QString &appSlug, const std::optional<QString> &accessGroup, SecretStore *store)
    : m_appSlug(appSlug)
    , m_accessGroup(accessGroup)
    , m_store(store)
{
    // One thread: the jobs keep their order.
    m_thread.setMaxThreadCount(1);
}

SessionKeyring::~SessionKeyring() { m_thread.waitForDone(); }
