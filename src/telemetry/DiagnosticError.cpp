/*
 * Maps each kind of diagnostics failure to the text shown to the user. server and transferFailed
 * pass their carried text through, and the rest use fixed messages. The constructor stores that
 * text as the error's what text.
 */
#include "telemetry/DiagnosticError.h"

using namespace Qt::StringLiterals;

DiagnosticError::DiagnosticError(Kind kind, const QString &text)
    : m_kind(kind)
    , m_text(text)
{
    // Runs after both members are set, since userMessage reads them.
    setWhat(userMessage());
}

QString DiagnosticError::userMessage() const
{
    switch (m_kind) {
    case Kind::server:
    case Kind::transferFailed: return m_text;
    case Kind::notSignedIn: return u"Sign in to Plumetta before sending a report."_s;
    case Kind::inFlight: return u"A diagnostic report is already being sent."_s;
    case Kind::transport: return u"Couldn't reach the diagnostics server. Check your network and try again."_s;
    case Kind::malformedResponse: return u"The diagnostics server returned an unexpected response."_s;
    }
    return m_text;
}
