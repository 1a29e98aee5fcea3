#include "notes/PlumetStore.h"

#include "foundation/AnalyticsHook.h"
#include "notes/SyncEngineLink.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

constexpr QFile::Permissions kPrivateFile = QFile::ReadOwner | QFile::WriteOwner;

QDateTime now() { return Clock::shared().now(); }

qint64 floorSeconds(const QDateTime &t)
{
    const qint64 ms = t.toMSecsSinceEpoch();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// The engine reports nothing back to the store, so whatever the task ends with is dropped.
QCoro::Task<void> runDetached(std::function<QCoro::Task<void>()> start)
{
    try {
        co_await start();
    } catch (...) {
    }
}

void startDetached(std::function<QCoro::Task<void>()> start)
{
    // A QCoro task runs until its first suspension at once and frees itself when it ends.
    auto task = runDetached(std::move(start));
    Q_UNUSED(task);
}

QString quoted(const QString &name) { return u'\u201C' + name + u'\u201D'; }

// Copies a file under a temporary name beside the target and only then puts it in place, so a
// failed copy leaves whatever was at the target untouched.
void copyFileAtomically(const QString &source, const QString &target)
{
    const QString name = QFileInfo(source).fileName();
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw PlumetFileError(QStringLiteral("The file %1 couldn't be opened: %2").arg(quoted(name), in.errorString()));
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        throw PlumetFileError(QStringLiteral("The file %1 couldn't be copied: %2").arg(quoted(name), out.errorString()));
    out.setPermissions(kPrivateFile);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0)
            throw PlumetFileError(QStringLiteral("The file %1 couldn't be read: %2").arg(quoted(name), in.errorString()));
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n)
            throw PlumetFileError(QStringLiteral("The file %1 couldn't be copied: %2").arg(quoted(name), out.errorString()));
    }
    if (!out.commit())
        throw PlumetFileError(QStringLiteral("The file %1 couldn't be copied: %2").arg(quoted(name), out.errorString()));
    Paths::makePrivateFile(target);
}

// --- the notes file's writer ---------------------------------------------------------------------
// Written by hand rather than through QJsonDocument: the whole file is rewritten on every change and
// this is several times faster. The output is what QJsonDocument would write: keys sorted, one
// member per line, four spaces per level.

void appendEscaped(QByteArray &out, const QString &text)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    const char *p = utf8.constData();
    const qsizetype n = utf8.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c != '"' && c != '\\' && c >= 0x20)
            continue;
        out.append(p + start, i - start);
        start = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(escape, 6);
        }
        }
    }
    out.append(p + start, n - start);
    out += '"';
}

void appendDate(QByteArray &out, const QDateTime &date)
{
    if (!date.isValid()) {
        appendEscaped(out, Plumet::formatIso8601(date));
        return;
    }
    // Civil date from days since 1970 (proleptic Gregorian), whole seconds.
    const qint64 ms = date.toMSecsSinceEpoch();
    const qint64 secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    const qint64 days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    const qint64 sod = secs - days * 86400;
    const qint64 z = days + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const qint64 day = doy - (153 * mp + 2) / 5 + 1;
    const qint64 month = mp < 10 ? mp + 3 : mp - 9;
    const qint64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 0 || year > 9999) {
        appendEscaped(out, Plumet::formatIso8601(date));
        return;
    }
    char buffer[22];
    auto put = [&buffer](int at, qint64 value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            buffer[at + i] = char('0' + value % 10);
            value /= 10;
        }
    };
    buffer[0] = '"';
    put(1, year, 4);
    buffer[5] = '-';
    put(6, month, 2);
    buffer[8] = '-';
    put(9, day, 2);
    buffer[11] = 'T';
    put(12, sod / 3600, 2);
    buffer[14] = ':';
    put(15, (sod / 60) % 60, 2);
    buffer[17] = ':';
    put(18, sod % 60, 2);
    buffer[20] = 'Z';
    buffer[21] = '"';
    out.append(buffer, 22);
}

