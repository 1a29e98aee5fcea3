#pragma once

#include <QByteArray>
#include <QDebug>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

// Runs a Python 3 script given as text with the standard library only (what bootstrap installs),
// feeding `input` on stdin; its stdout, or nothing when it could not run or failed (its stderr
// then goes to the test log).
namespace PythonRunner {

inline std::optional<QByteArray> run(const QString &script, const QStringList &arguments = {},
                                     const QByteArray &input = {})
{
    QProcess python;
    python.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + arguments);
    if (!python.waitForStarted())
        return std::nullopt;
    python.write(input);
    python.closeWriteChannel();
    if (!python.waitForFinished(120000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        qWarning().noquote() << QString::fromUtf8(python.readAllStandardError());
        return std::nullopt;
    }
    return python.readAllStandardOutput();
}

} // namespace PythonRunner
