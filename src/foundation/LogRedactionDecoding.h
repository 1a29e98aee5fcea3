#pragma once

#include <QString>

// The steps of the log redaction that are no search and replace: personal data written in forms
// the expressions do not read. Each runs in time linear in the text's length.
namespace LogRedactionDecoding {

// Decodes, in place, the forms that hide an address, a path or a home folder: percent-encoding
// of "%" itself (repeatedly: "%2540" becomes "%40", which the expressions read), of "." and "~";
// the HTML entities of "@", "/", ".", "~", "%", "&", "\" and ":"; and the JSON and C escapes
// ("\u002F", "\x40", any number of backslashes before them) of "@", "/", ".", "~" and "%". Nothing
// else changes, and the result holds no such form any more (a second call changes nothing).
void decodeHiddenForms(QString &text);

// Replaces with "<redacted>" every run of base64 characters (standard or URL-safe, 8 to 23 long:
// longer ones go as opaque strings) that decodes to an e-mail address; true when it replaced one.
bool redactEncodedAddresses(QString &text);

} // namespace LogRedactionDecoding
