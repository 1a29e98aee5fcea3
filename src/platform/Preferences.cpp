#include "platform/Preferences.h"

#include "platform/OwnFiles.h"
#include "platform/Paths.h"
#include "platform/PlatformLog.h"

#include <QEvent>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <utility>

namespace {
std::atomic<Preferences *> g_override{nullptr};
} // namespace

Preferences &Preferences::shared()
{
    if (Preferences *p = g_override.load(std::memory_order_acquire))
        return *p;
    static Preferences defaultPreferences(Paths::configDir() + QStringLiteral("/preferences.ini"));
    return defaultPreferences;
}

void Preferences::setShared(Preferences *preferences) { g_override.store(preferences, std::memory_order_release); }

class Preferences::Locked
{
public:
    explicit Locked(const Preferences &preferences)
        : m_preferences(preferences)
        , m_lock(&preferences.m_mutex)
    {
    }
    ~Locked()
    {
        const QStringList lines = std::exchange(m_preferences.m_unlogged, {});
        m_lock.unlock();
        for (const QString &line : lines)
            PlatformLog::error(QStringLiteral("preferences"), line);
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    const Preferences &m_preferences;
    QMutexLocker<QMutex> m_lock;
};

Preferences::Preferences(const QString &filePath)
{
    const QString dir = filePath.section(u'/', 0, -2);
    Paths::ensurePrivateDir(dir);
    // Read and written only as a file of its own: a link or a pipe at the path is set aside before
    // the settings read it (a pipe would hold the launch for ever) or write through it.
    OwnFiles::prepareForWrite(filePath);
    // Logged at the first use: the shared object is still being made here, and the line's way
    // through error telemetry reads the preferences.
    if (const auto line = setAsideIfUnreadable(filePath))
        m_unlogged.append(*line);
    m_settings = std::make_unique<OwnSettings>(filePath, QSettings::IniFormat);
}

bool Preferences::OwnSettings::event(QEvent *event)
{
    // QSettings asks itself to write its changes on a later turn of the event loop, on its own
    // thread and outside the lock: each change has been written by then, or is held on purpose.
    if (event->type() == QEvent::UpdateRequest)
        return true;
    return QSettings::event(event);
}

bool Preferences::readsAsSettings(const QByteArray &bytes)
{
    if (bytes.contains('\0'))
        return false;
    const bool control = std::any_of(bytes.cbegin(), bytes.cend(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f') || u == 0x7f;
    });
    if (!control)
        return true;
    QStringDecoder utf8(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = utf8.decode(bytes);
    return !utf8.hasError();
}

std::optional<QString> Preferences::setAsideIfUnreadable(const QString &filePath)
{
    if (OwnFiles::setAsideIfLarger(filePath, OwnFiles::largestSettingsFile))
        return QStringLiteral("preferences.ini is larger than 1 MB: set aside as unreadable, the preferences start "
                              "again from their defaults");
    const OwnFiles::Read file = OwnFiles::read(filePath);
    if (file.outcome != OwnFiles::Read::Outcome::read || readsAsSettings(file.bytes))
        return std::nullopt;
    if (!OwnFiles::setAside(filePath))
        return QStringLiteral("preferences.ini does not read as settings, and it could not be set aside");
    return QStringLiteral("preferences.ini does not read as settings: set aside as unreadable, the preferences "
                          "start again from their defaults");
}

void Preferences::syncOwnFile()
{
    // One planted since the last read is set aside too (the sync reads the file again when it
    // changed); the settings then write a new file.
    OwnFiles::prepareForWrite(m_settings->fileName());
    if (const auto line = setAsideIfUnreadable(m_settings->fileName()))
        m_unlogged.append(*line);
    m_settings->sync();
    Paths::makePrivateFile(m_settings->fileName());
}

QVariant Preferences::value(const QString &key, const QVariant &defaultValue) const
{
    const Locked lock(*this);
    return m_settings->value(key, defaultValue);
}

bool Preferences::contains(const QString &key) const
{
    const Locked lock(*this);
    return m_settings->contains(key);
}

bool Preferences::boolValue(const QString &key, bool defaultValue) const
{
    const QVariant v = value(key);
    if (!v.isValid())
        return defaultValue;
    // INI files give text back: accept the usual spellings.
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        if (s == u"true" || s == u"1" || s == u"yes")
            return true;
        if (s == u"false" || s == u"0" || s == u"no")
            return false;
        return defaultValue;
    }
    return v.toBool();
}

QString Preferences::stringValue(const QString &key, const QString &defaultValue) const
{
    const QVariant v = value(key);
    return v.isValid() ? v.toString() : defaultValue;
}

double Preferences::doubleValue(const QString &key, double defaultValue) const
{
    bool ok = false;
    const double d = value(key).toDouble(&ok);
    return ok ? d : defaultValue;
}

void Preferences::setValue(const QString &key, const QVariant &value)
{
    const Locked lock(*this);
    m_settings->setValue(key, value);
    writeChange();
}

void Preferences::remove(const QString &key)
{
    const Locked lock(*this);
    m_settings->remove(key);
    writeChange();
}

void Preferences::clear()
{
    const Locked lock(*this);
    m_settings->clear();
    writeChange();
}

void Preferences::sync()
{
    const Locked lock(*this);
    // Asked for by name: also what is held goes now (another copy of the program reads it next).
    m_changedWhileHolding = false;
    syncOwnFile();
}

void Preferences::holdWrites()
{
    const Locked lock(*this);
    m_holding = true;
}

void Preferences::releaseWrites()
{
    const Locked lock(*this);
    m_holding = false;
    if (std::exchange(m_changedWhileHolding, false))
        writeChange();
}

void Preferences::writeChange()
{
    if (m_holding) {
        m_changedWhileHolding = true;
        return;
    }
    syncOwnFile();
}

QString Preferences::filePath() const
{
    const Locked lock(*this);
    return m_settings->fileName();
}
