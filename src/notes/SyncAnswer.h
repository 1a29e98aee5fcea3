#pragma once

#include "notes/NotesService.h"
#include "notes/SyncError.h"

#include <QString>

#include <optional>

// The sync engine's reading of the notes service's answers, shared by its pull, push, deletes and
// file transfers.
namespace SyncAnswer {

// The service's error message of a failed answer, or its HTTP status.
QString messageOf(const NotesService::Answer &a);
// The reading of an answer shared by the upsert, the upload and the download: its failure, or
// nothing on success.
std::optional<SyncError> syncErrorOf(const NotesService::Answer &a);
// The same failure as the text the user sees.
std::optional<QString> errorOf(const NotesService::Answer &a);

} // namespace SyncAnswer
