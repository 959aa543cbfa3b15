/*
 * Takes the toolkit from its arguments to an exit status. One part of the parsed options builds
 * the hardware stack, the other becomes the settings the dialog gets. Help, version and usage
 * errors end the run before any hardware is set up. The window is handed references to the pacer,
 * the clock and parts of the stack, so these are made before it and outlive it.
 */
#include "win32_app/toolkit_app.h"

#include <commctrl.h>

#include <CLI/CLI.hpp>
#include <cstdio>

#include "base/pacer.h"
#include "base/wide_text.h"
#include "frontend/backend_stack.h"
#include "frontend/unit_timing_options.h"
#include "frontend/version_text.h"
#include "win32_app/vantor_dialog.h"

namespace kestrane::win32app {
namespace {

constexpr const char* kToolkitDescription = "Kestrane Toolkit: the service window for FX3-based capture units";

struct ToolkitOptions {
    frontend::BackendOptions backend;
    frontend::UnitTimingOptions timing;
};

// A program of the window subsystem has a standard output only when its
// caller gave it one (a pipe, a file, wine's terminal); otherwise the text
// goes into a box.
void Tell(const std::string& text, const wchar_t* caption) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    // Null means the process has no such handle, the invalid value that asking for it failed.
    if (output != nullptr && output != INVALID_HANDLE_VALUE) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return;
    }
    MessageBoxW(nullptr, win32::WideFromUtf8(text).c_str(), caption, MB_OK);
}

// Gives `status` back once OK is pressed, so a caller can report and leave in one statement.
int ShowErrorBox(const std::string& message, int status) {
    std::fprintf(stderr, "error: %s\n", message.c_str());
    MessageBoxW(nullptr, win32::WideFromUtf8(message).c_str(), L"Error Message", MB_OK);
    return status;
}

void InitCommonControls() {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
}

}  // namespace

std::string ToolkitVersionText() { return frontend::VersionText("kestrane-toolkit", {}); }

int RunToolkit(HINSTANCE instance, const std::vector<std::string>& arguments) {
    ToolkitOptions options;
    CLI::App cli{kToolkitDescription, "kestrane-toolkit"};
    frontend::AddBackendOptions(cli, options.backend);
    frontend::AddUnitTimingOptions(cli, options.timing);
    cli.set_version_flag("--version", ToolkitVersionText,
                         "Print the version, the revision it was built from and the libraries in use, then exit");
    InitCommonControls();
    // CLI11 reports help and version by throwing types derived from ParseError, so they are caught
    // first; otherwise both would end as usage errors with status 2.
    try {
        // CLI11 takes a vector from its back, so the list is reversed and the program's name, then
        // last, is left out: {name, --a, 1} becomes {1, --a}. The list must hold at least the
        // name.
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend() - 1);
        cli.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        Tell(cli.help(), L"Kestrane Toolkit");
        return 0;
    } catch (const CLI::CallForVersion&) {
        Tell(ToolkitVersionText() + "\n", L"Kestrane Toolkit");
        return 0;
    } catch (const CLI::ParseError& error) {
        return ShowErrorBox(std::string(error.what()) + "\nRun with --help for more information.", 2);
    }
    const Settings settings = frontend::UnitSettings(options.timing);
    frontend::RequestPreciseWakeUps();
    SleepingPacer pacer;
    SystemClock clock;
    frontend::BackendStack::Created created = frontend::BackendStack::Create(options.backend, pacer);
    if (!created.stack) return ShowErrorBox(created.error, 1);

    CVantorDlg window(created.stack->Hid(), created.stack->Usb(), pacer, clock, created.stack->ParameterCodePage(),
                      settings);
    // Shown when it happens, before the operation's own boxes about the failed call.
    created.stack->OnReplayDivergence([&window](const std::string& message) {
        std::fprintf(stderr, "error: %s\n", message.c_str());
        window.ShowErrorBox(message);
    });
    window.RunModal(instance);
    // Saved once the dialog has closed; a failed save gives status 1 although the dialog itself
    // ran.
    const std::string saveError = created.stack->SaveSimulatedUnits();
    if (!saveError.empty()) return ShowErrorBox(saveError, 1);
    return 0;
}

}  // namespace kestrane::win32app
