#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

// One table for an enumeration whose cases have fixed texts (wire names, stored values): the
// text of a case, the case of a text (compared exactly), and every case in the table's order.
//
//   constexpr auto kNames = enumTextTable<Colour>({{Colour::red, u"red"}, {Colour::blue, u"blue"}});
template <typename E, std::size_t N>
class EnumTextTable
{
public:
    using Entry = std::pair<E, std::u16string_view>;

    constexpr explicit EnumTextTable(const Entry (&entries)[N])
    {
        for (std::size_t i = 0; i < N; ++i)
            m_entries[i] = entries[i];
    }

    // The case's text; empty for a value outside the table.
    QString text(E value) const
    {
        for (const Entry &e : m_entries) {
            if (e.first == value)
                return QString::fromUtf16(e.second.data(), qsizetype(e.second.size()));
        }
        return {};
    }

    std::optional<E> value(QStringView text) const
    {
        for (const Entry &e : m_entries) {
            if (text == QStringView(e.second.data(), qsizetype(e.second.size())))
                return e.first;
        }
        return std::nullopt;
    }

    QList<E> values() const
    {
        QList<E> all;
        all.reserve(qsizetype(N));
        for (const Entry &e : m_entries)
            all.append(e.first);
        return all;
    }

private:
    std::array<Entry, N> m_entries{};
};

template <typename E, std::size_t N>
constexpr EnumTextTable<E, N> enumTextTable(const std::pair<E, std::u16string_view> (&entries)[N])
{
    return EnumTextTable<E, N>(entries);
}
