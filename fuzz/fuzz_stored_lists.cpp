// What the program stores and reads back at the next launch takes any content: the notes file,
// the acknowledged accounts, a shortcut, the stored session and the pending deletions are read or
// refused, and what is read writes back to the same.
#include "FuzzInput.h"
#include "account/CorvaneCodingError.h"
#include "account/CorvaneJSON.h"
#include "account/StoredSession.h"
#include "autoplumet/Hotkey.h"
#include "notes/NotesFile.h"
#include "notes/SyncPendingDeletes.h"
#include "onboarding/WelcomeAcknowledgementStore.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    switch (data[0] % 5) {
    case 0: {
        QString error;
        const std::optional<QList<Plumet>> notes = NotesFile::decode(body, &error);
        if (!notes)
            break;
        const QByteArray written = NotesFile::encode(*notes);
        const std::optional<QList<Plumet>> again = NotesFile::decode(written, &error);
        if (!again || NotesFile::encode(*again) != written)
            FuzzInput::fail("the notes file does not read back", QString::fromUtf8(body), QString::fromUtf8(written),
                            error);
        break;
    }
    case 1: {
        const QString text = FuzzInput::text(data + 1, size - 1, data[0] & 0x80);
        for (const QString &id : WelcomeAcknowledgementStore::decodeIDs(text)) {
            if (WelcomeAcknowledgementStore::normalise(id) != id)
                FuzzInput::fail("an acknowledged account id is not in its normal form", text, id);
        }
        break;
    }
    case 2:
        if (const std::optional<Hotkey> hotkey = Hotkey::fromJson(body)) {
            if (Hotkey::fromJson(hotkey->toJson()) != hotkey)
                FuzzInput::fail("a shortcut does not read back", QString::fromUtf8(body),
                                QString::fromUtf8(hotkey->toJson()));
        }
        break;
    case 3: {
        std::optional<StoredSession> session;
        try {
            session = CorvaneJSON::decoder().decode<StoredSession>(body);
        } catch (const CorvaneCodingError &) {
            break;
        }
        QByteArray written;
        try {
            written = CorvaneJSON::encoder().encode(*session);
        } catch (const CorvaneCodingError &) {
            break;
        }
        if (!(CorvaneJSON::decoder().decode<StoredSession>(written) == *session))
            FuzzInput::fail("the stored session does not read back", QString::fromUtf8(body),
                            QString::fromUtf8(written));
        break;
    }
    case 4: {
        static QTemporaryDir folder;
        const SyncPendingDeletes deletes(folder.path());
        QFile file(deletes.filePath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            break;
        file.write(body);
        file.close();
        (void)deletes.ids();
        // An unreadable file is set aside; nothing is left for the next input.
        QDir(folder.path()).removeRecursively();
        QDir().mkpath(folder.path());
        break;
    }
    }
    return 0;
}