void appendMember(QByteArray &out, int depth, const char *key)
{
    out.append(qsizetype(depth) * 4, ' ');
    out += '"';
    out += key;
    out += "\": ";
}

void appendNote(QByteArray &out, const Plumet &p)
{
    out += "    {\n";
    if (p.attachment) {
        const Attachment &a = *p.attachment;
        appendMember(out, 2, "attachment");
        out += "{\n";
        appendMember(out, 3, "filename");
        appendEscaped(out, a.filename);
        out += ",\n";
        if (a.localPath) {
            appendMember(out, 3, "localPath");
            appendEscaped(out, *a.localPath);
            out += ",\n";
        }
        appendMember(out, 3, "mimeType");
        appendEscaped(out, a.mimeType);
        out += ",\n";
        if (a.remoteKey) {
            appendMember(out, 3, "remoteKey");
            appendEscaped(out, *a.remoteKey);
            out += ",\n";
        }
        appendMember(out, 3, "sizeBytes");
        out += QByteArray::number(a.sizeBytes);
        out += "\n        },\n";
    }
    if (p.color) {
        appendMember(out, 2, "color");
        appendEscaped(out, *p.color);
        out += ",\n";
    }
    appendMember(out, 2, "createdAt");
    appendDate(out, p.createdAt);
    out += ",\n";
    appendMember(out, 2, "id");
    out += '"';
    out += p.id.toByteArray(QUuid::WithoutBraces).toUpper();
    out += "\",\n";
    appendMember(out, 2, "pinned");
    out += p.pinned ? "true,\n" : "false,\n";
    appendMember(out, 2, "syncState");
    appendEscaped(out, Plumet::syncStateName(p.syncState));
    out += ",\n";
    appendMember(out, 2, "text");
    appendEscaped(out, p.text);
    out += ",\n";
    appendMember(out, 2, "title");
    appendEscaped(out, p.title);
    out += ",\n";
    appendMember(out, 2, "updatedAt");
    appendDate(out, p.updatedAt);
    out += "\n    }";
}

// Keeps one note per identifier (the latest change) should the file hold the same one twice.
QList<Plumet> withoutDuplicates(QList<Plumet> plumets)
{
    QHash<QUuid, qsizetype> seen;
    seen.reserve(plumets.size());
    QList<bool> drop(plumets.size(), false);
    bool any = false;
    for (qsizetype i = 0; i < plumets.size(); ++i) {
        const auto it = seen.constFind(plumets[i].id);
        if (it == seen.constEnd()) {
            seen.insert(plumets[i].id, i);
            continue;
        }
        any = true;
        if (plumets[i].updatedAt > plumets[*it].updatedAt) {
            drop[*it] = true;
            seen[plumets[i].id] = i;
        } else {
            drop[i] = true;
        }
    }
    if (!any)
        return plumets;
    QList<Plumet> result;
    result.reserve(seen.size());
    for (qsizetype i = 0; i < plumets.size(); ++i) {
        if (!drop[i])
            result.append(std::move(plumets[i]));
    }
    return result;
}

// A server note replaces the local one only when it is newer. The notes file keeps whole seconds,
// so an unsent local edit read back from it may look older than a server version of the same
// second that it actually follows: within the same second the unsent edit wins.
bool serverWins(const Plumet &server, const Plumet &local)
{
    if (server.updatedAt <= local.updatedAt)
        return false;
    if (local.syncState != Plumet::SyncState::synced && floorSeconds(server.updatedAt) <= floorSeconds(local.updatedAt))
        return false;
    return true;
}

} // namespace

PlumetStore::PlumetStore(QObject *parent)
    : QObject(parent)
    , m_log(QStringLiteral("store"))
{
    QString base = Paths::dataDir();
    if (!Paths::ensurePrivateDir(base)) {
        // Never a shared temporary folder: the private per-user one.
        m_log.warn(QStringLiteral("data folder unavailable; keeping notes in the private temporary folder"));
        base = Paths::privateTempDir();
        Paths::ensurePrivateDir(base);
    }
    m_baseDirectory = QDir::cleanPath(base);
    m_storeURL = m_baseDirectory + QStringLiteral("/plumets.json");
    m_attachmentsRoot = m_baseDirectory + QStringLiteral("/Attachments");
}

