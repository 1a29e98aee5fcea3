#pragma once

#include "account/SessionKeyring.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

class PlumetStore;

// Sends a diagnostics report to the identity service: a small metadata document and a ZIP archive
// of "diagnostic.json" (the recent log entries and a few counters), authorised with the stored
// session token. The service answers with a short code the user can quote to support. Reports go
// out manually from Settings (uploadManualAsync) and automatically when syncing stalls
// (uploadAuto), at most once per reason per hour. Lives on the main thread.
class DiagnosticUploader : public QObject
{
    Q_OBJECT

public:
    // Byte limits of the metadata's "extra" object, the metadata document, the report file and
    // the archive.
    static constexpr qsizetype kExtraLimit = 8192;
    static constexpr qsizetype kMetadataLimit = 16384;
    static constexpr qsizetype kReportLimit = 5177344;
    static constexpr qsizetype kArchiveLimit = 5242880;
    // Seconds between two automatic reports for the same reason.
    static constexpr double kThrottleSeconds = 3600;

    // Milliseconds: the reachability probe's and the report POST's time-outs (the silence allowed
    // between two pieces), and the time the whole POST (sending the report, then the answer) has.
    struct Timings
    {
        int probeMs = 3000;
        int postMs = 30000;
        int uploadMs = 180000;
    };

    explicit DiagnosticUploader(QObject *parent = nullptr);
    explicit DiagnosticUploader(Timings timings, QObject *parent = nullptr);
    // The process's uploader, with the default timings.
    static DiagnosticUploader &shared();

    // The note store whose count the report carries; held weakly.
    void setPlumetStore(PlumetStore *store);
    PlumetStore *plumetStore() const;

    // The short code; throws DiagnosticError (or the archive's error) otherwise.
    QCoro::Task<QString> uploadManualAsync();
    // Never throws and reports nothing; every failed condition ends it silently.
    QCoro::Task<void> uploadAuto(QString terminateReason);
    // uploadAuto(reason) as a task tied to this uploader; returns at once. The sync engine's stall
    // reports come here.
    void startAutoUpload(const QString &reason);

    // "plumetta.diagnosticsEnabled", true when absent. Automatic reports only.
    static bool isDiagnosticsEnabled();

    // The identity service's "/diagnostics" and "/health"; nothing while no address is configured.
    static std::optional<QUrl> uploadURL();
    static std::optional<QUrl> reachabilityURL();

    // The metadata document, serialised.
    QByteArray buildMetadata(const QString &kind, const std::optional<QString> &terminateReason) const;
    // The report file zipped; throws the archive's error.
    QByteArray buildBlob() const;
    // The report file JSON before zipping, cut to its limit by dropping the older half of the log
    // entries as often as needed.
    QByteArray buildReportJson() const;

    // The POST body: the metadata part and the archive part, framed by the report's own boundary.
    static QByteArray buildBody(const QByteArray &boundary, const QByteArray &filename, const QByteArray &metadata,
                                const QByteArray &blob);

    // Removes members (the first in iteration order) until the serialised object fits the limit.
    static QJsonObject capExtra(QJsonObject extra);
    // The text cut to its first maxBytes UTF-8 bytes; a character cut in half becomes U+FFFD.
    static QString capJSON(const QString &text, qsizetype maxBytes);
    // The first `count` user-perceived characters of the text.
    static QString firstGraphemes(const QString &text, qsizetype count);
    // The text member "error", else "message", of a JSON object body.
    static std::optional<QString> parseError(const QByteArray &body);

private:
    // The stored session's token, as the keyring's thread reads it: the keyring may take its whole
    // bound to answer, and the main thread goes on meanwhile.
    QCoro::Task<std::optional<QString>> readCAS();
    QCoro::Task<std::optional<QString>> post(QString bearer, QByteArray metadataJSON, QByteArray blob);
    QCoro::Task<bool> reachabilityProbe();
    bool shouldFireThrottle(const QString &reason) const;
    void recordThrottleFire(const QString &reason);
    int plumetCount() const;

    const Timings m_timings;
    bool m_manualInFlight = false;
    QPointer<PlumetStore> m_plumetStore;
    SessionKeyring m_keyring{QStringLiteral("plumetta"), std::nullopt, nullptr};
    // Reasons whose automatic report is on its way: a burst of triggers sends one report.
    QSet<QString> m_autoInFlight;
};
