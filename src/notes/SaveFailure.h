#pragma once

#include <QString>

// Why a file of the notes (the notes file, a list of pending deletions) could not be written: the
// file layer's text, as the log says it, and the system's error number behind it (ENOSPC for a full
// disk), 0 when there is none.
struct SaveFailure
{
    QString reason;
    int errorNumber = 0;
};
