#pragma once

#include "account/CorvaneError.h"
#include "account/CorvaneJSON.h"
#include "account/CorvaneStorageRead.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The account package's byte store keyed by strings, with JSON helpers over the package's coders.
class CorvaneAccountDataStorage
{
public:
    virtual ~CorvaneAccountDataStorage() = default;

    // Stores the bytes under the key. Throws CorvaneError on failure; the previous value stays.
    virtual void setData(const QByteArray &data, const QString &key) = 0;
    // The bytes, or nothing: a missing item and a failed read look the same here.
    virtual std::optional<QByteArray> getData(const QString &key) = 0;
    // Removes the value; never reports a failure.
    virtual void deleteData(const QString &key) = 0;
    // The bytes, or why there are none (missing or unreadable).
    virtual CorvaneStorageRead<QByteArray> readData(const QString &key) = 0;

    // Encodes with CorvaneJSON and stores. An encoding error (CorvaneCodingError) is thrown
    // unchanged and nothing is written; a store failure throws CorvaneError.
    template <typename T>
    void setJSON(const T &value, const QString &key)
    {
        const QByteArray bytes = CorvaneJSON::encoder().encode(value);
        setData(bytes, key);
    }

    // The decoded value, or nothing when the item is missing, unreadable or does not decode.
    // An undecodable item is left in place.
    template <typename T>
    std::optional<T> getJSON(const QString &key)
    {
        const std::optional<QByteArray> bytes = getData(key);
        if (!bytes)
            return std::nullopt;
        try {
            return CorvaneJSON::decoder().decode<T>(*bytes);
        } catch (const CorvaneCodingError &) {
            return std::nullopt;
        }
    }

    // Like getJSON, but says why there is no value.
    template <typename T>
    CorvaneStorageRead<T> readJSON(const QString &key)
    {
        const CorvaneStorageRead<QByteArray> raw = readData(key);
        if (raw.isMissing())
            return CorvaneStorageRead<T>::missingItem();
        if (!raw.isFound())
            return CorvaneStorageRead<T>::unreadableItem(raw.status);
        try {
            return CorvaneStorageRead<T>::found(CorvaneJSON::decoder().decode<T>(*raw.value));
        } catch (const CorvaneCodingError &) {
            return CorvaneStorageRead<T>::undecodableItem();
        }
    }
};
