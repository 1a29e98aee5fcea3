/*
 * Turns a notes-service answer into the sync engine's failure, with errorOf() giving that
 * failure's user text. A file that could not be read comes first, then a transfer with no answer,
 * a non-HTTP answer, and an HTTP status that is not a success.
 */
#include "notes/SyncAnswer.h"

#include "notes/NotesServiceWire.h"

namespace SyncAnswer {

using Answer = NotesService::Answer;

QString messageOf(const Answer &a)
{
    // A body with no error message the wire can parse falls back to the status, for example "HTTP
    // 503".
    return NotesServiceWire::parseErrorMessage(a.body).value_or(QStringLiteral("HTTP ") + QString::number(a.status));
}

std::optional<SyncError> syncErrorOf(const Answer &a)
{
    if (!a.fileError.isEmpty())
        return SyncError::fileUnreadable(a.fileError);
    switch (a.kind) {
    case Answer::Kind::transferFailed: return SyncError::transferFailed(a.errorText);
    case Answer::Kind::notHttp: return SyncError::networkError();
    case Answer::Kind::http:
        if (!a.isSuccess())
            return SyncError::serverError(messageOf(a));
        break;
    }
    return std::nullopt;
}

std::optional<QString> errorOf(const Answer &a)
{
    if (const std::optional<SyncError> error = syncErrorOf(a))
        return error->userMessage();
    return std::nullopt;
}

} // namespace SyncAnswer
