#include "platform/LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

LoginItem *s_override = nullptr;

} // namespace

QString LoginItem::entryPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/com.corvane.Plumetta.desktop");
}

QString LoginItem::execValue(const QString &program)
{
    // Inside a quoted argument ", `, $ and \ take a backslash; the value's own backslashes are then
    // doubled once more by the string escaping of the key file. A "%" is doubled for the field codes.
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$')
            quoted += QStringLiteral("\\\\") + c;
        else if (c == u'\\')
            quoted += QStringLiteral("\\\\\\\\");
        else if (c == u'%')
            quoted += QStringLiteral("%%");
        else
            quoted += c;
    }
    return u'"' + quoted + u'"';
}

bool LoginItem::isEnabled() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith("Hidden")) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0 && line.left(eq).trimmed() == "Hidden" && line.mid(eq + 1).trimmed() == "true")
                return false;
        }
    }
    return true;
}

bool LoginItem::registerItem(QString *error)
{
    const QString path = entryPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString program = m_executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : m_executablePath;
    QByteArray body;
    body += "[Desktop Entry]\n";
    body += "Type=Application\n";
    body += "Name=Plumetta\n";
    body += "Exec=" + execValue(program).toUtf8() + '\n';
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool LoginItem::unregisterItem(QString *error)
{
    QFile file(entryPath());
    if (!file.exists() || file.remove())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

LoginItem &LoginItem::shared()
{
    static LoginItem real;
    return s_override ? *s_override : real;
}

void LoginItem::setShared(LoginItem *item) { s_override = item; }