PlumetStore::~PlumetStore() = default;

std::optional<Plumet> PlumetStore::plumet(const QUuid &id) const
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return std::nullopt;
    return m_plumets.at(i);
}

QString PlumetStore::attachmentFolder(const QUuid &id) const { return m_attachmentsRoot + u'/' + Plumet::idText(id); }

QString PlumetStore::currentAccountFolder() const
{
    if (!m_currentAccountScope)
        return {};
    return m_baseDirectory + QStringLiteral("/Accounts/") + *m_currentAccountScope;
}

qsizetype PlumetStore::indexOf(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_plumets.size(); ++i) {
        if (m_plumets.at(i).id == id)
            return i;
    }
    return -1;
}

void PlumetStore::setPlumets(QList<Plumet> plumets)
{
    if (plumets == m_plumets)
        return;
    m_plumets = std::move(plumets);
    Q_EMIT plumetsChanged();
}

void PlumetStore::setPaths(const QString &storeURL, const QString &attachmentsRoot)
{
    if (storeURL != m_storeURL) {
        m_storeURL = storeURL;
        Q_EMIT storeURLChanged();
    }
    if (attachmentsRoot != m_attachmentsRoot) {
        m_attachmentsRoot = attachmentsRoot;
        Q_EMIT attachmentsRootChanged();
    }
}

// --- accounts ----------------------------------------------------------------------------------

std::optional<QString> PlumetStore::normalizedScope(const std::optional<QString> &accountId)
{
    if (!accountId)
        return std::nullopt;
    const QString trimmed = accountId->trimmed();
    if (trimmed.isEmpty() || !trimmed.startsWith(QStringLiteral("ca_")))
        return std::nullopt;
    auto allowed = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.'
               || u == u'_' || u == u'-';
    };
    // Whole user-perceived characters: a letter with a combining mark becomes one "_".
    QString result;
    result.reserve(trimmed.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    qsizetype start = 0;
    while (start < trimmed.size()) {
        qsizetype end = finder.toNextBoundary();
        if (end <= start)
            end = trimmed.size();
        const QStringView cluster = QStringView(trimmed).mid(start, end - start);
        if (cluster.size() == 1 && allowed(cluster.front()))
            result.append(cluster.front());
        else
            result.append(u'_');
        start = end;
    }
    return result;
}

void PlumetStore::activate(const std::optional<QString> &accountId)
{
    const std::optional<QString> scope = normalizedScope(accountId);
    if (scope == m_currentAccountScope)
        return;
    if (m_syncMarksPending)
        save(); // the deferred marks belong to the account being left
    m_currentAccountScope = scope;
    m_saveSuspended = false;
    if (scope) {
        const QString accounts = m_baseDirectory + QStringLiteral("/Accounts");
        Paths::ensurePrivateDir(accounts);
        const QString folder = accounts + u'/' + *scope;
        Paths::ensurePrivateDir(folder);
        setPaths(folder + QStringLiteral("/plumets.json"), folder + QStringLiteral("/Attachments"));
        Paths::ensurePrivateDir(m_attachmentsRoot);
        consumeLegacyFlatStoreIfNeeded();
        m_log.info(QStringLiteral("activated account folder"));
        setPlumets(load());
    } else {
        setPaths(m_baseDirectory + QStringLiteral("/plumets.json"), m_baseDirectory + QStringLiteral("/Attachments"));
        m_log.info(QStringLiteral("signed out; notes stay in memory"));
        setPlumets({});
    }
    Q_EMIT currentAccountScopeChanged();
}

