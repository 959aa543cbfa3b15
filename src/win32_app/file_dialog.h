#pragma once

#include "win32_app/windows_api.h"

#include <string>

#include "presenter/dialog_view.h"

namespace kestrane::win32app {

// The system's open or save dialog, owned by `owner`, for what the presenter
// asks: its filters, default extension and proposed name. Returns the chosen
// file's full path as UTF-8, or an empty string when the person cancelled.
// Saving asks before replacing a file; opening takes existing files only.
// The current folder is left as it was, as relative names (the boot image)
// are read against it later.
std::string ChoosePathWithDialog(HWND owner, const PathRequest& request);

// The filter list of the old form "shown|pattern|shown|pattern||" as the
// system's dialogs take it: each part ended by a zero, the list by two.
std::wstring SystemFilterList(std::string_view pairs);

}  // namespace kestrane::win32app
