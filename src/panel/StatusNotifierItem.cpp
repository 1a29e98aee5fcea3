/*
 * Exports the program's own tray item on a session-bus connection of its own. Two plain objects
 * carry adaptors: one answers org.kde.StatusNotifierItem property reads and clicks by reading the
 * StatusNotifierItem's icon, tool tip and menu, and the other serves that menu as
 * com.canonical.dbusmenu. The item's setters emit change signals, which the adaptors turn into bus
 * signals such as NewIcon or LayoutUpdated. publish puts both objects on the bus once;
 * registerWithWatcher calls it and then asks the watcher asynchronously, reporting the answer
 * through registeredChanged, while forgetWatcher invalidates any answer still in flight. The wire
 * structs must be registered through registerWireTypes before any of them crosses the bus, which
 * the constructor does.
 */
#include "panel/StatusNotifierItem.h"

#include "foundation/Log.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QMenu>
#include <QtEndian>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// Object paths on the item's own connection. The Menu property hands kMenuPath to the host, and
// the destructor unregisters both exported paths.
const QString kItemPath = u"/StatusNotifierItem"_s;
const QString kMenuPath = u"/MenuBar"_s;
const QString kWatcherPath = u"/StatusNotifierWatcher"_s;
// The sizes a panel picks from: its own height decides.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64};
// How long a watcher may take to answer a registration.
constexpr int kRegisterTimeoutMs = 10000;

const Log &log()
{
    static const Log instance(u"statusitem"_s);
    return instance;
}

} // namespace

// The wire types of the two interfaces.
struct SniPixmap
{
    // Pixel dimensions of the rendered image. When pixmapsOf fills the struct, argb holds exactly
    // width * height * 4 bytes.
    int width = 0;
    int height = 0;
    QByteArray argb; // ARGB32 in network byte order
};
using SniPixmaps = QList<SniPixmap>;

// The (sa(iiay)ss) tool-tip structure. The item adaptor fills only the title.
struct SniToolTip
{
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString description;
};

// One entry of a dbusmenu layout, (ia{sv}av): its id, its properties and its children.
struct DBusMenuLayout
{
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayout> children;
};

// One (ia{sv}) entry of a GetGroupProperties answer.
struct DBusMenuProperties
{
    int id = 0;
    QVariantMap properties;
};
using DBusMenuPropertiesList = QList<DBusMenuProperties>;

// One (isvu) entry for EventGroup: the item id, the event name, its data and the host's timestamp.
struct DBusMenuEvent
{
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEvents = QList<DBusMenuEvent>;

// Lets the structs travel inside QVariant. The nested layout children and the D-Bus marshalling
// both rely on this.
Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)
Q_DECLARE_METATYPE(DBusMenuLayout)
Q_DECLARE_METATYPE(DBusMenuProperties)
Q_DECLARE_METATYPE(DBusMenuEvent)

QDBusArgument &operator<<(QDBusArgument &argument, const SniPixmap &pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.argb;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SniPixmap &pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.argb;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const SniToolTip &tip)
{
    argument.beginStructure();
    argument << tip.iconName << tip.pixmaps << tip.title << tip.description;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SniToolTip &tip)
{
    argument.beginStructure();
    argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.description;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuLayout &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    // Children go out as an array of variants (av), each wrapping a nested layout. This is why
    // DBusMenuLayout must be a registered metatype.
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayout &child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuLayout &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    // Reads the av back. Each variant holds a nested layout structure, which qdbus_cast unpacks
    // recursively through this same operator.
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        item.children.append(qdbus_cast<DBusMenuLayout>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuProperties &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuProperties &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuEvent &event)
{
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuEvent &event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

namespace {

void registerWireTypes()
{
    // Runs once per process: exchange returns true to every later caller. The list types are
    // registered after their element types.
    static std::atomic_bool registered = false;
    if (registered.exchange(true))
        return;
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SniToolTip>();
    qDBusRegisterMetaType<DBusMenuLayout>();
    qDBusRegisterMetaType<DBusMenuProperties>();
    qDBusRegisterMetaType<DBusMenuPropertiesList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEvents>();
}

// Renders the icon at each panel size and packs each result as big-endian ARGB32. A null icon
// gives an empty list, and a size for which the icon yields no image is skipped. For a 16 px
// request the buffer is 16 * 16 * 4 = 1024 bytes, one quint32 per pixel.
SniPixmaps pixmapsOf(const QIcon &icon)
{
    SniPixmaps pixmaps;
    if (icon.isNull())
        return pixmaps;
    for (const int size : kIconSizes) {
        const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        SniPixmap pixmap;
        pixmap.width = image.width();
        pixmap.height = image.height();
        // Sized from the image actually returned, which can be smaller than the size asked for.
        pixmap.argb.resize(qsizetype(image.width()) * image.height() * 4);
        // Format_ARGB32 keeps each pixel as a native quint32 0xAARRGGBB, and qToBigEndian writes
        // it in A, R, G, B byte order. Copying row by row through constScanLine follows the
        // image's own line layout.
        auto *out = reinterpret_cast<quint32 *>(pixmap.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                *out++ = qToBigEndian(line[x]);
        }
        pixmaps.append(pixmap);
    }
    return pixmaps;
}

// The label in dbusmenu's spelling: "_" marks the mnemonic, "__" is an underscore.
QString menuLabel(const QString &text)
{
    // Example: "&Open_file && more" becomes "_Open__file & more". The lone & before O turns into
    // the mnemonic _, the underscore is doubled, and && collapses to a literal &.
    QString label;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'_') {
            label += u"__"_s;
        } else if (c == u'&') {
            if (i + 1 < text.size() && text.at(i + 1) == u'&') {
                label += u'&';
                ++i;
            } else {
                label += u'_';
            }
        } else {
            label += c;
        }
    }
    return label;
}

} // namespace

