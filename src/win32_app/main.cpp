/*
 * Hands the module handle and the command line to the toolkit and exits with its status.
 */
#include "win32_app/windows_api.h"

#include "frontend/command_line.h"
#include "win32_app/toolkit_app.h"

int main(int argc, char** argv) {
    return kestrane::win32app::RunToolkit(GetModuleHandleW(nullptr),
                                          kestrane::frontend::CommandLineArguments(argc, argv));
}
