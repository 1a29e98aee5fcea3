#include "platform/SystemLog.h"

#include "platform/Version.h"

#include <QMutex>

#include <syslog.h>
#include <systemd/sd-journal.h>

namespace {

QMutex g_sinkMutex;
SystemLog::Sink g_sink;

int priorityFor(SystemLog::Type type)
{
    switch (type) {
    case SystemLog::Type::Debug: return LOG_DEBUG;
    case SystemLog::Type::Info: return LOG_INFO;
    case SystemLog::Type::Error: return LOG_ERR;
    case SystemLog::Type::Fault: return LOG_CRIT;
    }
    return LOG_INFO;
}

} // namespace

namespace SystemLog {

void write(Type type, const QString &category, const QString &message)
{
    {
        QMutexLocker lock(&g_sinkMutex);
        if (g_sink) {
            g_sink(type, category, message);
            return;
        }
    }
    const QByteArray cat = category.toUtf8();
    const QByteArray msg = message.toUtf8();
    sd_journal_send("MESSAGE=%s", msg.constData(), "PRIORITY=%i", priorityFor(type), "SYSLOG_IDENTIFIER=plumetta",
                    "PLUMETTA_SUBSYSTEM=%s", plumetta::kBundleIdentifier, "PLUMETTA_CATEGORY=%s", cat.constData(),
                    nullptr);
}

void setSinkForTesting(Sink sink)
{
    QMutexLocker lock(&g_sinkMutex);
    g_sink = std::move(sink);
}

} // namespace SystemLog
