#pragma once

#include "notes/NotesServiceWire.h"
#include "support/StandInAuthService.h"
#include "support/StandInNotesService.h"

#include <QDateTime>
#include <QJsonObject>
#include <QUuid>

// The auth stand-in as the real program's sign-in asks it: its client, callback and scope.
inline void expectTheProgramsSignIn(StandInAuthService &auth)
{
    auth.setExpectedClient(QStringLiteral("plumetta"), QStringLiteral("plumetta://auth/callback"),
                           QStringLiteral("plumetta"));
    auth.setExpectedScopes({QStringLiteral("corvane.account")});
}

// A note the account has on the notes service already, which the first pull brings.
inline void putANoteOfTheService(StandInNotesService &notes, const QString &account)
{
    notes.putNote(account,
                  QJsonObject{{QStringLiteral("id"), NotesServiceWire::idForWire(QUuid::createUuid())},
                              {QStringLiteral("title"), QStringLiteral("from the service")},
                              {QStringLiteral("text"), QStringLiteral("synced")},
                              {QStringLiteral("updatedAt"), QDateTime::currentMSecsSinceEpoch()}});
}