// org.kde.StatusNotifierItem, at /StatusNotifierItem.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QString IconName READ empty)
    Q_PROPERTY(SniPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(SniPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(SniPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    // The adaptor sits on exported, the object registered at kItemPath, and reads everything from
    // item on demand. The item's change signals are forwarded as the protocol's New* signals so
    // that hosts re-read. A tool-tip change emits both NewToolTip and NewTitle.
    explicit StatusNotifierItemAdaptor(StatusNotifierItem *item, QObject *exported)
        : QDBusAbstractAdaptor(exported)
        , m_item(item)
    {
        connect(item, &StatusNotifierItem::iconChanged, this, &StatusNotifierItemAdaptor::NewIcon);
        connect(item, &StatusNotifierItem::toolTipChanged, this, &StatusNotifierItemAdaptor::NewToolTip);
        connect(item, &StatusNotifierItem::toolTipChanged, this, &StatusNotifierItemAdaptor::NewTitle);
    }

    // Fixed answers: the status is always Active and the window id is always 0. Both Id and Title
    // are the application name.
    QString category() const { return u"ApplicationStatus"_s; }
    QString id() const { return QCoreApplication::applicationName(); }
    QString title() const { return QCoreApplication::applicationName(); }
    QString status() const { return u"Active"_s; }
    int windowId() const { return 0; }
    // Serves every name-type property (IconName, IconThemePath, and the overlay and attention
    // names). Hosts are thus left with the pixmap properties.
    QString empty() const { return {}; }
    // Re-rendered on every property read, so a host always gets the current icon.
    SniPixmaps iconPixmap() const { return pixmapsOf(m_item->icon()); }
    SniPixmaps noPixmaps() const { return {}; }
    // Only the title slot carries the item's tool-tip text. The icon name, pixmaps and description
    // stay empty.
    SniToolTip toolTip() const { return {QString(), {}, m_item->toolTip(), QString()}; }
    // False tells the host that a primary click is an Activate call, not a request to show the
    // menu.
    bool itemIsMenu() const { return false; }
    // Without a menu, the property still needs an object path, so it names one that publish never
    // registers.
    QDBusObjectPath menu() const { return QDBusObjectPath(m_item->menu() ? kMenuPath : u"/NO_DBUSMENU"_s); }

public Q_SLOTS:
    // Primary and secondary host clicks are passed on with the host's coordinates.
    // SecondaryActivate and Scroll are accepted and do nothing.
    void Activate(int x, int y) { m_item->hostActivated(QPoint(x, y)); }
    void ContextMenu(int x, int y) { m_item->hostAskedForMenu(QPoint(x, y)); }
    void SecondaryActivate(int, int) {}
    void Scroll(int, const QString &) {}

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);

private:
    StatusNotifierItem *m_item;
};

// com.canonical.dbusmenu over the item's QMenu, at /MenuBar: its actions, separators and
// submenus, read afresh on each request; a click triggers the action on a later turn.
class DBusMenuAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    // Re-hooks the filter whenever the item's menu is replaced, and once right away, so a menu set
    // before publish is watched from the start.
    explicit DBusMenuAdaptor(StatusNotifierItem *item, QObject *exported)
        : QDBusAbstractAdaptor(exported)
        , m_item(item)
    {
        connect(item, &StatusNotifierItem::menuChanged, this, &DBusMenuAdaptor::watchMenu);
        watchMenu();
    }

    uint version() const { return 3; }
    // Read anew at each property request, so it follows the application's current layout
    // direction.
    QString textDirection() const { return QGuiApplication::isRightToLeft() ? u"rtl"_s : u"ltr"_s; }
    QString status() const { return u"normal"_s; }
    QStringList iconThemePath() const { return {}; }

public Q_SLOTS:
    // Builds the subtree under parentId fresh from the QMenu and returns the current revision,
    // which hosts match against LayoutUpdated. A depth of -1 asks for the whole tree; 0 asks for
    // the node alone.
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, DBusMenuLayout &layout)
    {
        layout = layoutOf(parentId, recursionDepth, propertyNames);
        return m_revision;
    }

    // Ids that resolve to no action are still listed, each with an empty property map.
    DBusMenuPropertiesList GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
    {
        DBusMenuPropertiesList list;
        for (const int id : ids)
            list.append({id, propertiesOf(id, propertyNames)});
        return list;
    }

    // Goes through the full property builder with a one-name filter. A property left at its
    // default is absent from the map, so it comes back as an empty QVariant.
    QDBusVariant GetProperty(int id, const QString &name) { return QDBusVariant(propertiesOf(id, {name}).value(name)); }

    // Only clicked is acted on. Every other event id, any unknown id and any disabled action are
    // ignored.
    void Event(int id, const QString &eventId, const QDBusVariant &, uint)
    {
        if (eventId != u"clicked")
            return;
        QAction *action = m_ids.key(id);
        if (!action || !action->isEnabled())
            return;
        // After the answer: the action may open a window or end the program.
        QPointer<QAction> later(action);
        // With a queued connection, the lambda runs from the event loop after this call has
        // returned. QPointer makes it skip an action that was deleted in between.
        QMetaObject::invokeMethod(
            this,
            [later] {
                if (later)
                    later->trigger();
            },
            Qt::QueuedConnection);
    }

    // Returns the ids it could not resolve. Id 0, the root, counts as known and is passed to
    // Event, where it resolves to no action and does nothing.
    QList<int> EventGroup(const DBusMenuEvents &events)
    {
        QList<int> unknown;
        for (const DBusMenuEvent &event : events) {
            if (event.id != 0 && !m_ids.key(event.id))
                unknown.append(event.id);
            else
                Event(event.id, event.eventId, event.data, event.timestamp);
        }
        return unknown;
    }

    // The layout is built afresh on every GetLayout, so nothing needs refreshing before a menu
    // opens. False says no update is needed.
    bool AboutToShow(int) { return false; }

    // Likewise, no item needs an update and no id is reported as an error.
    QList<int> AboutToShowGroup(const QList<int> &, QList<int> &idErrors)
    {
        idErrors.clear();
        return {};
    }