void PlumetStore::consumeLegacyFlatStoreIfNeeded()
{
    if (m_didConsumeLegacyStore)
        return;
    m_didConsumeLegacyStore = true;
    Q_EMIT didConsumeLegacyStoreChanged();
    QFile::remove(m_baseDirectory + QStringLiteral("/plumets.json"));
    QDir(m_baseDirectory + QStringLiteral("/Attachments")).removeRecursively();
}

// --- the notes file ----------------------------------------------------------------------------

QList<Plumet> PlumetStore::load()
{
    if (!QFileInfo::exists(m_storeURL))
        return {};
    QFile file(m_storeURL);
    if (!file.open(QIODevice::ReadOnly)) {
        const QString reason = file.errorString();
        m_log.error(QStringLiteral("load error: ") + reason);
        setCorruptFileAside();
        return {};
    }
    const QByteArray bytes = file.readAll();
    file.close();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    QString reason;
    QList<Plumet> plumets;
    if (parseError.error != QJsonParseError::NoError) {
        reason = QStringLiteral("The data couldn't be read because it isn't in the correct format (%1 at offset %2).")
                     .arg(parseError.errorString())
                     .arg(parseError.offset);
    } else if (!document.isArray()) {
        reason = QStringLiteral("The data couldn't be read because it isn't a list of notes.");
    } else {
        const QJsonArray array = document.array();
        plumets.reserve(array.size());
        try {
            for (const QJsonValue &value : array)
                plumets.append(Plumet::fromJson(value));
        } catch (const PlumetDecodeError &e) {
            reason = QStringLiteral("The data couldn't be read because it is missing or invalid (note %1: %2).")
                         .arg(plumets.size())
                         .arg(QString::fromUtf8(e.what()));
            plumets.clear();
        }
    }
    if (!reason.isEmpty()) {
        m_log.error(QStringLiteral("load error: ") + reason);
        setCorruptFileAside();
        return {};
    }
    return inDisplayOrder(withoutDuplicates(std::move(plumets)));
}

void PlumetStore::setCorruptFileAside()
{
    // What cannot be read is kept beside the notes file so the next save cannot destroy it.
    const QString stamp = now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString stem = m_storeURL + QStringLiteral(".corrupt-") + stamp;
    QString target = stem;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = stem + u'-' + QString::number(n);
    if (QFile::rename(m_storeURL, target)) {
        m_log.error(QStringLiteral("unreadable notes file moved aside as ") + QFileInfo(target).fileName());
        return;
    }
    m_saveSuspended = true;
    m_log.error(QStringLiteral("unreadable notes file could not be moved aside; changes stay in memory only"));
}

void PlumetStore::save()
{
    m_syncMarksPending = false;
    if (!m_currentAccountScope)
        return;
    if (m_saveSuspended) {
        m_log.error(QStringLiteral("save error: the notes file holds unreadable content that was not moved aside"));
        return;
    }
    QSaveFile file(m_storeURL);
    if (!file.open(QIODevice::WriteOnly)) {
        m_log.error(QStringLiteral("save error: ") + file.errorString());
        return;
    }
    file.setPermissions(kPrivateFile);
    const QByteArray bytes = encodeNotesFile(m_plumets);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        m_log.error(QStringLiteral("save error: ") + file.errorString());
        return;
    }
    Paths::makePrivateFile(m_storeURL);
}

QByteArray PlumetStore::encodeNotesFile(const QList<Plumet> &plumets)
{
    QByteArray out;
    qsizetype estimate = 16;
    for (const Plumet &p : plumets)
        estimate += 400 + (p.title.size() + p.text.size()) * 3 + (p.attachment ? 300 : 0);
    out.reserve(estimate);
    out += "[\n";
    for (qsizetype i = 0; i < plumets.size(); ++i) {
        appendNote(out, plumets.at(i));
        out += i + 1 < plumets.size() ? ",\n" : "\n";
    }
    out += "]\n";
    return out;
}

// --- edits -------------------------------------------------------------------------------------

