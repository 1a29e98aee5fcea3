#pragma once

#include <QMutex>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

// The user defaults: one INI file in Paths::configDir(). Key names are used exactly as given
// ("plumetta.syncEnabled"); QSettings' group separator "/" never appears in them.
// Safe to use from any thread.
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

private:
    // Under m_mutex.
    void syncOwnFile();
    // Writes the file, or notes the change while writes are held. Under m_mutex.
    void writeChange();
    // A file larger than any the program writes is set aside as unreadable (and logged).
    static void setAsideIfTooLarge(const QString &filePath);

    // Every write goes through syncOwnFile(): the settings never write the file on their own.
    class OwnSettings : public QSettings
    {
    public:
        using QSettings::QSettings;

    protected:
        bool event(QEvent *event) override;
    };

    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    bool m_holding = false;
    bool m_changedWhileHolding = false;
};
