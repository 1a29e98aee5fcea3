#include "account/CorvaneAccountID.h"

#include "account/CorvaneJSON.h"

#include <QRegularExpression>

bool CorvaneAccountID::isWellFormed() const
{
    // anchoredPattern matches the whole text: unlike "$", it lets no trailing newline through.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("ca_[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    return pattern.match(m_raw).hasMatch();
}

CorvaneAccountID CorvaneAccountID::fromJson(const QJsonValue &value, const QStringList &codingPath)
{
    return CorvaneAccountID(CorvaneJSON::decodeString(value, codingPath));
}