QList<Plumet> PlumetStore::inDisplayOrder(QList<Plumet> plumets)
{
    struct Key
    {
        bool pinned;
        qint64 updated;
        QUuid id;
        qsizetype index;
    };
    std::vector<Key> keys;
    keys.reserve(plumets.size());
    for (qsizetype i = 0; i < plumets.size(); ++i)
        keys.push_back({plumets[i].pinned, plumets[i].updatedAt.toMSecsSinceEpoch(), plumets[i].id, i});
    std::stable_sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        if (a.pinned != b.pinned)
            return a.pinned;
        if (a.updated != b.updated)
            return a.updated > b.updated;
        return Plumet::idLess(a.id, b.id);
    });
    QList<Plumet> sorted;
    sorted.reserve(plumets.size());
    for (const Key &k : keys)
        sorted.append(std::move(plumets[k.index]));
    return sorted;
}

void PlumetStore::scheduleSyncSoon()
{
    if (m_syncService)
        m_syncService->scheduleSyncSoon();
}

void PlumetStore::touch(Plumet &plumet)
{
    plumet.updatedAt = now();
    plumet.syncState = Plumet::SyncState::localOnly;
}

Plumet PlumetStore::createPlumet(const QString &title, const QString &text)
{
    if (m_plumets.size() >= plumetLimit)
        throw PlumetStoreError::plumetLimitReached(int(m_plumets.size()), plumetLimit);
    Plumet p;
    p.id = QUuid::createUuid();
    p.title = title;
    p.text = text;
    p.createdAt = now();
    p.updatedAt = now();
    p.syncState = Plumet::SyncState::localOnly;
    QList<Plumet> list = m_plumets;
    list.append(p);
    setPlumets(inDisplayOrder(std::move(list)));
    save();
    scheduleSyncSoon();
    AnalyticsHook::track(QStringLiteral("plumet_created"), {{QStringLiteral("count_after"), int(m_plumets.size())}});
    return p;
}

void PlumetStore::deletePlumet(const QUuid &id)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    removeNoteFolder(id);
    m_plumets.removeAt(i);
    Q_EMIT plumetsChanged();
    save();
    AnalyticsHook::track(QStringLiteral("plumet_deleted"));
    if (SyncEngineLink *engine = m_syncService)
        startDetached([engine, id] { return engine->deleteRemote(id); });
}

void PlumetStore::togglePin(const QUuid &id)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    setPinned(id, !m_plumets.at(i).pinned);
}

void PlumetStore::setPinned(const QUuid &id, bool pinned)
{
    const qsizetype i = indexOf(id);
    if (i < 0 || m_plumets.at(i).pinned == pinned)
        return;
    QList<Plumet> list = m_plumets;
    list[i].pinned = pinned;
    touch(list[i]);
    setPlumets(inDisplayOrder(std::move(list)));
    save();
    scheduleSyncSoon();
    AnalyticsHook::track(QStringLiteral("plumet_pinned"), {{QStringLiteral("pinned"), pinned}});
}

// An edit that keeps the display order: change the note in place, mark it for the next push.
template<typename Change>
void PlumetStore::editInPlace(const QUuid &id, Change change)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    Plumet &p = m_plumets[i];
    change(p);
    touch(p);
    Q_EMIT plumetsChanged();
    save();
    scheduleSyncSoon();
}

void PlumetStore::setColor(const QUuid &id, std::optional<PlumetTheme::Paper> paper)
{
    editInPlace(id, [&](Plumet &p) {
        p.color = paper ? std::optional<QString>(PlumetTheme::rawValue(*paper)) : std::nullopt;
    });
}

void PlumetStore::updateTitle(const QUuid &id, const QString &title)
{
    editInPlace(id, [&](Plumet &p) { p.title = title; });
}

void PlumetStore::updateText(const QUuid &id, const QString &text)
{
    editInPlace(id, [&](Plumet &p) { p.text = text; });
}

// --- attachments -------------------------------------------------------------------------------

void PlumetStore::removeNoteFolder(const QUuid &id) { QDir(attachmentFolder(id)).removeRecursively(); }

