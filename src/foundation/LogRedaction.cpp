#include "foundation/LogRedaction.h"

#include "foundation/LogRedactionDecoding.h"

#include <QRegularExpression>

#include <variant>
#include <vector>

namespace {

// What the passes need to see in a text before their expression can match. Gathered in one scan
// (again after a pass changed the text), so a text without, say, an "@" skips the e-mail
// expression, which costs far more than the scan.
struct Features
{
    int colons = 0;
    int dots = 0;
    bool equals = false;
    bool at = false;
    bool queryMark = false; // "?" or "&"
    bool quote = false;
    bool space = false; // a space or a tab
    bool slash = false;
    bool backslash = false;
    bool percent = false;
    bool tilde = false;
    bool underscore = false;
    bool blobRun = false; // 24 or more characters of [A-Za-z0-9+/_-] in a row

    explicit Features(QStringView text)
    {
        int run = 0;
        for (const QChar qc : text) {
            const char16_t c = qc.unicode();
            const bool alnum = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
            run = (alnum || c == u'+' || c == u'/' || c == u'_' || c == u'-') ? run + 1 : 0;
            if (run >= 24)
                blobRun = true;
            if (alnum)
                continue; // nothing more to note
            switch (c) {
            case u':': ++colons; break;
            case u'.': ++dots; break;
            case u'=': equals = true; break;
            case u'@': at = true; break;
            case u'?':
            case u'&': queryMark = true; break;
            case u'"':
            case u'\'': quote = true; break;
            case u' ':
            case u'\t': space = true; break;
            case u'/': slash = true; break;
            case u'\\': backslash = true; break;
            case u'%': percent = true; break;
            case u'~': tilde = true; break;
            case u'_': underscore = true; break;
            default: break;
            }
        }
    }
};

// A necessary condition of a pass's pattern.
using MayMatch = bool (*)(const Features &features, QStringView text);

// An "@", written plainly, percent-encoded or escaped in JSON.
bool mayHoldAddress(const Features &f, QStringView text)
{
    return f.at || (f.percent && text.contains(u"%40")) || (f.backslash && text.contains(u"0040"));
}

// One search-and-replace step. The template refers to capture groups as $1, $2.
class Pass
{
public:
    Pass(const QString &pattern, const QString &replacement, MayMatch mayMatch)
        : m_re(pattern, QRegularExpression::UseUnicodePropertiesOption)
        , m_mayMatch(mayMatch)
    {
        // Compiled (and JIT-compiled) at its first match, under Qt's lock: a pass whose features
        // never show up in a run costs no compiled code. Checked at once only in debug builds.
        Q_ASSERT_X(m_re.isValid(), "LogRedaction", qPrintable(m_re.errorString()));
        QString literal;
        for (qsizetype i = 0; i < replacement.size(); ++i) {
            const QChar c = replacement.at(i);
            if (c == u'$' && i + 1 < replacement.size() && replacement.at(i + 1).isDigit()) {
                if (!literal.isEmpty())
                    m_template.emplace_back(std::exchange(literal, QString()));
                m_template.emplace_back(replacement.at(i + 1).digitValue());
                ++i;
            } else {
                literal.append(c);
            }
        }
        if (!literal.isEmpty())
            m_template.emplace_back(literal);
    }

    // Replaces every match; the features are brought up to date when the text changed.
    void apply(QString &text, Features &features) const
    {
        if (!m_mayMatch(features, text))
            return;
        QRegularExpressionMatchIterator it = m_re.globalMatch(text);
        if (!it.hasNext())
            return;
        QString out;
        out.reserve(text.size());
        qsizetype last = 0;
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            out.append(QStringView(text).mid(last, m.capturedStart() - last));
            for (const auto &segment : m_template) {
                if (const auto *group = std::get_if<int>(&segment))
                    out.append(m.capturedView(*group));
                else
                    out.append(std::get<QString>(segment));
            }
            last = m.capturedEnd();
        }
        out.append(QStringView(text).mid(last));
        text = std::move(out);
        features = Features(text);
    }

private:
    QRegularExpression m_re;
    MayMatch m_mayMatch;
    std::vector<std::variant<QString, int>> m_template;
};

