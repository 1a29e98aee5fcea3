/*
 * Implements the account package's error value. A private constructor and static factories pack
 * each case into a kind, a numeric status, one optional text and one optional URL, and the
 * exception message is fixed from the user-facing sentence at construction. The shared text slot
 * holds a code, field, reason, minimum version or write marker depending on the kind, so accessors
 * check the kind before reading it. errorDescription gives the user's sentence, textualForm a
 * debug form built from the case-name table and quoted payloads, and equality compares all four
 * stored values.
 */
#include "account/CorvaneError.h"

#include "platform/EnumText.h"
#include "platform/SecretStore.h"

namespace {

using Kind = CorvaneError::Kind;
// Maps each kind to its case name, spelled as the enumerator, for caseName and textualForm.
constexpr auto kCaseNames = enumTextTable<Kind>({{Kind::serverError, u"serverError"},
                                                 {Kind::malformedResponse, u"malformedResponse"},
                                                 {Kind::authorizationFailed, u"authorizationFailed"},
                                                 {Kind::keychainFailure, u"keychainFailure"},
                                                 {Kind::clientKilled, u"clientKilled"},
                                                 {Kind::requiresUpgrade, u"requiresUpgrade"},
                                                 {Kind::dpopUnavailable, u"dpopUnavailable"},
                                                 {Kind::notSignedIn, u"notSignedIn"},
                                                 {Kind::sessionExpired, u"sessionExpired"},
                                                 {Kind::networkUnavailable, u"networkUnavailable"},
                                                 {Kind::authorizationCancelled, u"authorizationCancelled"}});

QString quoted(const std::optional<QString> &text)
{
    if (!text)
        return QStringLiteral("nil");
    QString escaped = *text;
    // Backslashes are doubled first so that the backslash added before each quote is not itself
    // doubled afterwards.
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + escaped + u'"';
}

// Marks a keychainFailure raised by a write.
const QString kWriteMark = QStringLiteral("write");

// A failed save in the words of a Linux desktop: what is wrong with the keyring and what to do.
QString saveFailureSentence(qint64 status)
{
    // An unlisted status falls to the default sentence with the raw number, e.g. status 42 gives
    // "Couldn't save your sign-in (42).".
    switch (status) {
    case SecretStatus::interactionNotAllowed:
        return QStringLiteral("Couldn't save your sign-in: the login keyring is locked. Unlock it and try again.");
    case SecretStatus::noDefaultKeychain:
        return QStringLiteral("Couldn't save your sign-in: no login keyring is set up.");
    case SecretStatus::notAvailable:
        return QStringLiteral("Couldn't save your sign-in: the keyring did not answer. Try again.");
    case SecretStatus::userCanceled:
        return QStringLiteral("Couldn't save your sign-in: the keyring's confirmation was declined. Try again and "
                              "allow Plumetta to store it.");
    case SecretStatus::sessionRefused:
        return QStringLiteral("Couldn't save your sign-in: the keyring refused a secure session with Plumetta.");
    default: return QStringLiteral("Couldn't save your sign-in (") + QString::number(status) + QStringLiteral(").");
    }
}

} // namespace

CorvaneError::CorvaneError(Kind kind, qint64 status, std::optional<QString> text, std::optional<QUrl> url)
    : m_kind(kind)
    , m_status(status)
    , m_text(std::move(text))
    , m_url(std::move(url))
{
    // The message is taken from errorDescription here, so that method may only read the members
    // initialised above.
    setWhat(errorDescription());
}

CorvaneError CorvaneError::serverError(qint64 status, std::optional<QString> code)
{
    return CorvaneError(Kind::serverError, status, std::move(code));
}

CorvaneError CorvaneError::malformedResponse(std::optional<QString> field)
{
    // This case has no status, so it stores 0; the field name, if any, goes in the text slot.
    return CorvaneError(Kind::malformedResponse, 0, std::move(field));
}

CorvaneError CorvaneError::authorizationFailed(const QString &reason)
{
    return CorvaneError(Kind::authorizationFailed, 0, reason);
}

CorvaneError CorvaneError::keychainFailure(qint32 status, KeychainOperation operation)
{
    // A write is recorded by storing the marker in the otherwise unused text slot, and a read
    // leaves the slot empty; the qint32 status widens to qint64.
    return CorvaneError(Kind::keychainFailure, status,
                        operation == KeychainOperation::write ? std::optional<QString>(kWriteMark) : std::nullopt);
}

CorvaneError::KeychainOperation CorvaneError::keychainOperation() const
{
    // Recognised only by the marker, so every keychainFailure built for a read, and any without
    // the marker, reports read.
    return m_kind == Kind::keychainFailure && m_text == kWriteMark ? KeychainOperation::write : KeychainOperation::read;
}

CorvaneError CorvaneError::clientKilled(std::optional<QUrl> replacement)
{
    // The only case that uses the URL slot.
    return CorvaneError(Kind::clientKilled, 0, std::nullopt, std::move(replacement));
}

