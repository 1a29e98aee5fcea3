#pragma once

#include <optional>

// The outcome of a read that tells "no item" apart from "the store could not be read". Only
// `missing` means the value is gone; after `unreadable` the item may well still exist (a locked
// or absent Secret Service), so a caller must not delete or sign out on it.
template <typename T>
struct CorvaneStorageRead
{
    enum class Outcome {
        found,       // value holds the item
        missing,     // the store answered that no item exists
        unreadable,  // the store failed; status holds its code
        undecodable, // the item exists but does not decode as the requested type
    };

    Outcome outcome = Outcome::missing;
    std::optional<T> value;
    int status = 0;

    bool isFound() const { return outcome == Outcome::found; }
    bool isMissing() const { return outcome == Outcome::missing; }
    bool isUnreadable() const { return outcome == Outcome::unreadable; }
    bool isUndecodable() const { return outcome == Outcome::undecodable; }

    static CorvaneStorageRead found(T v) { return {Outcome::found, std::move(v), 0}; }
    static CorvaneStorageRead missingItem() { return {Outcome::missing, std::nullopt, 0}; }
    static CorvaneStorageRead unreadableItem(int s) { return {Outcome::unreadable, std::nullopt, s}; }
    static CorvaneStorageRead undecodableItem() { return {Outcome::undecodable, std::nullopt, 0}; }
};
