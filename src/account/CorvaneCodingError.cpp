#include "account/CorvaneCodingError.h"

CorvaneCodingError::CorvaneCodingError(Kind kind, QStringList codingPath, QString description)
    : m_kind(kind)
    , m_codingPath(std::move(codingPath))
    , m_description(std::move(description))
{
    QString text = kindName(m_kind);
    if (!m_codingPath.isEmpty())
        text += QStringLiteral(" at ") + m_codingPath.join(u'.');
    text += QStringLiteral(": ") + m_description;
    m_what = text.toUtf8();
}

QString CorvaneCodingError::kindName(Kind kind)
{
    switch (kind) {
    case Kind::typeMismatch: return QStringLiteral("typeMismatch");
    case Kind::valueNotFound: return QStringLiteral("valueNotFound");
    case Kind::keyNotFound: return QStringLiteral("keyNotFound");
    case Kind::dataCorrupted: return QStringLiteral("dataCorrupted");
    case Kind::invalidValue: return QStringLiteral("invalidValue");
    }
    return {};
}
