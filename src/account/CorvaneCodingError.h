#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>

// A JSON document of the account package that could not be read (or a value that could not be
// written). The kind tells why; the coding path names where, for logs and tests. Never reaches a
// user: the package catches it where it decodes or stores, and answers with a CorvaneError
// (malformed response, failed sign-in) or an absent value instead.
class CorvaneCodingError : public std::exception
{
public:
    enum class Kind {
        typeMismatch,  // the value has another JSON type than the field needs
        valueNotFound, // a required value is null
        keyNotFound,   // a required key is missing
        dataCorrupted, // the value has the right type but unusable content, or the bytes are no JSON
        invalidValue,  // encoding: the value cannot be written
    };

    CorvaneCodingError(Kind kind, QStringList codingPath, QString description);

    Kind kind() const { return m_kind; }
    const QStringList &codingPath() const { return m_codingPath; }
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

    static QString kindName(Kind kind);

private:
    Kind m_kind;
    QStringList m_codingPath;
    QString m_description;
    QByteArray m_what;
};