CorvaneError CorvaneError::requiresUpgrade(const QString &minVersion)
{
    return CorvaneError(Kind::requiresUpgrade, 0, minVersion);
}

CorvaneError CorvaneError::dpopUnavailable(const QString &reason)
{
    return CorvaneError(Kind::dpopUnavailable, 0, reason);
}

// Payload-free cases keep status 0 and no text or URL, so any two of the same kind compare equal.
CorvaneError CorvaneError::notSignedIn() { return CorvaneError(Kind::notSignedIn); }
CorvaneError CorvaneError::sessionExpired() { return CorvaneError(Kind::sessionExpired); }
CorvaneError CorvaneError::networkUnavailable() { return CorvaneError(Kind::networkUnavailable); }
CorvaneError CorvaneError::authorizationCancelled() { return CorvaneError(Kind::authorizationCancelled); }

QString CorvaneError::reason() const
{
    // Reads the shared text only for the two cases that store a reason there. For any other case,
    // e.g. a serverError whose text is its code, it returns an empty string rather than that text.
    return (m_kind == Kind::authorizationFailed || m_kind == Kind::dpopUnavailable) ? m_text.value_or(QString())
                                                                                    : QString();
}

QString CorvaneError::minVersion() const
{
    return m_kind == Kind::requiresUpgrade ? m_text.value_or(QString()) : QString();
}

QString CorvaneError::errorDescription() const
{
    // Every kind returns from its own case; the empty return after the switch is reached only for
    // a value outside the enumeration.
    switch (m_kind) {
    case Kind::serverError:
        if (!m_text)
            return QStringLiteral("Server error (") + QString::number(m_status) + QStringLiteral(").");
        // With a code the sentence reads e.g. "Server error (401 — invalid_grant)."; the separator
        // is an em dash with spaces.
        return QStringLiteral("Server error (") + QString::number(m_status) + QStringLiteral(" \u2014 ") + *m_text
            + QStringLiteral(").");
    case Kind::malformedResponse:
        if (!m_text)
            return QStringLiteral("Couldn't read the server response.");
        return QStringLiteral("Couldn't read the server response (") + *m_text + QStringLiteral(").");
    case Kind::authorizationFailed: return QStringLiteral("Sign-in failed: ") + reason();
    case Kind::keychainFailure:
        // A save failure gets the keyring sentence chosen by its status, while a read gets the
        // generic sentence with the raw status.
        if (keychainOperation() == KeychainOperation::write)
            return saveFailureSentence(m_status);
        return QStringLiteral("Couldn't read your stored sign-in (") + QString::number(m_status) + QStringLiteral(").");
    case Kind::clientKilled: return QStringLiteral("This version is no longer supported. Please update.");
    case Kind::requiresUpgrade:
        return QStringLiteral("Please update to version ") + minVersion() + QStringLiteral(" or later.");
    case Kind::dpopUnavailable: return QStringLiteral("Device security key unavailable: ") + reason();
    case Kind::notSignedIn: return QStringLiteral("Sign in to continue.");
    case Kind::sessionExpired: return QStringLiteral("Your session expired. Please sign in again.");
    case Kind::networkUnavailable: return QStringLiteral("Can't reach the network. Try again.");
    case Kind::authorizationCancelled: return QStringLiteral("Sign-in was cancelled.");
    }
    return {};
}

QString CorvaneError::caseName() const { return kCaseNames.text(m_kind); }

QString CorvaneError::textualForm() const
{
    QString values;
    switch (m_kind) {
    case Kind::serverError:
        // An absent code prints as nil, e.g. serverError(status: 500, code: nil).
        values = QStringLiteral("status: ") + QString::number(m_status) + QStringLiteral(", code: ") + quoted(m_text);
        break;
    case Kind::malformedResponse: values = QStringLiteral("field: ") + quoted(m_text); break;
    case Kind::authorizationFailed:
    case Kind::dpopUnavailable: values = QStringLiteral("reason: ") + quoted(m_text); break;
    // Only the status is printed, so a read and a write with the same status look alike here,
    // although equality tells them apart through the text slot.
    case Kind::keychainFailure: values = QStringLiteral("status: ") + QString::number(m_status); break;
    case Kind::clientKilled:
        // The URL is printed fully encoded and quoted like a text.
        values = QStringLiteral("replacement: ")
            + (m_url ? quoted(m_url->toString(QUrl::FullyEncoded)) : QStringLiteral("nil"));
        break;
    case Kind::requiresUpgrade: values = QStringLiteral("minVersion: ") + quoted(m_text); break;
    case Kind::notSignedIn:
    case Kind::sessionExpired:
    case Kind::networkUnavailable:
    // Payload-free kinds return the bare name with no empty parentheses.
    case Kind::authorizationCancelled: return caseName();
    }
    return caseName() + u'(' + values + u')';
}

bool CorvaneError::operator==(const CorvaneError &other) const
{
    // The text slot is compared too, so keychain failures with equal status but different
    // operations are unequal.
    return m_kind == other.m_kind && m_status == other.m_status && m_text == other.m_text && m_url == other.m_url;
}
