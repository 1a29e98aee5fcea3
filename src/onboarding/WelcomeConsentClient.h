#pragma once

#include "session/CorvaneAccountBridge.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QNetworkAccessManager;

// The welcome step's requests: the e-mail-list membership lookup on the marketing host, the terms
// and privacy consents on the identity host, and the list captures. Main thread.
//
// A consent the service did not record (transfer failed, status outside 200-299) is kept for its
// account with the exact body the user agreed to, and sent again by resendPendingConsents() until
// the service takes it; privacy is never sent before terms.
//
// Its owner may go while a request waits for its answer (the gate's window closes): each request
// then ends with that answer, and whatever is still kept waits for the next sender.
class WelcomeConsentClient : public QObject
{
    Q_OBJECT

public:
    // The session in force, as the account bridge reads it.
    using Session = CorvaneAccountBridge::Session;

    // The proof of possession for one request: address, method and session token. Nothing when no
    // proof can be made; throws (std::exception) when making it failed.
    using ProofMaker = std::function<std::optional<QString>(const QUrl &, const QString &, const QString &)>;

    struct ListChoice
    {
        bool appOptIn = false;
        bool studioOptIn = false;
        bool appOptInTouched = false;
        bool studioOptInTouched = false;
    };

    inline static const QString appList = QStringLiteral("plumetta_marketing");
    inline static const QString studioList = QStringLiteral("corvane_newsletter");
    inline static const QString appListLabel = QStringLiteral("Email me tips and updates for Plumetta.");
    inline static const QString studioListLabel = QStringLiteral("Email me when Corvane Studios launches new apps.");
    inline static const QString termsSentence
        = QStringLiteral("By creating an account you agree to the Terms of Service and Privacy Policy.");
    inline static const QString appSlug = QStringLiteral("plumetta");

    WelcomeConsentClient(QNetworkAccessManager &network, QUrl identityUrl, QUrl marketingUrl, ProofMaker proof,
                         QObject *parent = nullptr);

    static QSet<QString> bothLists();
    // The lists to offer; nothing when the body is not a lookup answer.
    static std::optional<QSet<QString>> visibleLists(const QByteArray &body);
    // "default_checked" only for a box the program ticked in the region "US" and the user never
    // touched; the region is read at each call.
    static QString consentMethod(bool isOn, bool touched);

    // The lists to offer for the session; both without a session or when the lookup fails.
    QCoro::Task<QSet<QString>> fetchMarketingVisibility(std::optional<Session> session);
    // Terms, then privacy; true only when both were recorded. Whatever was not recorded is kept
    // for the account.
    QCoro::Task<bool> submitWelcomeTerms(Session session);
    // One capture per visible, ticked list, app list first; failures are dropped.
    QCoro::Task<void> submitMarketingConsent(Session session, QSet<QString> visible, ListChoice choice);
    // Sends the account's kept consents in order, stopping at the first that fails; true when none
    // is left.
    QCoro::Task<bool> resendPendingConsents(Session session);

    // The kept consent bodies of an account (normalised id), oldest first.
    static QList<QByteArray> pendingConsents(const QString &accountID);
    static QString pendingConsentsKey();

    // A compact JSON POST; false on a failed transfer or a status outside 200-299, with the reason
    // in *error.
    QCoro::Task<bool> postJSON(QUrl url, QByteArray body, QString sessionToken, std::optional<QString> proof,
                               QString *error);

private:
    std::optional<QString> makeProof(const QUrl &url, const QString &method, const QString &token,
                                     const QString &kind) const;
    std::optional<QUrl> consentUrl() const;

    QNetworkAccessManager &m_network;
    QUrl m_identityUrl;
    QUrl m_marketingUrl;
    ProofMaker m_proof;
};
