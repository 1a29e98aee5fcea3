#include "platform/linux/SecretServiceBackend.h"

// libsecret's headers use "signals" as an identifier; QT_NO_KEYWORDS keeps Qt's macro away.
#include <libsecret/secret.h>

#include <utility>
#include <vector>

namespace {

const SecretSchema *schema()
{
    static const SecretSchema s = {
        "com.corvane.Plumetta.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

struct ErrorGuard
{
    GError *error = nullptr;
    ErrorGuard() = default;
    ErrorGuard(const ErrorGuard &) = delete;
    ErrorGuard &operator=(const ErrorGuard &) = delete;
    ~ErrorGuard()
    {
        if (error)
            g_error_free(error);
    }
};

template <typename T>
struct Ref
{
    T *p = nullptr;
    explicit Ref(T *object = nullptr)
        : p(object)
    {
    }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    ~Ref()
    {
        if (p)
            g_object_unref(p);
    }
};

struct Attributes
{
    GHashTable *table;
    explicit Attributes(GHashTable *t)
        : table(t)
    {
    }
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;
    ~Attributes()
    {
        if (table)
            g_hash_table_unref(table);
    }
};

// ---- a Secret Service that never prompts ---------------------------------------------------------
// libsecret answers a daemon's prompt (unlock a collection, create the default one) by showing it
// and waiting for the user, possibly for ever. This program never asks: a prompt is dismissed and
// the call fails as a locked store would.

GError *promptRefused()
{
    return g_error_new_literal(SECRET_ERROR, SECRET_ERROR_IS_LOCKED,
                               "The Secret Service wants to prompt the user; not asked here");
}

void dismiss(SecretPrompt *prompt)
{
    // No reply is awaited: the daemon drops the prompt, or drops it with the connection.
    g_dbus_proxy_call(G_DBUS_PROXY(prompt), "Dismiss", g_variant_new("()"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                      nullptr, nullptr, nullptr);
}

GVariant *refusePromptSync(SecretService *, SecretPrompt *prompt, GCancellable *, const GVariantType *, GError **error)
{
    dismiss(prompt);
    g_propagate_error(error, promptRefused());
    return nullptr;
}

void refusePromptAsync(SecretService *self, SecretPrompt *prompt, const GVariantType *, GCancellable *cancellable,
                       GAsyncReadyCallback callback, gpointer userData)
{
    dismiss(prompt);
    GTask *task = g_task_new(self, cancellable, callback, userData);
    g_task_return_error(task, promptRefused());
    g_object_unref(task);
}

GVariant *refusePromptFinish(SecretService *, GAsyncResult *result, GError **error)
{
    return static_cast<GVariant *>(g_task_propagate_pointer(G_TASK(result), error));
}

void refusingClassInit(gpointer klass, gpointer)
{
    auto *serviceClass = static_cast<SecretServiceClass *>(klass);
    serviceClass->prompt_sync = &refusePromptSync;
    serviceClass->prompt_async = &refusePromptAsync;
    serviceClass->prompt_finish = &refusePromptFinish;
}

GType refusingServiceType()
{
    static const GType type = [] {
        GTypeQuery parent;
        g_type_query(SECRET_TYPE_SERVICE, &parent);
        return g_type_register_static_simple(SECRET_TYPE_SERVICE, "PlumettaPromptlessSecretService", parent.class_size,
                                             &refusingClassInit, parent.instance_size, nullptr, GTypeFlags(0));
    }();
    return type;
}

// ---- helpers ------------------------------------------------------------------------------------

bool isLockedError(const GError *error) { return g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED); }

// No session bus or nobody provides the service (and nobody can start it).
bool isAbsentError(const GError *error)
{
    if (!error)
        return false;
    gchar *remote = g_dbus_error_get_remote_error(error);
    const bool absent = remote
        && (g_str_equal(remote, "org.freedesktop.DBus.Error.ServiceUnknown")
            || g_str_equal(remote, "org.freedesktop.DBus.Error.NameHasNoOwner")
            || g_str_has_prefix(remote, "org.freedesktop.DBus.Error.Spawn."));
    g_free(remote);
    return absent;
}

// Calls made on the worker subscribe to D-Bus signals in the thread's default context: make that a
// context of this backend (never the main thread's), and run what has arrived there meanwhile.
class ContextScope
{
public:
    explicit ContextScope(GMainContext *context)
        : m_context(context)
    {
        g_main_context_push_thread_default(m_context);
        while (g_main_context_iteration(m_context, FALSE)) {
        }
    }
    ContextScope(const ContextScope &) = delete;
    ContextScope &operator=(const ContextScope &) = delete;
    ~ContextScope() { g_main_context_pop_thread_default(m_context); }

private:
    GMainContext *m_context;
};

} // namespace

// What a search found, split by whether the item could be opened.
struct SecretServiceBackend::Search
{
    int status = SecretStatus::success;
    std::vector<SecretItem *> unlocked;
    qsizetype locked = 0;
    GList *items = nullptr;

    Search() = default;
    Search(const Search &) = delete;
    Search &operator=(const Search &) = delete;
    Search(Search &&other) noexcept
        : status(other.status)
        , unlocked(std::move(other.unlocked))
        , locked(other.locked)
        , items(std::exchange(other.items, nullptr))
    {
    }
    Search &operator=(Search &&) = delete;
    ~Search() { g_list_free_full(items, g_object_unref); }
};

SecretServiceBackend::SecretServiceBackend()
    : m_context(g_main_context_new())
    , m_cancellable(g_cancellable_new())
{
}

SecretServiceBackend::~SecretServiceBackend()
{
    if (m_service)
        g_object_unref(m_service);
    g_object_unref(m_cancellable);
    g_main_context_unref(m_context);
}

void SecretServiceBackend::cancel() { g_cancellable_cancel(m_cancellable); }

QString SecretServiceBackend::absentReason() const
{
    QMutexLocker lock(&m_reasonMutex);
    return m_absentReason;
}

int SecretServiceBackend::failure(GError *error)
{
    if (isLockedError(error))
        return SecretStatus::interactionNotAllowed;
    // The daemon may have gone or restarted (its session with it): the next call connects afresh.
    if (m_service) {
        g_object_unref(m_service);
        m_service = nullptr;
    }
    return SecretStatus::notAvailable;
}

int SecretServiceBackend::connect()
{
    if (m_service)
        return SecretStatus::success;
    ErrorGuard g;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, m_cancellable, &g.error);
    const bool noBus = !bus && !g_cancellable_is_cancelled(m_cancellable);
    if (bus) {
        // A session bus that goes away must not end the program.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
        m_service = secret_service_open_sync(refusingServiceType(), nullptr, SECRET_SERVICE_OPEN_SESSION, m_cancellable,
                                             &g.error);
        if (m_service) {
            m_everConnected = true;
            return SecretStatus::success;
        }
    }
    // Absence is decided once, before anything was read: a service that answered before and fails
    // now may still hold items, and "not found" would be a lie.
    if (!m_everConnected && (noBus || isAbsentError(g.error))) {
        QMutexLocker lock(&m_reasonMutex);
        m_absentReason = g.error ? QString::fromUtf8(g.error->message) : QString();
        return SecretStatus::noSuchKeychain;
    }
    return failure(g.error);
}

SecretServiceBackend::Search SecretServiceBackend::search(const QString &service, const QString *account,
                                                          bool loadSecrets)
{
    Search result;
    if (const int status = connect()) {
        result.status = status;
        return result;
    }
    const QByteArray s = service.toUtf8();
    const QByteArray a = account ? account->toUtf8() : QByteArray();
    Attributes attributes(
        account ? secret_attributes_build(schema(), "service", s.constData(), "account", a.constData(), nullptr)
                : secret_attributes_build(schema(), "service", s.constData(), nullptr));
    if (!attributes.table) {
        result.status = SecretStatus::param;
        return result;
    }
    // Without SECRET_SEARCH_UNLOCK: locked items are listed, never opened.
    int flags = SECRET_SEARCH_ALL;
    if (loadSecrets)
        flags |= SECRET_SEARCH_LOAD_SECRETS;
    ErrorGuard g;
    result.items = secret_service_search_sync(m_service, schema(), attributes.table, SecretSearchFlags(flags),
                                              m_cancellable, &g.error);
    if (g.error) {
        result.status = failure(g.error);
        return result;
    }
    for (GList *l = result.items; l; l = l->next) {
        auto *item = static_cast<SecretItem *>(l->data);
        if (secret_item_get_locked(item))
            ++result.locked;
        else
            result.unlocked.push_back(item);
    }
    return result;
}

int SecretServiceBackend::deleteUnlocked(const Search &found)
{
    for (SecretItem *item : found.unlocked) {
        ErrorGuard g;
        if (!secret_item_delete_sync(item, m_cancellable, &g.error) || g.error)
            return failure(g.error);
    }
    return SecretStatus::success;
}

int SecretServiceBackend::absentStatus()
{
    const int collection = defaultCollectionStatus();
    return collection ? collection : SecretStatus::itemNotFound;
}

int SecretServiceBackend::defaultCollectionStatus(SecretCollection **open)
{
    ErrorGuard g;
    Ref<SecretCollection> collection(secret_collection_for_alias_sync(m_service, SECRET_COLLECTION_DEFAULT,
                                                                      SECRET_COLLECTION_NONE, m_cancellable, &g.error));
    if (g.error)
        return failure(g.error);
    // Creating the default collection needs a prompt: nothing is stored until the user makes one.
    if (!collection.p)
        return SecretStatus::noDefaultKeychain;
    // A locked collection may hold the item without the daemon being able to find it.
    if (secret_collection_get_locked(collection.p))
        return SecretStatus::interactionNotAllowed;
    if (open)
        *open = std::exchange(collection.p, nullptr);
    return SecretStatus::success;
}

int SecretServiceBackend::copy(const QString &service, const QString &account, QByteArray *out)
{
    ContextScope scope(m_context);
    const Search found = search(service, &account, true);
    if (found.status)
        return found.status;
    for (SecretItem *item : found.unlocked) {
        SecretValue *value = secret_item_get_secret(item);
        if (!value)
            continue;
        gsize length = 0;
        const gchar *bytes = secret_value_get(value, &length);
        if (out)
            *out = QByteArray(bytes, qsizetype(length));
        secret_value_unref(value);
        return SecretStatus::success;
    }
    if (found.locked > 0)
        return SecretStatus::interactionNotAllowed;
    if (!found.unlocked.empty())
        return SecretStatus::notAvailable; // listed, but its secret did not come
    return absentStatus();
}

int SecretServiceBackend::add(const QString &service, const QString &account, const QByteArray &data)
{
    ContextScope scope(m_context);
    const Search found = search(service, &account, false);
    if (found.status)
        return found.status;
    if (!found.unlocked.empty())
        return SecretStatus::duplicateItem;
    if (found.locked > 0)
        return SecretStatus::interactionNotAllowed;

    Ref<SecretCollection> collection;
    if (const int status = defaultCollectionStatus(&collection.p))
        return status;

    ErrorGuard g;
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    const QByteArray label = (account + QStringLiteral(" (") + service + u')').toUtf8();
    Attributes attributes(
        secret_attributes_build(schema(), "service", s.constData(), "account", a.constData(), nullptr));
    if (!attributes.table)
        return SecretStatus::param;
    SecretValue *value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
    Ref<SecretItem> item(secret_item_create_sync(collection.p, schema(), attributes.table, label.constData(), value,
                                                 SECRET_ITEM_CREATE_REPLACE, m_cancellable, &g.error));
    secret_value_unref(value);
    if (g.error || !item.p)
        return failure(g.error);
    return SecretStatus::success;
}

int SecretServiceBackend::update(const QString &service, const QString &account, const QByteArray &data)
{
    ContextScope scope(m_context);
    const Search found = search(service, &account, false);
    if (found.status)
        return found.status;
    if (found.unlocked.empty()) {
        if (found.locked > 0)
            return SecretStatus::interactionNotAllowed;
        return absentStatus();
    }
    // Every open copy gets the bytes, so whichever a reader finds first holds them.
    for (SecretItem *item : found.unlocked) {
        SecretValue *value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
        ErrorGuard g;
        const gboolean ok = secret_item_set_secret_sync(item, value, m_cancellable, &g.error);
        secret_value_unref(value);
        if (!ok || g.error)
            return failure(g.error);
    }
    return SecretStatus::success;
}

int SecretServiceBackend::remove(const QString &service, const QString &account)
{
    ContextScope scope(m_context);
    const Search found = search(service, &account, false);
    if (found.status)
        return found.status;
    if (const int status = deleteUnlocked(found))
        return status;
    // A copy in a locked collection is still there.
    if (found.locked > 0)
        return SecretStatus::interactionNotAllowed;
    if (!found.unlocked.empty())
        return SecretStatus::success;
    return absentStatus();
}

int SecretServiceBackend::removeAll(const QString &service)
{
    ContextScope scope(m_context);
    const Search found = search(service, nullptr, false);
    if (found.status)
        return found.status;
    if (const int status = deleteUnlocked(found))
        return status;
    if (found.locked > 0)
        return SecretStatus::interactionNotAllowed;
    const int collection = defaultCollectionStatus();
    // Without a default collection nothing of ours was ever stored.
    return collection == SecretStatus::noDefaultKeychain ? SecretStatus::success : collection;
}
