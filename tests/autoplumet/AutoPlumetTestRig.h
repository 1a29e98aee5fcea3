#pragma once

// The Auto Plumet service tests' shared rig: the service over fakes of the platform and a stand-in
// clipboard service, with the helpers that build the service's entries.

#include "autoplumet/AutoPlumetService.h"
#include "support/AutoPlumetRig.h"
#include "support/FakeAutoPlumetSession.h"
#include "support/StandInClipboardService.h"
#include "support/TaskWait.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QImage>
#include <QJsonObject>
#include <QTextBoundaryFinder>
#include <QtTest>

#include <X11/X.h>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using Endpoint = StandInClipboardService::Endpoint;

Q_DECLARE_METATYPE(Endpoint)
using ClipboardData = QHash<QString, QByteArray>;

inline const QString kToken = u"cas_alpha"_s;
inline const QString kDevice = u"0f0e0d0c-aaaa-4bbb-8ccc-123456789abc"_s;

struct Event
{
    QString name;
    QVariantMap properties;
};

inline int graphemes(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int n = 0;
    while (finder.toNextBoundary() > 0)
        ++n;
    return n;
}

inline QJsonObject wireEntry(const QString &id, const QString &contentType, bool hasBlob,
                             qint64 createdAt = 1700000000000)
{
    return {{u"id"_s, id},
            {u"contentType"_s, contentType},
            {u"preview"_s, QString(u"p-"_s + id)},
            {u"hasBlob"_s, hasBlob},
            {u"byteSize"_s, 3},
            {u"createdAt"_s, createdAt}};
}

inline QByteArray pngBytes()
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// The service's waits in the rig: a copy that changes nothing on the clipboard ends soon.
struct RigTimings
{
    int captureTimeoutMs = 20;
    int readLimitMs = AutoPlumetService::defaultReadLimitMs;
};

// The service over fakes of the platform and a stand-in clipboard service, signed in as one
// account with the stand-in's token.
struct Rig : AutoPlumetFakes
{
    TestEnvironment env;
    StandInClipboardService service;
    FakeAutoPlumetSession session;
    QList<Event> events;
    std::unique_ptr<AutoPlumetService> autoPlumet;

    explicit Rig(RigTimings timings = {})
    {
        service.installAsApi();
        service.addToken(kToken);
        session.token = kToken;
        session.account = u"ca_alpha"_s;
        session.signedIn = true;
        TestAnalytics::setTrack([this](const QString &name, const QVariantMap &properties) {
            events.append({name, properties});
        });
        AutoPlumetService::Parts parts = fakeParts(&session, kDevice, u"desk \"one\""_s);
        parts.captureTimeoutMs = timings.captureTimeoutMs;
        parts.readLimitMs = timings.readLimitMs;
        autoPlumet = std::make_unique<AutoPlumetService>(std::move(parts));
    }
    ~Rig() { TestAnalytics::setTrack({}); }

    void refresh() { TaskWait::result(autoPlumet->refreshHistory()); }
    QStringList eventNames() const
    {
        QStringList names;
        for (const Event &e : events)
            names.append(e.name);
        return names;
    }
    // Waits until the stand-in has answered `count` requests in all.
    bool waitRequests(int count)
    {
        return QTest::qWaitFor([&] {
            const auto &r = service.requests();
            return r.size() >= count && std::all_of(r.cbegin(), r.cend(), [](const auto &x) { return x.status != 0; });
        });
    }
    // Lets running tasks finish: a round trip to the stand-in that nothing else waits for.
    void settle() { QTest::qWait(150); }
};

inline const QPair<quint32, char32_t> kCtrlC{ControlMask, U'c'};
inline const QPair<quint32, char32_t> kCtrlV{ControlMask, U'v'};
