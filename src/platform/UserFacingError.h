#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Base of the errors that carry a sentence for the user. Views catch this one type and show
// userMessage(); what() is the same sentence in UTF-8 for logs and std::exception handlers.
class UserFacingError : public std::exception
{
public:
    virtual QString userMessage() const = 0;
    const char *what() const noexcept override { return m_what.constData(); }

protected:
    UserFacingError() = default;
    // Derived classes call this once their sentence is known.
    void setWhat(const QString &sentence) { m_what = sentence.toUtf8(); }

private:
    QByteArray m_what;
};