Q_SIGNALS:
    void ItemsPropertiesUpdated(const DBusMenuPropertiesList &updated, const DBusMenuPropertiesList &removed);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

protected:
    // Sees the events of the menu it was installed on. The first action added, changed or removed
    // in a turn queues one announceChange; later events in the same turn find m_changePending set
    // and add nothing. Every event is still passed on unchanged.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::ActionAdded:
        case QEvent::ActionChanged:
        case QEvent::ActionRemoved:
            // Told once per turn, however many actions changed.
            if (!m_changePending) {
                m_changePending = true;
                QMetaObject::invokeMethod(this, &DBusMenuAdaptor::announceChange, Qt::QueuedConnection);
            }
            break;
        default: break;
        }
        return QDBusAbstractAdaptor::eventFilter(watched, event);
    }

private:
    // Moves the filter from the old menu to the new one. m_watched is a QPointer, so an old menu
    // that was already deleted is simply skipped. Announcing a change makes hosts fetch the new
    // layout.
    void watchMenu()
    {
        if (m_watched)
            m_watched->removeEventFilter(this);
        m_watched = m_item->menu();
        if (m_watched)
            m_watched->installEventFilter(this);
        announceChange();
    }

    // Each call raises the revision and tells hosts that the whole tree, from parent 0 down, is
    // stale.
    void announceChange()
    {
        m_changePending = false;
        ++m_revision;
        Q_EMIT LayoutUpdated(m_revision, 0);
    }

    // An id is handed out once per action and kept for the action's life, so an id a host has
    // cached keeps naming the same action across layouts. The destroyed connection drops the
    // entry, so a freed pointer is never looked up again. Ids start at 1, leaving 0 for the root.
    int idOf(QAction *action)
    {
        auto it = m_ids.constFind(action);
        if (it != m_ids.constEnd())
            return *it;
        const int id = ++m_lastId;
        m_ids.insert(action, id);
        connect(action, &QObject::destroyed, this, [this, action] { m_ids.remove(action); });
        return id;
    }

    // Id 0 is the item's own menu. Any other id gives its action's submenu, or null for a plain or
    // unknown action.
    QMenu *menuOf(int id)
    {
        if (id == 0)
            return m_item->menu();
        QAction *action = m_ids.key(id);
        return action ? action->menu() : nullptr;
    }

    // Adds only the properties that differ from dbusmenu's defaults, so an enabled, visible action
    // sends no enabled or visible key. An empty names list means every property. Example: a
    // checkable action in an action group, asked for all properties, gives its label, toggle-type
    // radio and toggle-state 0 or 1.
    QVariantMap propertiesOf(QAction *action, const QStringList &names) const
    {
        QVariantMap properties;
        const auto wanted = [&names](const QString &name) { return names.isEmpty() || names.contains(name); };
        if (action->isSeparator()) {
            if (wanted(u"type"_s))
                properties.insert(u"type"_s, u"separator"_s);
        } else if (wanted(u"label"_s)) {
            properties.insert(u"label"_s, menuLabel(action->text()));
        }
        if (!action->isEnabled() && wanted(u"enabled"_s))
            properties.insert(u"enabled"_s, false);
        if (!action->isVisible() && wanted(u"visible"_s))
            properties.insert(u"visible"_s, false);
        if (action->isCheckable()) {
            if (wanted(u"toggle-type"_s))
                properties.insert(u"toggle-type"_s, action->actionGroup() ? u"radio"_s : u"checkmark"_s);
            if (wanted(u"toggle-state"_s))
                properties.insert(u"toggle-state"_s, action->isChecked() ? 1 : 0);
        }
        if (action->menu() && wanted(u"children-display"_s))
            properties.insert(u"children-display"_s, u"submenu"_s);
        return properties;
    }

    // The root carries only children-display, whatever names were asked for.
    QVariantMap propertiesOf(int id, const QStringList &names)
    {
        if (id == 0)
            return {{u"children-display"_s, u"submenu"_s}};
        QAction *action = m_ids.key(id);
        return action ? propertiesOf(action, names) : QVariantMap();
    }

    // Recurses through menuOf, with each child's depth one less; -1 stays -1, meaning unlimited.
    // With depth 1 from the root, the result is the root plus one entry per top-level action, each
    // without children.
    DBusMenuLayout layoutOf(int id, int depth, const QStringList &names)
    {
        DBusMenuLayout layout;
        layout.id = id;
        layout.properties = propertiesOf(id, names);
        QMenu *menu = menuOf(id);
        if (!menu || depth == 0)
            return layout;
        const QList<QAction *> actions = menu->actions();
        for (QAction *action : actions)
            layout.children.append(layoutOf(idOf(action), depth < 0 ? -1 : depth - 1, names));
        return layout;
    }

    StatusNotifierItem *m_item;
    QPointer<QMenu> m_watched;
    // Maps each action to its id. key() looks up the reverse direction by scanning the hash.
    QHash<QAction *, int> m_ids;
    int m_lastId = 0;
    // Raised on every announceChange and returned by GetLayout.
    uint m_revision = 0;
    // Set while an announceChange is queued.
    bool m_changePending = false;
};