void PlumetStore::removeOwnFile(const QString &path)
{
    // Only files in the store's own folders: a path read from the notes file never makes the
    // store delete something elsewhere.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!absolute.startsWith(m_baseDirectory + u'/'))
        return;
    QFile::remove(absolute);
}

qint64 PlumetStore::totalUsedBytes() const
{
    qint64 total = 0;
    for (const Plumet &p : m_plumets) {
        if (p.attachment)
            total += p.attachment->sizeBytes;
    }
    return total;
}

QString PlumetStore::mimeType(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot marks a hidden file, not an extension.
    const QString ext = dot > 0 ? name.mid(dot + 1).toLower() : QString();
    static const QHash<QString, QString> types{
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("heic"), QStringLiteral("image/heic")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("md"), QStringLiteral("text/plain")},
        {QStringLiteral("markdown"), QStringLiteral("text/plain")},
        {QStringLiteral("json"), QStringLiteral("application/json")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("zip"), QStringLiteral("application/zip")},
    };
    return types.value(ext, QStringLiteral("application/octet-stream"));
}

void PlumetStore::checkStorageLimits(qint64 used, qint64 replaced, qint64 adding)
{
    if (adding > fileSizeLimit)
        throw PlumetStoreError::fileTooLarge(adding, fileSizeLimit);
    // The file being replaced does not count against the new one.
    if (used - replaced + adding > storageLimit)
        throw PlumetStoreError::storageQuotaExceeded(used, adding, storageLimit);
}

void PlumetStore::attachFile(const QUuid &id, const QString &sourcePath)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        throw PlumetStoreError::plumetNotFound();
    const QFileInfo source(sourcePath);
    const QString name = source.fileName();
    if (!source.exists())
        throw PlumetFileError(
            QStringLiteral("The file %1 couldn't be opened because there is no such file.").arg(quoted(name)));
    if (!source.isFile())
        throw PlumetFileError(QStringLiteral("The item %1 is not a file.").arg(quoted(name)));

    const std::optional<Attachment> current = m_plumets.at(i).attachment;
    if (current && current->localPath) {
        // Attaching the note's own file again changes nothing.
        const QString present = QFileInfo(*current->localPath).canonicalFilePath();
        if (!present.isEmpty() && present == source.canonicalFilePath())
            return;
    }

    const qint64 size = source.size();
    checkStorageLimits(totalUsedBytes(), current ? current->sizeBytes : 0, size);

    Paths::ensurePrivateDir(m_attachmentsRoot);
    const QString folder = attachmentFolder(id);
    Paths::ensurePrivateDir(folder);
    const QString target = folder + u'/' + name;
    copyFileAtomically(source.absoluteFilePath(), target);

    // The previous file goes only once the new one is in place (unless the copy replaced it).
    if (current && current->localPath && QDir::cleanPath(QFileInfo(*current->localPath).absoluteFilePath()) != target)
        removeOwnFile(*current->localPath);

    const QString mime = mimeType(name);
    Plumet &p = m_plumets[i];
    p.attachment = Attachment{name, mime, size, target, std::nullopt};
    touch(p);
    Q_EMIT plumetsChanged();
    save();
    scheduleSyncSoon();
    AnalyticsHook::track(QStringLiteral("attachment_added"),
                         {{QStringLiteral("size_bytes"), size}, {QStringLiteral("mime_type"), mime}});
}

void PlumetStore::removeAttachment(const QUuid &id)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    Plumet &p = m_plumets[i];
    const bool uploaded = p.attachment && p.attachment->remoteKey.has_value();
    if (p.attachment && p.attachment->localPath)
        removeOwnFile(*p.attachment->localPath);
    p.attachment.reset();
    touch(p);
    Q_EMIT plumetsChanged();
    save();
    scheduleSyncSoon();
    AnalyticsHook::track(QStringLiteral("attachment_removed"));
    if (SyncEngineLink *engine = m_syncService; uploaded && engine)
        startDetached([engine, id] { return engine->deleteRemoteAttachment(id); });
}

