#pragma once

#include "platform/UserFacingError.h"

#include <QString>

// Why a diagnostics report did not go out, with the text Settings shows. `transferFailed` carries
// the network layer's own text unchanged (a request that got no answer at all).
class DiagnosticError : public UserFacingError
{
public:
    enum class Kind { server, notSignedIn, inFlight, transport, malformedResponse, transferFailed };

    static DiagnosticError server(const QString &text) { return DiagnosticError(Kind::server, text); }
    static DiagnosticError notSignedIn() { return DiagnosticError(Kind::notSignedIn); }
    static DiagnosticError inFlight() { return DiagnosticError(Kind::inFlight); }
    static DiagnosticError transport() { return DiagnosticError(Kind::transport); }
    static DiagnosticError malformedResponse() { return DiagnosticError(Kind::malformedResponse); }
    static DiagnosticError transferFailed(const QString &text) { return DiagnosticError(Kind::transferFailed, text); }

    Kind kind() const { return m_kind; }
    QString userMessage() const override;

private:
    explicit DiagnosticError(Kind kind, const QString &text = {});

    Kind m_kind;
    QString m_text;
};
