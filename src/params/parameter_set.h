#pragma once

#include <array>
#include <string_view>
#include <string>

namespace kestrane {

// The parameter controls' texts (UTF-8), exactly as typed or loaded: the
// working copy of the parameter set that files are saved from and loaded into
// and that Write Parameters reads.
struct ParameterSet {
    std::string deviceName1;
    std::string deviceName2;
    std::string deviceName3;
    std::string deviceName4;
    std::string audioVolume;
    std::string phoneVolume;
    std::string micVolume;
    std::string brightness;
    std::string contrast;
    std::string hue;
    std::string saturation;
    int colourSystem = 0;  // index 0..3 of the colour-system list, -1 when nothing is selected

    bool operator==(const ParameterSet&) const = default;
};

// The colour-system list's items, in index order.
inline constexpr std::array<std::string_view, 4> kColourSystemNames{"BT_709_FULL", "BT_601_FULL", "BT_709_LIMITED",
                                                                    "BT_601_LIMITED"};

}  // namespace kestrane
