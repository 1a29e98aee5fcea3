#pragma once

#include <QMutex>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

// The user defaults: one INI file in Paths::configDir(). Key names are used exactly as given
// ("plumetta.syncEnabled"); QSettings' group separator "/" never appears in them.
// Safe to use from any thread. Nothing is logged while the lock is held: a log line reaches error
// telemetry, whose consent reads the preferences.
//
// A file larger than any the program writes, or one that does not read as settings (binary
// content), is set aside unread, at the launch and at a write (a sync tool, a restore or another
// copy may have put it there meanwhile); the preferences then start again from their defaults.
class Preferences
{
public:
    // The process's file, opened on first use.
    static Preferences &shared();
    // Tests install their own; nullptr restores the default. The caller keeps ownership.
    static void setShared(Preferences *preferences);

    explicit Preferences(const QString &filePath);

    QVariant value(const QString &key, const QVariant &defaultValue = {}) const;
    bool contains(const QString &key) const;
    bool boolValue(const QString &key, bool defaultValue = false) const;
    QString stringValue(const QString &key, const QString &defaultValue = {}) const;
    double doubleValue(const QString &key, double defaultValue = 0) const;

    // Each change is written to the file at once, unless writes are held.
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    // Removes every key (the reset of local data).
    void clear();
    // Writes the file now, also while writes are held.
    void sync();

    // From now on changes stay in memory, where reads find them, until releaseWrites(): the
    // launch's few changes reach the file in one write once its window is up, not one write (and
    // one wait on the disk) each on the way to it.
    void holdWrites();
    // Writes what changed while writes were held, on the calling thread; changes are written at
    // once again from now on. Nothing to write, nothing is written.
    void releaseWrites();

    QString filePath() const;

    // Whether the bytes of a preferences file can be settings: no NUL byte (the settings write
    // none, nor does a text editor), and either UTF-8 or free of control characters other than
    // tab, line feed, carriage return and form feed. Lenient on purpose: a file with a few odd
    // lines holds the user's settings, and only what is surely not text is set aside.
    static bool readsAsSettings(const QByteArray &bytes);

private:
    // Holds the lock; what was noted for the log while it was held is written once it is let go.
    class Locked;

    // Under m_mutex.
    void syncOwnFile();
    // Writes the file, or notes the change while writes are held. Under m_mutex.
    void writeChange();
    // Sets aside a file larger than any the program writes, or one that does not read as
    // settings; the line for the log, or none.
    static std::optional<QString> setAsideIfUnreadable(const QString &filePath);

    // Every write goes through syncOwnFile(): the settings never write the file on their own.
    class OwnSettings : public QSettings
    {
    public:
        using QSettings::QSettings;

    protected:
        bool event(QEvent *event) override;
    };

    mutable QMutex m_mutex;
    // Lines for the log, noted under m_mutex and written once it is let go.
    mutable QStringList m_unlogged;
    std::unique_ptr<QSettings> m_settings;
    bool m_holding = false;
    bool m_changedWhileHolding = false;
};
