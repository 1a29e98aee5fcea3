// An e-mail address, a home path or a URL with user information, put anywhere into any text, leaves
// nothing of what the redaction must remove: no piece of the address's local part after its first
// character, of the home folder's user name or of the URL's user name and password. Redacting the
// result again changes nothing.
#include "FuzzInput.h"
#include "foundation/LogRedaction.h"
#include "foundation/LogRedactionDecoding.h"

namespace {

enum class Kind { address, path, url };

struct Planted
{
    Kind kind;
    const char16_t *text;
    // What must not survive; the letters are chosen so that no piece of one appears in the rest of
    // the planted text or in the redaction's own replacements.
    const char16_t *secrets[2];
};

const Planted kPlanted[] = {
    // Domains a token pass can take: three long labels, a hexadecimal top-level domain before a port.
    {Kind::address, u"bob.smithers@students.engineering.stanford.edu", {u"ob.smithers", nullptr}},
    {Kind::address, u"qzv.wkjx@mailserver.department.university.edu", {u"zv.wkjx", nullptr}},
    {Kind::address, u"ylvi.quenz@accounts.internals.corporate.co.uk", {u"lvi.quenz", nullptr}},
    {Kind::address, u"alice.keller@example.de:25: refused", {u"lice.keller", nullptr}},
    {Kind::address, u"vyxo.qwik@mail.example.ca:587:", {u"yxo.qwik", nullptr}},
    {Kind::address, u"o'bryzq-kv@example.com", {u"'bryzq-kv", nullptr}},
    {Kind::address, u"j\u00f6rg.qvyx@b.cc", {u"\u00f6rg.qvyx", nullptr}},
    {Kind::address, u"zyq+wixv@example.org", {u"yq+wixv", nullptr}},
    // Encoded and escaped "@"s, hosts without a domain name, a domain with "_". An address at a
    // bare host or IPv6 address ends at white space: glued to more text it is no address.
    {Kind::address, u"qzv.wkjx%40example.com", {u"zv.wkjx", nullptr}},
    {Kind::address, u"?email=yqzv.wkjx%40example.com", {u"qzv.wkjx", nullptr}},
    {Kind::address, u"mailto:vyqz.kxjw%40example.com", {u"yqz.kxjw", nullptr}},
    {Kind::address, u"zkvq.xjwy\\u0040example.com", {u"kvq.xjwy", nullptr}},
    {Kind::address, u"wqzvkx@localhost ", {u"qzvkx", nullptr}},
    {Kind::address, u"xkvqzw@[192.168.1.20]", {u"kvqzw", nullptr}},
    {Kind::address, u"vqzxkw@2001:db8::1 ", {u"qzxkw", nullptr}},
    {Kind::address, u"jqzvwk@mail_server.example.com", {u"qzvwk", nullptr}},
    {Kind::path, u"/home/zqvxkjwm/notes.json", {u"zqvxkjwm", nullptr}},
    {Kind::path, u"/Users/qwkzjvx/Library/Logs/x.log", {u"qwkzjvx", nullptr}},
    {Kind::path, u"C:\\Users\\vzqkxjw\\notes.json", {u"vzqkxjw", nullptr}},
    {Kind::path, u"/home/j\u00f6zqv/.config", {u"j\u00f6zqv", nullptr}},
    {Kind::path, u"file:///home/qzjvkxw/notes.json", {u"qzjvkxw", nullptr}},
    {Kind::path, u"%2Fhome%2Fzqkvwjx%2Fnotes.json", {u"zqkvwjx", nullptr}},
    {Kind::path, u"\\/home\\/vkzqjwx\\/notes.json", {u"vkzqjwx", nullptr}},
    {Kind::path, u"~qjzkvwx/notes.json", {u"qjzkvwx", nullptr}},
    {Kind::url, u"https://qzkvuser:wxjpaz7@example.com/x", {u"qzkvuser", u"wxjpaz7"}},
    {Kind::url, u"ftp://vyqzuk@files.example.com/", {u"vyqzuk", nullptr}},
};

// A path glued to a word, or to another path, is a relative path: it is planted after a space there.
// The text is read as the redaction reads it, decoded: "&#47;" before the path is a "/".
bool endsPathWord(const QString &text)
{
    QString before = text;
    LogRedactionDecoding::decodeHiddenForms(before);
    if (before.isEmpty())
        return false;
    const char16_t c = before.back().unicode();
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'.'
        || c == u'/' || c == u'\\';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // First byte: how the rest is read and what is planted; second: where it goes.
    const uint8_t mode = data[0];
    const uint8_t where = data[1];
    const QString text = FuzzInput::text(data + 2, size - 2, mode & 0x80);
    const Planted &planted = kPlanted[(mode & 0x7f) % std::size(kPlanted)];

    const qsizetype at = text.isEmpty() ? 0 : qsizetype(where) * (text.size() + 1) / 256;
    // Whole characters only: a text between the halves of a pair is no text a log line holds.
    if (at > 0 && at < text.size() && text.at(at).isLowSurrogate() && text.at(at - 1).isHighSurrogate())
        return 0;
    QString before = text.left(at);
    if (planted.kind == Kind::path && endsPathWord(before))
        before += u' ';
    const QString glued = before + QString::fromUtf16(planted.text) + text.mid(at);

    const QString once = LogRedaction::redact(glued);
    const QString twice = LogRedaction::redact(once);
    if (twice != once)
        FuzzInput::fail("a second redaction changed the text", glued, once, twice);

    for (const char16_t *secret : planted.secrets) {
        if (!secret)
            continue;
        const QString s = QString::fromUtf16(secret);
        for (qsizetype i = 0; i + 4 <= s.size(); ++i) {
            const QString piece = s.mid(i, 4);
            if (once.contains(piece) && !text.contains(piece))
                FuzzInput::fail("a piece of personal data survived", glued, once, piece);
        }
    }
    return 0;
}
