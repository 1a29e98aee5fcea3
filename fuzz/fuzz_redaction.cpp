// The redaction of any text reaches its fixed point in one application, and a token of any form
// the services issue, put anywhere into any text, leaves no 12-character piece of its random part;
// nor does a quoted credential on a line of its own, whatever the quotes hold.
#include "FuzzInput.h"
#include "foundation/LogRedaction.h"

namespace {

struct TokenForm
{
    const char16_t *prefix;
    const char16_t *random;
    const char16_t *suffix;
};

const TokenForm kForms[] = {
    {u"cas_", u"Qm9vZ2llX3Rva2VuX3ZhbHVlX2Zvcl9h-b_c", u""},
    {u"rt_", u"Zm9vYmFyYmF6cXV4LTk4ZXhhbXBsZQ_x-y", u""},
    {u"adt_", u"8f3a9c2e7b1d4f6a0e5c9b2d7a4f1e3c", u""},
    {u"code_", u"c29tZS1hdXRob3JpemF0aW9uLWNvZGU", u""},
    {u"", u"eyJzdWIiOiJhYmMiLCJleHAiOjE3MDB9-_Qx", u""},
    {u"", u"q8H+5f/2Zm9vYmFy+YmF6/cXV4LTk4ZXhh==", u""},
    // Credentials that hold white space, quoted after a header or key at the start of a line.
    {u"\nAuthorization: \"Bearer ", u"hunter2 zqvx wkjyq", u"\""},
    {u"\nAuthorization: 'Basic ", u"wkjy qzvx hunter2", u"'"},
    {u"\nAuthorization: \\\"Bearer ", u"zqvx hunter2 wkjy", u"\\\""},
    {u"\npassword: \"", u"qzvx wkjy hunter2", u"\""},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // First byte: how the rest is read and which token form goes in; second: where it goes.
    const uint8_t mode = data[0];
    const uint8_t where = data[1];
    const QString text = FuzzInput::text(data + 2, size - 2, mode & 0x80);

    const QString once = LogRedaction::redact(text);
    const QString twice = LogRedaction::redact(once);
    if (twice != once)
        FuzzInput::fail("a second redaction changed the text", text, once, twice);

    const TokenForm &form = kForms[(mode & 0x7f) % std::size(kForms)];
    const QString random = QString::fromUtf16(form.random);
    const QString token = QString::fromUtf16(form.prefix) + random + QString::fromUtf16(form.suffix);
    const qsizetype at = text.isEmpty() ? 0 : qsizetype(where) * (text.size() + 1) / 256;
    // Whole characters only: a token between the halves of a pair is no text a log line holds.
    if (at > 0 && at < text.size() && text.at(at).isLowSurrogate() && text.at(at - 1).isHighSurrogate())
        return 0;
    const QString glued = text.left(at) + token + text.mid(at);
    const QString redacted = LogRedaction::redact(glued);
    for (qsizetype i = 0; i + 12 <= random.size(); ++i) {
        const QString piece = random.mid(i, 12);
        if (redacted.contains(piece) && !text.contains(piece))
            FuzzInput::fail("a piece of a token survived", glued, redacted, piece);
    }
    return 0;
}
