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

    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    // Removes every key (the reset of local data).
    void clear();
    void sync();

    QString filePath() const;

private:
    // Under m_mutex.
    void syncOwnFile();
    // A file larger than any the program writes is set aside as unreadable (and logged).
    static void setAsideIfTooLarge(const QString &filePath);

    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};