QString PlumetStore::saveDownloadedAttachment(const QUuid &id, const QString &filename, const QByteArray &data)
{
    const qsizetype i = indexOf(id);
    if (i < 0 || !m_plumets.at(i).attachment)
        throw PlumetStoreError::plumetNotFound();
    QString name = filename.isEmpty() ? m_plumets.at(i).attachment->filename : filename;
    while (name.endsWith(u'/'))
        name.chop(1);
    name = name.mid(name.lastIndexOf(u'/') + 1);
    if (name.isEmpty() || name == u"." || name == u"..")
        throw PlumetStoreError::plumetNotFound();

    const QString folder = attachmentFolder(id);
    if (!Paths::ensurePrivateDir(m_attachmentsRoot) || !Paths::ensurePrivateDir(folder))
        throw PlumetFileError(QStringLiteral("The folder for %1 couldn't be created.").arg(quoted(name)));
    const QString target = folder + u'/' + name;
    const QString part = target + QStringLiteral(".part");
    try {
        QSaveFile out(part);
        if (!out.open(QIODevice::WriteOnly))
            throw PlumetFileError(QStringLiteral("The file %1 couldn't be saved: %2").arg(quoted(name), out.errorString()));
        out.setPermissions(kPrivateFile);
        if (out.write(data) != data.size() || !out.commit())
            throw PlumetFileError(QStringLiteral("The file %1 couldn't be saved: %2").arg(quoted(name), out.errorString()));
        // rename(2) replaces a file at the target in one step.
        if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
            const int error = errno;
            throw PlumetFileError(QStringLiteral("The file %1 couldn't be saved: %2")
                                      .arg(quoted(name), QString::fromLocal8Bit(std::strerror(error))));
        }
    } catch (...) {
        QFile::remove(part);
        throw;
    }
    Paths::makePrivateFile(target);

    Plumet &p = m_plumets[i];
    p.attachment->localPath = target;
    p.attachment->filename = name;
    Q_EMIT plumetsChanged();
    save();
    return target;
}

namespace {

// The file name a download is stored under: the last path component of the given name, else of
// the recorded one; none for a name that is empty, "." or "..".
std::optional<QString> downloadName(const QString &filename, const QString &recorded)
{
    QString name = filename.isEmpty() ? recorded : filename;
    while (name.endsWith(u'/'))
        name.chop(1);
    name = name.mid(name.lastIndexOf(u'/') + 1);
    if (name.isEmpty() || name == u"." || name == u"..")
        return std::nullopt;
    return name;
}

} // namespace

QString PlumetStore::downloadPartPath(const QUuid &id, const QString &filename)
{
    const qsizetype i = indexOf(id);
    if (i < 0 || !m_plumets.at(i).attachment)
        throw PlumetStoreError::plumetNotFound();
    const auto name = downloadName(filename, m_plumets.at(i).attachment->filename);
    if (!name)
        throw PlumetStoreError::plumetNotFound();
    const QString folder = attachmentFolder(id);
    if (!Paths::ensurePrivateDir(m_attachmentsRoot) || !Paths::ensurePrivateDir(folder))
        throw PlumetFileError(QStringLiteral("The folder for %1 couldn't be created.").arg(quoted(*name)));
    return folder + u'/' + *name + QStringLiteral(".part");
}

QString PlumetStore::adoptDownloadedAttachment(const QUuid &id, const QString &filename)
{
    const qsizetype i = indexOf(id);
    const auto name = i < 0 || !m_plumets.at(i).attachment
                        ? std::nullopt
                        : downloadName(filename, m_plumets.at(i).attachment->filename);
    if (!name)
        throw PlumetStoreError::plumetNotFound();
    const QString target = attachmentFolder(id) + u'/' + *name;
    const QString part = target + QStringLiteral(".part");
    // rename(2) replaces a file at the target in one step.
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
        const int error = errno;
        QFile::remove(part);
        throw PlumetFileError(QStringLiteral("The file %1 couldn't be saved: %2")
                                  .arg(quoted(*name), QString::fromLocal8Bit(std::strerror(error))));
    }
    Paths::makePrivateFile(target);

    Plumet &p = m_plumets[i];
    p.attachment->localPath = target;
    p.attachment->filename = *name;
    Q_EMIT plumetsChanged();
    save();
    return target;
}

