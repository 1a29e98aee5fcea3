#pragma once

#include "support/EnvironmentSlot.h"
#include "support/StandInLedger.h"
#include "support/StandInRecordedRequest.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

class QTcpSocket;

// A stand-in for the maker's marketing-list service, for tests. It listens on 127.0.0.1 on a free
// port and answers:
//
//   GET  /api/v1/contacts/me?app=plumetta   Accept "application/json", bearer session token, no
//                                           Content-Type or body, a DPoP proof when one is sent
//                                           (verified: htm, htu without query) -> the body set with
//                                           setLookupAnswer() ({"lists": []})
//   POST /api/v1/contacts/capture           Accept and Content-Type "application/json", bearer
//                                           session token, never a DPoP header; a JSON object of
//                                           string values with exactly email, list_slug,
//                                           source_type "signup", consent_method
//                                           ("default_checked"|"explicit_checkbox"), consent_text
//                                           (the list's label), consent_version
//                                           "welcome-v2-2026-06", app_slug "plumetta" only for
//                                           "plumetta_marketing", and corvane_account_id as allowed
//                                           -> 200 {"ok": true}; kept in captures()
//
// A bearer token must have been given to addToken() (else 401). A request that breaks a rule is
// answered 400 and its reason goes to violations(). Every request is recorded. Faults are queued
// per endpoint: a status with a body (a malformed one too), a delay, a held answer or a dropped
// connection.
class StandInMarketingService : public QAbstractHttpServer
{
    Q_OBJECT

public:
    enum class Endpoint { Lookup, Capture, Unknown };

    struct Fault : StandInFaultFactories<Fault>
    {
        int status = 0;  // 0 keeps the normal answer
        QByteArray body; // sent with `status`
        bool drop = false;
        int delayMs = 0;
        bool hold = false;
    };

    struct RecordedRequest : StandInRecordedRequest
    {
        Endpoint endpoint = Endpoint::Unknown;
        QString path;
        QUrlQuery query;
        QString bearer;
        QJsonObject proofClaims; // of a verified DPoP proof
        int status = 0;
    };

    explicit StandInMarketingService(QObject *parent = nullptr);

    QUrl baseUrl() const { return m_baseUrl; }
    // Points PLUMETTA_MARKETING_URL at this service for the life of the object.
    void installAsMarketing();

    void addToken(const QString &cas) { m_tokens.insert(cas); }
    void setLookupAnswer(int status, const QByteArray &body)
    {
        m_lookupStatus = status;
        m_lookupBody = body;
    }
    const QList<QJsonObject> &captures() const { return m_captures; }

    void injectFault(Endpoint endpoint, const Fault &fault, int times = 1, int skip = 0)
    {
        m_ledger.injectFault(endpoint, fault, times, skip);
    }
    int releaseHeld() { return m_ledger.releaseHeld(); }
    int heldCount() const { return m_ledger.heldCount(); }
    const QList<RecordedRequest> &requests() const { return m_ledger.requests(); }
    QList<RecordedRequest> requests(Endpoint endpoint) const { return m_ledger.requests(endpoint); }
    const QStringList &violations() const { return m_ledger.violations(); }

Q_SIGNALS:
    void requestReceived(int index);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Answer
    {
        int status = 200;
        QByteArray body;
    };
    Answer process(RecordedRequest &record, bool applyEffect);
    Answer refuse(const QString &reason);
    static void send(QTcpSocket *socket, const Answer &answer);

    QUrl m_baseUrl;
    EnvironmentSlot m_marketingUrl{"PLUMETTA_MARKETING_URL"};
    QSet<QString> m_tokens;
    QSet<QString> m_seenJti;
    int m_lookupStatus = 200;
    QByteArray m_lookupBody = R"({"lists":[]})";
    QList<QJsonObject> m_captures;
    StandInLedger<Endpoint, Fault, RecordedRequest> m_ledger;
};