namespace {

// Numbers the connection name, so two items in one process never share a bus connection.
std::atomic_int g_itemCount = 0;

} // namespace

StatusNotifierItem::StatusNotifierItem(QObject *parent)
    : QObject(parent)
    , m_connectionName(u"plumetta-status-notifier-item-%1"_s.arg(++g_itemCount))
{
    registerWireTypes();
}

// Unregisters both objects only if publish succeeded, then drops the named connection in either
// case.
StatusNotifierItem::~StatusNotifierItem()
{
    if (m_published) {
        QDBusConnection bus(m_connectionName);
        bus.unregisterObject(kMenuPath);
        bus.unregisterObject(kItemPath);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
}

// Unlike setToolTip, there is no equality check here: every call makes hosts re-read IconPixmap.
void StatusNotifierItem::setIcon(const QIcon &icon)
{
    m_icon = icon;
    Q_EMIT iconChanged();
}

void StatusNotifierItem::setToolTip(const QString &text)
{
    if (text == m_toolTip)
        return;
    m_toolTip = text;
    Q_EMIT toolTipChanged();
}

// m_menu is a QPointer, so a menu that gets deleted reads as null without menuChanged being
// emitted.
void StatusNotifierItem::setMenu(QMenu *menu)
{
    if (menu == m_menu)
        return;
    m_menu = menu;
    Q_EMIT menuChanged();
}

// Empty until publish has succeeded. After that, it is the connection's unique name, the same one
// registerWithWatcher sends.
QString StatusNotifierItem::serviceName() const
{
    return m_published ? QDBusConnection(m_connectionName).baseService() : QString();
}

void StatusNotifierItem::hostActivated(QPoint at) { Q_EMIT activated(at); }

void StatusNotifierItem::hostAskedForMenu(QPoint at) { Q_EMIT contextMenuRequested(at); }

// Idempotent: after a success, later calls return true at once. On failure m_published stays
// false, so a later call tries again.
bool StatusNotifierItem::publish()
{
    if (m_published)
        return true;
    // A connection of its own: its unique name is the item's, whatever else the program exports.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!bus.isConnected()) {
        log().warn(u"No session bus for the tray icon"_s);
        return false;
    }
    // One plain object per path, because each path carries an adaptor for a different interface.
    // Both objects are children of the item.
    auto *itemObject = new QObject(this);
    new StatusNotifierItemAdaptor(this, itemObject);
    auto *menuObject = new QObject(this);
    new DBusMenuAdaptor(this, menuObject);
    if (!bus.registerObject(kItemPath, itemObject) || !bus.registerObject(kMenuPath, menuObject)) {
        log().warn(u"The session bus refused the tray icon's objects"_s);
        // If only the menu path failed, the item path is already registered. Unregistering it
        // before the delete keeps the connection from pointing at a deleted object.
        bus.unregisterObject(kItemPath);
        delete itemObject;
        delete menuObject;
        return false;
    }
    m_published = true;
    return true;
}

