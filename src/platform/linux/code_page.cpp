#include <iconv.h>

#include <cerrno>
#include <string>

#include "platform/code_page.h"

namespace kestrane::platform {
namespace {

constexpr unsigned kUtf8CodePage = 65001;
constexpr unsigned kWesternEuropeanCodePage = 1252;

// glibc names Windows' code pages "CP<number>" (CP1252, CP932, CP936, ...).
std::string IconvName(unsigned number) { return number == kUtf8CodePage ? "UTF-8" : "CP" + std::to_string(number); }

// One conversion, start to end; nothing when iconv meets what the target
// cannot spell or the source does not hold (it never substitutes without
// //TRANSLIT or //IGNORE).
std::optional<std::string> Convert(const std::string& to, const std::string& from, std::string_view text) {
    iconv_t converter = ::iconv_open(to.c_str(), from.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    char* in = const_cast<char*>(text.data());  // iconv takes char** for historical reasons; it never writes there
    std::size_t inLeft = text.size();
    char buffer[1024];
    bool failed = false;
    // The last round, with no input, ends a stateful encoding's shift sequence.
    for (bool flushing = false;;) {
        char* outAt = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t done = flushing ? ::iconv(converter, nullptr, nullptr, &outAt, &outLeft)
                                          : ::iconv(converter, &in, &inLeft, &outAt, &outLeft);
        const int error = errno;
        out.append(buffer, static_cast<std::size_t>(outAt - buffer));
        if (done != static_cast<std::size_t>(-1)) {
            if (flushing) break;
            flushing = true;
            continue;
        }
        if (error == E2BIG) continue;
        failed = true;  // EILSEQ: not a character of the source or none of the target; EINVAL: cut short
        break;
    }
    ::iconv_close(converter);
    if (failed) return std::nullopt;
    return out;
}

class IconvCodePage final : public CodePage {
public:
    explicit IconvCodePage(unsigned number) : number_(number), name_(IconvName(number)) {}

    unsigned Number() const override { return number_; }
    std::optional<std::string> Decode(std::string_view bytes) const override { return Convert("UTF-8", name_, bytes); }
    std::optional<std::string> Encode(std::string_view utf8) const override { return Convert(name_, "UTF-8", utf8); }

private:
    const unsigned number_;
    const std::string name_;
};

}  // namespace

unsigned SystemAnsiCodePage() { return kWesternEuropeanCodePage; }

Result<std::unique_ptr<CodePage>> OpenCodePage(unsigned number) {
    const std::string name = IconvName(number);
    iconv_t probe = ::iconv_open("UTF-8", name.c_str());
    if (probe == reinterpret_cast<iconv_t>(-1)) {
        return Fail(errno, "code page " + std::to_string(number) +
                               " is not one this system can convert (iconv has no " + name + ")");
    }
    ::iconv_close(probe);
    return std::unique_ptr<CodePage>(std::make_unique<IconvCodePage>(number));
}

}  // namespace kestrane::platform
