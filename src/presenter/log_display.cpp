#include "presenter/log_display.h"

namespace kestrane {

std::string LogDisplayText(std::string_view raw) {
    std::string shown;
    shown.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
            shown += "\r\n";
            ++i;
        } else if (c != '\r' && c != '\n') {
            shown += c;
        }
    }
    return shown;
}

}  // namespace kestrane