// Each call starts a new numbered registration. The reply handler drops any answer whose number is
// no longer current, because a later call or forgetWatcher came in between.
// registeredChanged(true) fires only on the first success after the item was unregistered. True
// only means the request was sent.
bool StatusNotifierItem::registerWithWatcher()
{
    if (!publish())
        return false;
    QDBusConnection bus(m_connectionName);
    QDBusMessage call
        = QDBusMessage::createMethodCall(watcherService, kWatcherPath, watcherService, u"RegisterStatusNotifierItem"_s);
    // The argument is the connection's unique name; the item is exported at kItemPath on that
    // connection.
    call.setArguments({bus.baseService()});
    const quint64 registration = ++m_registration;
    // Not awaited here: the watcher is another program, which may be slow or hung.
    auto *pending = new QDBusPendingCallWatcher(bus.asyncCall(call, kRegisterTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, registration](QDBusPendingCallWatcher *reply) {
        // Deleted later, because the pending-call watcher is still inside its own finished signal.
        reply->deleteLater();
        if (registration != m_registration)
            return;
        if (reply->isError()) {
            log().warn(u"The status-notifier watcher refused the tray icon: %1"_s.arg(reply->error().message()));
            return;
        }
        log().info(u"Tray icon registered with the status-notifier watcher"_s);
        if (!std::exchange(m_registered, true))
            Q_EMIT registeredChanged(true);
    });
    return true;
}

// Raising the counter disowns any registration still pending. registeredChanged(false) is emitted
// only if the item had been registered.
void StatusNotifierItem::forgetWatcher()
{
    ++m_registration;
    if (std::exchange(m_registered, false))
        Q_EMIT registeredChanged(false);
}

#include "StatusNotifierItem.moc"
