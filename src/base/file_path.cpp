#include "base/file_path.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include "base/wide_text.h"
#endif

namespace kestrane {

// On Windows the conversion is the system's, which never fails: the standard
// library's throws on a byte that is not UTF-8, and such bytes come from
// outside (a command line, a file).
std::filesystem::path FilePathFromUtf8(std::string_view utf8) {
#ifdef _WIN32
    return std::filesystem::path(win32::WideFromUtf8(utf8));
#else
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#endif
}

std::string Utf8FromFilePath(const std::filesystem::path& path) {
#ifdef _WIN32
    return win32::Utf8FromWide(path.native());
#else
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#endif
}

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
    const std::string_view modeText(mode);
    if (modeText.find('x') != std::string_view::npos) {
        // The Windows C runtime's fopen knows no "x"; an exclusive create is an open with _O_EXCL.
        int descriptor = -1;
        if (_wsopen_s(&descriptor, path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _SH_DENYNO,
                      _S_IREAD | _S_IWRITE) != 0) {
            return nullptr;
        }
        std::FILE* file = _fdopen(descriptor, "wb");
        if (file == nullptr) _close(descriptor);
        return file;
    }
    const std::wstring wideMode(modeText.begin(), modeText.end());
    return _wfopen(path.c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace kestrane
