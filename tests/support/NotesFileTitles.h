#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The titles of the notes in a notes file's text, sorted.
inline QStringList titlesInJson(const QByteArray &json)
{
    QStringList titles;
    for (const QJsonValue &v : QJsonDocument::fromJson(json).array())
        titles.append(v.toObject().value(QStringLiteral("title")).toString());
    titles.sort();
    return titles;
}

// The same of the notes file at `path`; none where it cannot be read.
inline QStringList titlesInFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? titlesInJson(f.readAll()) : QStringList();
}