// Every pass runs in time linear in its text. A match may start only where no match of the same
// pass could have started earlier in the same run of characters (a look-behind on the run's own
// characters, or "(*SKIP)" after the run, where a failed attempt then resumes behind the run), and
// what a match reads after its start is either taken whole or read by no other attempt again
// (possessive repeats). A repeat of a group that the engine would have to be able to undo step by
// step is also kept possessive: undoing needs a frame per step, and on a long line the engine's
// stack would run out and the expression would match nothing.

// Authorization schemes whose credential follows after white space.
#define SCHEMES "(?:(?:Bearer|Basic|DPoP|Token|Negotiate|NTLM|Digest|AWS4-HMAC-SHA256)[ \\t]++)?"
// Word boundaries in ASCII. With Unicode properties "\b" finds no boundary between a letter of
// another script (or a combining mark) and a token glued to it, and the token would pass whole.
// Case is never ignored here: it would make the long s and the Kelvin sign letters of the class.
#define WB "(?-i:(?<![A-Za-z0-9_]))"
// Where a key name or a scheme word may start: also right after an encoded "@", which the e-mail
// pass writes plainly ("%40Basic x" must read as "@Basic x" does, or a second redaction differs).
#define KB "(?:" WB "|(?<=%40))"
#define WE "(?-i:(?![A-Za-z0-9_]))"
// The white space around the ":" or "=" of a header or "key: value" text stays on its line (a
// header with an empty value must not take the next header's name for its value), unless the
// line is folded (a line break followed by white space).
#define SP "[ \\t]*+(?:\\r?\\n[ \\t]++)?+"
// After the ":" or "=", a key with nothing more on its line takes the next line's first token,
// unless that line starts with a header name of its own ("X-Other:") or a key ("user=ann"; "abc="
// at the end of the line is a padded value, not a key), or is what another pass changed (it may
// have been a name before).
#define SP_VALUE                                                                                                       \
    "[ \\t]*+(?:\\r?\\n[ \\t]*+(?![!#$%&'*+.^_`|~A-Za-z0-9-]++[ "                                                      \
    "\\t]*+(?::|=(?=[^=\\s])|<redacted-ip>)|\\S*?(?:<redacted|\\*{4}@)))?+"
// The secret key names of the key=value pass, for the lookahead below.
#define KEY_NAMES                                                                                                      \
    "(?:bearer|authorization|token|cas|cookie|secret|password|passwd|pwd|apikey|api_key|refresh_token|refreshToken|"   \
    "session_token|app_data_token|access_token|id_token|custom_token|client_secret|set-cookie|code|state|nonce|"       \
    "code_verifier|code_challenge|ca_id|signature|credential)"
// A value that is itself a secret key with nothing after it ("Cookie: Authorization: Bearer x",
// "state: code: x") is no value: the first key is empty, and the second goes with its own value.
// "<redacted>" after the second key counts as nothing, so a second application finds the same.
#define NOT_KEY "(?!(?i:(?:[A-Za-z0-9]++-)*+" KEY_NAMES ")" WE "[ \\t]*+[:=](?:\\s|$|<redacted>))"
// A quoted value goes whole, whatever it holds, to its closing quote or the end of its line;
// the quote may be escaped (\" inside a JSON string).
// Typographic quotes, guillemets, backticks and brackets count as quotes.
#define QUOTED                                                                                                         \
    "(?:\\\\*+\"[^\"\\r\\n]*+\"?+|\\\\*+'[^'\\r\\n]*+'?+|[\\x{201C}\\x{201E}][^\\x{201C}\\x{201D}\\r\\n]*+"            \
    "[\\x{201C}\\x{201D}]?+|\\x{2018}[^\\x{2019}\\r\\n]*+\\x{2019}?+|\\x{00AB}[^\\x{00BB}\\r\\n]*+\\x{00BB}?+"         \
    "|`[^`\\r\\n]*+`?+|\\[[^\\]\\r\\n]*+\\]?+|\\([^)\\r\\n]*+\\)?+|\\{[^}\\r\\n]*+\\}?+)"
