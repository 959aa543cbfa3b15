#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace kestrane {

// An enum's values with the names files and screens give them.
template <typename Enum, std::size_t N>
using EnumNames = std::array<std::pair<Enum, std::string_view>, N>;

// The name of `value`, or `unnamed` for a value the table leaves out.
template <typename Enum, std::size_t N>
constexpr std::string_view NameOf(const EnumNames<Enum, N>& names, Enum value, std::string_view unnamed) {
    for (const auto& [each, name] : names) {
        if (each == value) return name;
    }
    return unnamed;
}

template <typename Enum, std::size_t N>
constexpr std::optional<Enum> ValueNamed(const EnumNames<Enum, N>& names, std::string_view name) {
    for (const auto& [value, each] : names) {
        if (each == name) return value;
    }
    return std::nullopt;
}

}  // namespace kestrane
