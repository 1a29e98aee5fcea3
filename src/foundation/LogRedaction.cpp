#include "foundation/LogRedaction.h"

#include <QRegularExpression>

#include <variant>
#include <vector>

namespace {

// One search-and-replace step. The template refers to capture groups as $1, $2.
class Pass
{
public:
    // Every string in `needs` names characters of which at least one must occur for the pattern to
    // be able to match; a text without them skips the (far more expensive) regular expression.
    Pass(const QString &pattern, const QString &replacement, std::vector<QString> needs = {})
        : m_re(pattern, QRegularExpression::UseUnicodePropertiesOption)
        , m_needs(std::move(needs))
    {
        Q_ASSERT_X(m_re.isValid(), "LogRedaction", qPrintable(m_re.errorString()));
        m_re.optimize();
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

    void apply(QString &text) const
    {
        for (const QString &chars : m_needs) {
            bool found = false;
            for (QChar c : chars) {
                if (text.contains(c)) {
                    found = true;
                    break;
                }
            }
            if (!found)
                return;
        }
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
    }

private:
    QRegularExpression m_re;
    std::vector<QString> m_needs;
    std::vector<std::variant<QString, int>> m_template;
};

// Authorization schemes whose credential follows after white space.
#define SCHEMES "(?:(?:Bearer|Basic|DPoP)\\s+)?"

struct Passes
{
    // Credentials after known key names, in this order.
    Pass secretHeader{QStringLiteral("(?i)\\b(authorization|cookie|set-cookie)\\b\\s*[:=]\\s*" SCHEMES "[^,\\s;]+"),
                      QStringLiteral("$1: <redacted>"), {QStringLiteral(":=")}};
    Pass secretQuery{
        QStringLiteral("(?i)([?&](?:code|state|nonce|code_verifier|code_challenge|token|access_token|refresh_token|"
                       "id_token|custom_token|client_secret|api_key|apikey|cas|ca_id)=)[^&#\\s]+"),
        QStringLiteral("$1<redacted>"), {QStringLiteral("?&"), QStringLiteral("=")}};
    Pass secretJson{
        QStringLiteral("(?i)([\"'](?:authorization|cookie|set-cookie|token|access_token|refresh_token|id_token|"
                       "custom_token|client_secret|api_key|apikey|password|passwd|pwd|secret|code|state|nonce|"
                       "code_verifier|code_challenge|cas|ca_id)[\"']\\s*:\\s*[\"'])" SCHEMES "[^\"']+([\"'])"),
        QStringLiteral("$1<redacted>$2"), {QStringLiteral("\"'"), QStringLiteral(":")}};
    Pass keyedSecret{
        QStringLiteral("(?i)\\b(bearer|authorization|token|cas|cookie|secret|password|passwd|pwd|apikey|api_key|"
                       "refresh_token|access_token|id_token|custom_token|client_secret|set-cookie|code|state|nonce|"
                       "code_verifier|code_challenge|ca_id)\\b\\s*[:=]\\s*" SCHEMES "\\S+"),
        QStringLiteral("$1=<redacted>"), {QStringLiteral(":=")}};
    // Session tokens carry the prefix "cas_"; short ones are as secret as long ones.
    Pass sessionToken{QStringLiteral("\\bcas_[A-Za-z0-9._~+/=-]*"), QStringLiteral("<redacted>"),
                      {QStringLiteral("_")}};
    // Shapes of secrets and personal data.
    Pass jwt{QStringLiteral("\\b[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}\\b"),
             QStringLiteral("<redacted-token>"), {QStringLiteral(".")}};
    Pass email{QStringLiteral("\\b([A-Za-z0-9])[A-Za-z0-9._%+-]*@([A-Za-z0-9.-]+\\.[A-Za-z]{2,})\\b"),
               QStringLiteral("$1****@$2"), {QStringLiteral("@")}};
    Pass ipv4{QStringLiteral("\\b\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}(:\\d{1,5})?\\b"),
              QStringLiteral("<redacted-ip>"), {QStringLiteral(".")}};
    Pass ipv6{QStringLiteral("(?:[A-Fa-f0-9]{0,4}:){2,7}[A-Fa-f0-9]{0,4}"), QStringLiteral("<redacted-ip>"),
              {QStringLiteral(":")}};
    Pass opaqueBlob{QStringLiteral("\\b[A-Za-z0-9+/_-]{24,}={0,2}\\b"), QStringLiteral("<redacted>")};
    Pass absPath{QStringLiteral("(?i)(?<![\\w./\\\\])(?:/(?:Users|home|root|var|tmp|private|data|storage|sdcard)"
                                "(?:/[^\\s:\"']*)?|[A-Z]:\\\\Users\\\\[^\\\\\\s:\"']+(?:\\\\[^\\s:\"']*)?)"),
                 QStringLiteral("<redacted-path>"), {QStringLiteral("/\\")}};
};

#undef SCHEMES

const Passes &passes()
{
    // Compiled once per process; the magic static makes the first use thread-safe, and the
    // compiled expressions are only read afterwards.
    static const Passes p;
    return p;
}

} // namespace

namespace LogRedaction {

QString redact(const QString &text)
{
    if (text.isEmpty())
        return text;
    const Passes &p = passes();
    QString out = text;
    p.secretHeader.apply(out);
    p.secretQuery.apply(out);
    p.secretJson.apply(out);
    p.keyedSecret.apply(out);
    p.sessionToken.apply(out);
    p.jwt.apply(out);
    p.email.apply(out);
    p.ipv4.apply(out);
    p.ipv6.apply(out);
    p.opaqueBlob.apply(out);
    p.absPath.apply(out);
    return out;
}

} // namespace LogRedaction
