#pragma once

#include "autoplumet/AccessibilityPermission.h"
#include "autoplumet/AutoPlumetService.h"
#include "autoplumet/HotkeyManager.h"
#include "support/FakeAutoPlumetSession.h"
#include "support/FakeHotkeyBackend.h"
#include "support/FakeKeySynth.h"
#include "support/FakePasteboard.h"
#include "support/FakePointerMonitor.h"
#include "support/StandInClipboardService.h"
#include "support/TaskWait.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"

#include <QJsonObject>
#include <QStringList>

#include <memory>

// The service's platform parts as fakes (shortcuts, trust, clipboard, key presses, clicks), kept at
// hand once the service owns them.
struct AutoPlumetFakes
{
    FakePasteboard *pasteboard = nullptr;
    FakeKeySynth *keys = nullptr;
    FakeHotkeyBackend *backend = nullptr;
    FakePointerMonitor *pointer = nullptr;
    AccessibilityPermission *accessibility = nullptr;
    // The accessibility lambda reads this field on each call, so a test that flips it changes
    // every later trust answer.
    bool trusted = true;

    AutoPlumetService::Parts fakeParts(FakeAutoPlumetSession *session, const QString &deviceId,
                                       const QString &deviceLabel)
    {
        AutoPlumetService::Parts parts;
        parts.session = session;
        parts.deviceId = [deviceId] { return deviceId; };
        parts.deviceLabel = [deviceLabel] { return deviceLabel; };
        auto backendOwned = std::make_unique<FakeHotkeyBackend>();
        // The raw pointer is taken before ownership moves into HotkeyManager, and it stays valid
        // only while the service keeps that manager.
        backend = backendOwned.get();
        parts.hotkeys = std::make_unique<HotkeyManager>(std::move(backendOwned));
        // The lambda captures this, so these fakes must outlive the permission. In AutoPlumetRig
        // the service is a member of the derived struct, so it is destroyed before this base.
        parts.accessibility = std::make_unique<AccessibilityPermission>([this] { return trusted; });
        accessibility = parts.accessibility.get();
        auto pb = std::make_unique<FakePasteboard>();
        pasteboard = pb.get();
        parts.pasteboard = std::move(pb);
        auto ks = std::make_unique<FakeKeySynth>();
        keys = ks.get();
        parts.keySynth = std::move(ks);
        auto monitor = std::make_unique<FakePointerMonitor>();
        pointer = monitor.get();
        parts.pointer = std::move(monitor);
        return parts;
    }
};

// An Auto Plumet service for view tests: the fakes of the platform, a stand-in clipboard service
// signed in with one token, and the tracked events.
struct AutoPlumetRig : AutoPlumetFakes
{
    static inline const QString token = QStringLiteral("cas_alpha");

    TestEnvironment env;
    StandInClipboardService service;
    FakeAutoPlumetSession session;
    QStringList events;
    std::unique_ptr<AutoPlumetService> autoPlumet;

    AutoPlumetRig()
    {
        service.installAsApi();
        service.addToken(token);
        session.token = token;
        session.account = QStringLiteral("ca_alpha");
        session.signedIn = true;
        // Only event names are kept, and the properties are dropped. The destructor resets the
        // hook so a later test does not append to this destroyed list.
        TestAnalytics::setTrack([this](const QString &name, const QVariantMap &) { events.append(name); });
        autoPlumet = std::make_unique<AutoPlumetService>(
            fakeParts(&session, QStringLiteral("0f0e0d0c-aaaa-4bbb-8ccc-123456789abc"), QStringLiteral("desk")));
    }
    ~AutoPlumetRig() { TestAnalytics::setTrack({}); }

    // An entry as the clipboard service lists it; put first (newest) in the stand-in's history.
    void seed(const QString &id, const QString &contentType, const QString &preview,
              const std::optional<QByteArray> &blob = std::nullopt, const QJsonObject &extra = {})
    {
        // hasBlob is true for every contentType except "text", and byteSize is always 3 whatever
        // blob is passed.
        QJsonObject wire{{QStringLiteral("id"), id},
                         {QStringLiteral("contentType"), contentType},
                         {QStringLiteral("preview"), preview},
                         {QStringLiteral("hasBlob"), contentType != QStringLiteral("text")},
                         {QStringLiteral("byteSize"), 3},
                         {QStringLiteral("createdAt"), qint64(1767268800000)}}; // 2026-01-01 12:00 UTC
        if (contentType == QStringLiteral("text"))
            wire.insert(QStringLiteral("textContent"), preview);
        // QJsonObject::insert replaces existing keys, so `extra` can override any default above,
        // for example {"byteSize": 10}.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            wire.insert(it.key(), it.value());
        service.seed(token, wire, blob);
    }
    void refresh() { TaskWait::result(autoPlumet->refreshHistory()); }
    // Counts exact matches of the name among every event tracked since construction.
    int count(const QString &event) const { return int(events.count(event)); }
};