// A credential after a scheme word: a token68 (it holds no quote, comma or semicolon) or a quoted
// text with what is glued to it; for Digest and AWS4-HMAC-SHA256, the list of name=value
// parameters.
#define TOKEN68_CHAR "[^\\s\"'`,;\\x{201C}\\x{201D}\\x{2018}\\x{2019}\\x{00AB}\\x{00BB}]"
#define SCHEME_VALUE "(?:" QUOTED TOKEN68_CHAR "*+|" TOKEN68_CHAR "++)"
#define PARAM "[A-Za-z0-9_-]++=(?:\"[^\"\\r\\n]*+\"?+|[^\\s,\"]*+)"
#define PARAMS PARAM "(?:[ \\t]*+,[ \\t]*+" PARAM ")*+"
// A value after a key runs to the next white space, except for a quote that closes it there: the
// quote of a quoted "key: value" text stays, and a quote inside the value goes with it.
#define VALUE_CHAR "(?:[^\\s\"']|[\"'](?=\\S))"
// The same inside a header, where a value also ends at "," or ";".
#define HEADER_VALUE "(?:[^,\\s;\"']|[\"'](?=[^,\\s;]))"
// The same in a URL query, where a value also ends at "&" or "#".
#define QUERY_VALUE "(?:[^&#\\s\"']|[\"'](?=[^&#\\s]))++"
// Letters, digits and marks of any script and the other characters an address's local part may
// hold, for the local part of an e-mail address. The quote is no start of it (it may open a quoted
// address), nor is the asterisk: where a later pass took the one character an address keeps, the
// asterisks after it must not read as a new address. An encoded "@" ("%40") is no part of it.
#define LOCAL_START_CLASS "[\\p{L}\\p{N}\\p{M}_.%+!#$&^`{|}~-]"
#define LOCAL_START "(?!%40)(?!(?<=\\\\)[uU]0040)(" LOCAL_START_CLASS ")"
#define LOCAL "(?:(?!%40)[\\p{L}\\p{N}\\p{M}_.%+!#$&^`{|}~*'-])"
// The "@" of an address as written, percent-encoded or escaped in JSON (with its backslash
// escaped again where the text was quoted).
#define AT "(?:@|%40|\\\\++[uU]0040)"
// The local part from its first character: the whole run of its characters, which starts after
// any other character or after an "@" (the characters of an encoded one belong to the run). Where
// the rest of the address does not follow, no address starts anywhere in that run either.
#define LOCAL_PART "(?:(?<!" LOCAL_START_CLASS ")|(?<=%40)|(?<=\\\\[uU]0040))" LOCAL_START LOCAL "*+(*SKIP)"
// A domain: names (the top-level label of letters), localhost, an address literal in brackets,
// an IPv4 or an IPv6 address, else a bare host name ("ann@laptop"). Each but the IPv6 address
// ends where the run of local-part characters it stands in ends, or continues it (then the
// address-chain pass has taken it whole); an IPv6 address, whose colons end that run, must not be
// glued to what follows (after dots): the IPv6 pass could take it and leave the rest to start an
// address of its own.
#define DOMAIN                                                                                                         \
    "([\\p{L}\\p{N}\\p{M}._-]+\\.[\\p{L}\\p{M}]{2,}|(?i:localhost)(?![\\p{L}\\p{N}\\p{M}_-])|\\[[0-9A-Za-z.:_-]++\\]"  \
    "|[0-9]{1,3}(?:\\.[0-9]{1,3}){3}|[0-9A-Fa-f]{0,4}(?::[0-9A-Fa-f]{0,4}){2,7}"                                       \
    "(?!\\.*+[\\p{L}\\p{N}\\p{M}_%+!#$&^`{|}~*'-])|[\\p{L}\\p{N}\\p{M}_-]++)"
// Folder names whose paths are personal or the system's, and where a path may start: not glued to
// a word or another path, except after the "://" of a file URL, also encoded or escaped.
#define FOLDERS "(?i:Users|home|root|var|tmp|private|data|storage|sdcard)"
#define PATH_START "(?:(?<![A-Za-z0-9_./\\\\])|(?<=://)|(?<=:\\\\/\\\\/)|(?<=:\\\\\\\\/\\\\\\\\/)|(?i:(?<=%3A%2F%2F)))"
// A path runs to the next white space, colon or quote; the colon of a drive ("…C:\\Users…") glued to
// it does not end it, or the path would take the drive letter and leave the rest of that path.
#define PATH_REST "(?:[^\\s:\"']++|(?<=[A-Za-z]):(?=\\\\))*+"

