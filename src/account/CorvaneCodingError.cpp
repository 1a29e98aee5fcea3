/*
 * Builds each coding error's message once, in the constructor, from the kind's name, the dotted
 * coding path and the description. The message is kept as UTF-8 bytes so that what() can hand out
 * a pointer.
 */
#include "account/CorvaneCodingError.h"

#include "platform/EnumText.h"

namespace {
using Kind = CorvaneCodingError::Kind;
constexpr auto kKindNames = enumTextTable<Kind>({{Kind::typeMismatch, u"typeMismatch"},
                                                 {Kind::valueNotFound, u"valueNotFound"},
                                                 {Kind::keyNotFound, u"keyNotFound"},
                                                 {Kind::dataCorrupted, u"dataCorrupted"},
                                                 {Kind::invalidValue, u"invalidValue"}});
} // namespace

CorvaneCodingError::CorvaneCodingError(Kind kind, QStringList codingPath, QString description)
    : m_kind(kind)
    , m_codingPath(std::move(codingPath))
    , m_description(std::move(description))
{
    // For example, keyNotFound with path ["session","cas"] and description "missing" gives
    // "keyNotFound at session.cas: missing".
    QString text = kindName(m_kind);
    if (!m_codingPath.isEmpty())
        text += QStringLiteral(" at ") + m_codingPath.join(u'.');
    text += QStringLiteral(": ") + m_description;
    // Kept in a member so the pointer what() returns lives as long as the error.
    m_what = text.toUtf8();
}

QString CorvaneCodingError::kindName(Kind kind) { return kKindNames.text(kind); }