// --- server state ------------------------------------------------------------------------------

void PlumetStore::mergeFromServer(const QList<Plumet> &serverPlumets, const QSet<QUuid> &skippingIDs,
                                  const QSet<QUuid> &serverDeletedIDs)
{
    QList<Plumet> list = withoutDuplicates(m_plumets);
    QList<bool> removed(list.size(), false);
    QHash<QUuid, qsizetype> index;
    index.reserve(list.size() + serverPlumets.size());
    for (qsizetype i = 0; i < list.size(); ++i)
        index.insert(list[i].id, i);

    for (const QUuid &id : serverDeletedIDs) {
        const auto it = index.constFind(id);
        if (it == index.constEnd())
            continue;
        removeNoteFolder(id);
        removed[*it] = true;
        index.erase(it);
    }

    for (const Plumet &s : serverPlumets) {
        if (skippingIDs.contains(s.id) || serverDeletedIDs.contains(s.id))
            continue;
        const auto it = index.constFind(s.id);
        if (it == index.constEnd()) {
            index.insert(s.id, list.size());
            list.append(s);
            removed.append(false);
            continue;
        }
        Plumet &l = list[*it];
        if (!serverWins(s, l))
            continue;
        Plumet merged = s;
        if (!s.attachment) {
            if (l.attachment && !l.attachment->remoteKey)
                merged.attachment = l.attachment; // never uploaded: the next push sends it
            else if (l.attachment)
                removeNoteFolder(s.id); // removed on another device
        } else if (l.attachment && l.attachment->filename == s.attachment->filename
                   && l.attachment->sizeBytes == s.attachment->sizeBytes) {
            merged.attachment->localPath = l.attachment->localPath;
            if (l.attachment->remoteKey)
                merged.attachment->remoteKey = l.attachment->remoteKey;
        }
        l = std::move(merged);
    }

    QList<Plumet> survivors;
    survivors.reserve(index.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (!removed[i])
            survivors.append(std::move(list[i]));
    }
    setPlumets(inDisplayOrder(std::move(survivors)));
    save();
}

void PlumetStore::setSyncState(const QUuid &id, Plumet::SyncState state)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    if (m_plumets[i].syncState != state) {
        m_plumets[i].syncState = state;
        Q_EMIT plumetsChanged();
    }
    saveSyncMark();
}

void PlumetStore::markAttachmentUploaded(const QUuid &id)
{
    const qsizetype i = indexOf(id);
    if (i < 0 || !m_plumets.at(i).attachment)
        return;
    auto &attachment = *m_plumets[i].attachment;
    if (attachment.remoteKey == QStringLiteral("synced"))
        return;
    attachment.remoteKey = QStringLiteral("synced");
    Q_EMIT plumetsChanged();
    saveSyncMark();
}

void PlumetStore::saveSyncMark()
{
    if (m_syncMarkDeferrals > 0)
        m_syncMarksPending = true;
    else
        save();
}

void PlumetStore::beginDeferringSyncMarks()
{
    ++m_syncMarkDeferrals;
}

void PlumetStore::endDeferringSyncMarks()
{
    if (m_syncMarkDeferrals > 0)
        --m_syncMarkDeferrals;
    if (m_syncMarkDeferrals == 0)
        flushSyncMarks();
}

void PlumetStore::flushSyncMarks()
{
    if (m_syncMarksPending)
        save();
}

void PlumetStore::refreshFromServer(SyncEngineLink *sync)
{
    if (!sync)
        return;
    startDetached([sync] { return sync->listPlumets(); });
}