// The passes are built so that one application reaches the fixed point: a match starts and ends
// where the other passes see a boundary already (so "<redacted>" in its place opens no new match),
// and a pass whose output another can still read runs before it.
struct Passes
{
    // A credential after a scheme word, wherever it stands: after any header name, a key, or
    // none. First, so that a header or key whose value is the scheme word takes the whole.
    Pass schemeCredential{QStringLiteral(KB "(?:(?i:(Digest|AWS4-HMAC-SHA256))[ \\t]++" PARAMS
                                            "|(?i:(Bearer|DPoP|Negotiate|NTLM))[ \\t]++" SCHEME_VALUE
                                            "|(Basic|BASIC|Token|TOKEN)[ \\t]++" SCHEME_VALUE ")"),
                          QStringLiteral("$1$2$3 <redacted>"), [](const Features &f, QStringView) { return f.space; }};
    // Credentials after known key names, in this order. A header value runs on over further
    // "; name=value" pairs, so every cookie of a Cookie header goes.
    Pass secretHeader{
        QStringLiteral("(?i)" KB "(authorization|cookie|set-cookie)" WE SP "[:=]" SP_VALUE NOT_KEY "(?:" QUOTED
                       "|" SCHEMES HEADER_VALUE "++)(?:;[ \\t]*+[^,\\s;=]++=" HEADER_VALUE "*+)*+"),
        QStringLiteral("$1: <redacted>"), [](const Features &f, QStringView t) {
            return (f.colons > 0 || f.equals)
                && (t.contains(u"authorization", Qt::CaseInsensitive) || t.contains(u"cookie", Qt::CaseInsensitive));
        }};
    Pass secretQuery{
        QStringLiteral(
            "(?i)([?&](?:code|state|nonce|code_verifier|code_challenge|token|access_token|refresh_token|"
            "refreshToken|session_token|app_data_token|id_token|custom_token|client_secret|api_key|apikey|"
            "cas|ca_id|signature|credential|x-amz-signature|x-amz-credential|x-amz-security-token)=)" QUERY_VALUE),
        QStringLiteral("$1<redacted>"), [](const Features &f, QStringView) { return f.queryMark && f.equals; }};
    // The closing quote (or bracket of an array) is only looked at: it may open the next key of a
    // text that lacks the comma. An escaped quote does not close the string; a JSON string holds no
    // line break: one that does not end on its line takes nothing of the next.
    Pass secretJson{
        QStringLiteral("(?i)([\"'](?:authorization|cookie|set-cookie|token|access_token|refresh_token|refreshToken|"
                       "session_token|app_data_token|id_token|custom_token|client_secret|api_key|apikey|password|"
                       "passwd|pwd|secret|code|state|nonce|code_verifier|code_challenge|cas|ca_id|signature|"
                       "credential)[\"']\\s*+:\\s*+)(?:(\")(?:[^\"\\\\\\r\\n]++|\\\\[^\\r\\n]?+)*+"
                       "|(')(?:[^'\\\\\\r\\n]++|\\\\[^\\r\\n]?+)*+|(\\[)[^\\]\\r\\n]*+)"),
        QStringLiteral("$1$2$3$4<redacted>"), [](const Features &f, QStringView) { return f.quote && f.colons > 0; }};
    // The support code a diagnostic upload answers is no secret: the user quotes it, and the line
    // that records it keeps it. What is glued to a quoted value's closing quote goes with it, as
    // the rest of an unquoted value does.
    Pass keyedSecret{
        QStringLiteral("(?i)" KB "(bearer|authorization|token|cas|cookie|secret|password|passwd|pwd|apikey|api_key|"
                       "refresh_token|refreshToken|session_token|app_data_token|access_token|id_token|custom_token|"
                       "client_secret|set-cookie|(?<!diagnostic upload succeeded "
                       ")code|state|nonce|code_verifier|code_challenge|ca_id|signature|credential)" WE SP
                       "[:=]" SP_VALUE NOT_KEY "(?:" QUOTED VALUE_CHAR "*+|" SCHEMES VALUE_CHAR "++)"),
        QStringLiteral("$1=<redacted>"), [](const Features &f, QStringView) { return f.colons > 0 || f.equals; }};
    // Session tokens carry the prefix "cas_"; short ones are as secret as long ones.
    // After an encoded "@" as after a plain one, which the e-mail pass writes in its place.
    Pass sessionToken{QStringLiteral("(?:" WB "|(?<=%40)|(?<=\\\\[uU]0040))cas_[A-Za-z0-9._~+/=-]*+"),
                      QStringLiteral("<redacted>"),
                      [](const Features &f, QStringView t) { return f.underscore && t.contains(u"cas_"); }};
    // The first character and the domain stay; the "@" is written plainly. The local part is the
    // whole run of its characters before the "@", and the domain may be followed by anything: a
    // later pass that shortens the run or the domain's word then opens no new match. Addresses glued
    // by "@" go as one, or the domain of the first would leave the second's local part behind: the
    // first pass takes every part but the last of such a chain, the second the address that is
    // left. Before the token passes, which can take a domain (three long labels, a hexadecimal
    // top-level domain before a port) and leave its local part without an address around it.
    Pass addressChain{QStringLiteral(LOCAL_PART "(?:" AT LOCAL "++(?=" AT "))++"), QStringLiteral("$1****"),
                      [](const Features &f, QStringView t) { return mayHoldAddress(f, t); }};
    Pass email{QStringLiteral(LOCAL_PART AT DOMAIN), QStringLiteral("$1****@$2"),
               [](const Features &f, QStringView t) { return mayHoldAddress(f, t); }};
    // Shapes of secrets and personal data.
    Pass jwt{QStringLiteral("(?<![A-Za-z0-9_-])[A-Za-z0-9_-]{8,}+\\.[A-Za-z0-9_-]{8,}+\\.[A-Za-z0-9_-]{8,}+" WE),
             QStringLiteral("<redacted-token>"), [](const Features &f, QStringView) { return f.dots >= 2; }};
    Pass ipv4{QStringLiteral(WB "[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}(?::[0-9]{1,5})?" WE),
              QStringLiteral("<redacted-ip>"), [](const Features &f, QStringView) { return f.dots >= 3; }};
    // Two to seven colons with up to four hexadecimal digits between them. Digits before the first
    // colon or after the last belong to the match only where they start or end a word; otherwise
    // the match is the colons, so a clock time or "::" inside a name goes without cutting a word.
    Pass ipv6{QStringLiteral("(?:" WB "[A-Fa-f0-9]{1,4})?:(?:[A-Fa-f0-9]{0,4}:){1,6}(?:[A-Fa-f0-9]{1,4}" WE ")?"),
              QStringLiteral("<redacted-ip>"), [](const Features &f, QStringView) { return f.colons >= 2; }};
    // A file name made of a word and a time stamp ("corrupt-20261214T194230Z", "-2" when taken)
    // names a file set aside; the user must find it. A run never ends on the one character an
    // address keeps after a "/": the asterisks after it would be left without it.
    Pass opaqueBlob{QStringLiteral("(?<![A-Za-z0-9+/_-])(?![a-z]{1,16}-[0-9]{8}T[0-9]{6}Z(?:-[0-9]{1,4})?"
                                   "(?![A-Za-z0-9+/_=-]))"
                                   "[A-Za-z0-9+/_-]{24,}={0,2}" WE "(?!(?<=/.)\\*{4}@)"),
                    QStringLiteral("<redacted>"), [](const Features &f, QStringView) { return f.blobRun; }};
    // A path runs to the next white space, colon or quote, also where the folder name runs on
    // ("/homecookie=a;"): it ends where every other pass sees a boundary. Its start is an ASCII
    // boundary, as the token passes': a letter of another script before it hides no path; so is
    // the "://" of a file URL ("file:///home/…"). Case is ignored in the folder names only. The
    // "/" may be percent-encoded ("%2Fhome%2F…") or escaped in JSON ("\/home\/…"); a path may
    // start at a home folder ("~/", "~name/"), also after a "/" ("http://host/~name/"); a drive's
    // path also after a "." or a "/".
    Pass absPath{QStringLiteral(PATH_START
                                "(?:/|(?i:%2F)|\\\\++/)" FOLDERS PATH_REST
                                "|(?<![A-Za-z0-9_])[A-Za-z]:\\\\(?i:Users)\\\\[^\\\\\\s:\"']++(?:\\\\" PATH_REST
                                ")?|(?<![A-Za-z0-9_.\\\\])~[\\p{L}\\p{N}\\p{M}._-]*+(?:/|(?i:%2F)|\\\\++/)" PATH_REST),
                 QStringLiteral("<redacted-path>"),
                 [](const Features &f, QStringView) { return f.slash || f.backslash || f.percent || f.tilde; }};
    // The user information of a URL goes whole: a user name, and a password the e-mail pass would
    // leave a letter of. Last, so it also finds what a pass that took a "/" from the URL leaves.
    // What earlier passes left of it may be part of it; an angle bracket otherwise ends a URL. It
    // runs to the last "@" before the end of the URL's authority.
    Pass urlCredentials{QStringLiteral("(://)(?:(?:[^\\s/?#\"<>@]|<redacted[a-z-]*+>)*+@)++"),
                        QStringLiteral("$1<redacted>@"),
                        [](const Features &f, QStringView t) { return f.at && f.colons > 0 && t.contains(u"://"); }};
};

