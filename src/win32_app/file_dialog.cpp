#include "win32_app/file_dialog.h"

#include <commdlg.h>

#include <algorithm>
#include <vector>

#include "base/wide_text.h"

namespace kestrane::win32app {

using win32::WideFromUtf8;

std::wstring SystemFilterList(std::string_view pairs) {
    std::wstring filters = WideFromUtf8(pairs);
    for (wchar_t& c : filters) {
        if (c == L'|') c = L'\0';
    }
    // Ended by two zeros whatever the list's own ending was.
    while (!filters.empty() && filters.back() == L'\0') filters.pop_back();
    filters.append(2, L'\0');
    return filters;
}

namespace {

std::wstring CurrentFolder() {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
        if (length < folder.size()) {
            folder.resize(length);
            return folder;
        }
        folder.resize(length);
    }
}

}  // namespace

std::string ChoosePathWithDialog(HWND owner, const PathRequest& request) {
    const std::wstring filters = SystemFilterList(request.filterPairs);
    const std::wstring extension = WideFromUtf8(request.defaultExtension);
    // Room for the long paths the system allows.
    std::vector<wchar_t> name(32768, L'\0');
    const std::wstring initial = WideFromUtf8(request.initialName);
    std::copy_n(initial.begin(), std::min(initial.size(), name.size() - 1), name.begin());

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filters.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = static_cast<DWORD>(name.size());
    dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
    const bool saving = request.mode == PathRequest::Mode::Save;
    dialog.Flags |= saving ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST;

    // OFN_NOCHANGEDIR does not hold for the open dialog.
    const std::wstring folder = CurrentFolder();
    const BOOL chosen = saving ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
    SetCurrentDirectoryW(folder.c_str());
    if (!chosen) return {};
    return win32::Utf8FromWide(name.data());
}

}  // namespace kestrane::win32app
