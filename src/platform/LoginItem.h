#pragma once

#include <QString>

// Starting Plumetta when the user logs in, as an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/com.corvane.Plumetta.desktop). The entry counts as enabled only when
// the path holds a regular file of its own whose Exec line starts this program and that does not
// hold Hidden=true (the desktop's way of switching an entry off). A link planted at the path is
// not ours: it is never followed, and registering replaces the link itself.
class LoginItem
{
public:
    // `executablePath`: the program the entry launches; the running executable when empty.
    explicit LoginItem(const QString &executablePath = {})
        : m_executablePath(executablePath)
    {
    }
    virtual ~LoginItem() = default;

    virtual bool isEnabled() const;
    // Writes the entry atomically, launching the executable path given at construction.
    // False with `error` filled when the file could not be written.
    virtual bool registerItem(QString *error = nullptr);
    // Removes the entry; a missing one is no error.
    virtual bool unregisterItem(QString *error = nullptr);

    static QString entryPath();
    // The Exec value for a program path, quoted as desktop entries want.
    static QString execValue(const QString &program);

    static LoginItem &shared();
    // Tests install a fake; nullptr restores the real one. The caller keeps ownership.
    static void setShared(LoginItem *item);

private:
    QString program() const;

    QString m_executablePath;
};