#undef PATH_REST
#undef PATH_START
#undef FOLDERS
#undef DOMAIN
#undef LOCAL_PART
#undef AT
#undef LOCAL
#undef LOCAL_START
#undef LOCAL_START_CLASS
#undef QUERY_VALUE
#undef HEADER_VALUE
#undef VALUE_CHAR
#undef PARAMS
#undef PARAM
#undef SCHEME_VALUE
#undef TOKEN68_CHAR
#undef QUOTED
#undef NOT_KEY
#undef KEY_NAMES
#undef SP_VALUE
#undef SP
#undef WE
#undef KB
#undef WB
#undef SCHEMES

const Passes &passes()
{
    // Built once per process; the magic static makes the first use thread-safe.
    static const Passes p;
    return p;
}

// Half of a surrogate pair makes the text invalid UTF-16, and the expressions then match nothing
// at all: every secret in the message would pass. Such halves (a cut emoji, say) become U+FFFD.
void replaceLoneSurrogates(QString &text)
{
    const qsizetype size = text.size();
    const char16_t *data = reinterpret_cast<const char16_t *>(text.constData());
    qsizetype i = 0;
    // Most messages have no surrogates at all and are only read.
    while (i < size && !QChar::isSurrogate(data[i]))
        ++i;
    if (i == size)
        return;
    QChar *out = text.data();
    for (; i < size; ++i) {
        const char16_t c = out[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(out[i + 1].unicode()))
            ++i; // a whole pair
        else if (QChar::isSurrogate(c))
            out[i] = QChar(QChar::ReplacementCharacter);
    }
}

} // namespace

namespace LogRedaction {

QString redact(const QString &text)
{
    if (text.isEmpty())
        return text;
    const Passes &p = passes();
    QString out = text;
    replaceLoneSurrogates(out);
    // The passes read an address, a path or a home folder only in the forms they name: the others
    // are decoded first. A short base64 form of an address goes last, in the runs the passes left.
    LogRedactionDecoding::decodeHiddenForms(out);
    Features features(out);
    // Keys first, so no shape pass takes a key name with its match; credentials after a scheme
    // word before them (a header whose value starts with the scheme takes the whole), and again
    // after them (a key's "name=<redacted>" may be a parameter of a Digest). Paths next, whole: a token
    // pass could take a drive letter with the run before it, and the opaque-blob pass would end
    // inside a folder name at its first letter of another script. The e-mail pass sees every
    // address whole, before a token pass can take its domain. The path pass runs again for a path
    // after a "<redacted…>" that took what stood before its "/", and once more after the opaque-blob
    // pass, whose run ends before an escaped, encoded or "~" path it stood glued to.
    for (const Pass *pass : {&p.schemeCredential, &p.secretHeader, &p.secretQuery, &p.secretJson, &p.keyedSecret,
                             &p.schemeCredential, &p.absPath, &p.sessionToken, &p.addressChain, &p.email, &p.jwt,
                             &p.ipv4, &p.ipv6, &p.absPath, &p.opaqueBlob, &p.absPath, &p.urlCredentials})
        pass->apply(out, features);
    // A "<redacted>" in place of such a run ends it: a home folder, an encoded or an escaped path
    // that stood glued to the run now starts a path, and a URL's user information that the run's
    // "/" cut off now reaches its "@".
    if (LogRedactionDecoding::redactEncodedAddresses(out)) {
        features = Features(out);
        p.absPath.apply(out, features);
        p.urlCredentials.apply(out, features);
    }
    return out;
}

} // namespace LogRedaction
