#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_path.h"
#include "support/scratch_folder.h"
#include "support/test_files.h"

namespace kestrane::testing {

struct CliRun {
    // Stays -1 when the run gave no ordinary exit code, for instance because the program could not
    // be started.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Inside single quotes the shell takes every character as it is except the quote itself, which has
// to close the string, stand escaped and reopen it: it's becomes 'it'\''s'.
inline std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

#ifdef _WIN32
// One argument as the C runtime of the started program splits its command
// line: quotes around it, a backslash before each quote, and the backslashes
// before a quote (or the closing one) doubled.
inline std::wstring WindowsArgument(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows what they mean. Before a letter
        // one stays one; before a quote one becomes 1 * 2 + 1 = 3, two for itself and one for the
        // quote.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

// What a program wrote to a file through a stream in text mode, with each
// "\r\n" the C runtime made of a "\n" turned back.
inline std::string FromTextMode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a "\r" directly before "\n" is dropped, so "\r\r\n" becomes "\r\n" and a lone "\r"
        // stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

inline std::wstring WideFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
}

// Runs the kestrane program with the given arguments in `folder`.
inline CliRun RunCli(const std::vector<std::string>& arguments, const std::filesystem::path& folder) {
    const auto out = folder / ".cli-out";
    const auto err = folder / ".cli-err";
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const auto create = [&](const std::filesystem::path& path, DWORD access, DWORD disposition) {
        return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE outFile = create(out, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE errFile = create(err, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE inFile = create(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const std::wstring program = WideFromUtf8(KESTRANE_CLI_PATH);
    std::wstring commandLine = WindowsArgument(program);
    for (const std::string& argument : arguments) commandLine += L" " + WindowsArgument(WideFromUtf8(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inFile;
    startup.hStdOutput = outFile;
    startup.hStdError = errFile;
    PROCESS_INFORMATION process{};
    CliRun run;
    const bool started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        folder.c_str(), &startup, &process);
    const DWORD startError = started ? 0 : GetLastError();
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD exitCode = 0;
        if (GetExitCodeProcess(process.hProcess, &exitCode)) run.exitCode = static_cast<int>(exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    for (HANDLE handle : {outFile, errFile, inFile}) {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    run.out = FromTextMode(ReadBytes(out));
    run.err = FromTextMode(ReadBytes(err));
    // A failing test then says that the program never ran, and why.
    if (!started) run.err += "the test could not start kestrane.exe: error " + std::to_string(startError);
    return run;
}
#else
// Runs the kestrane program with the given arguments in `folder`.
inline CliRun RunCli(const std::vector<std::string>& arguments, const std::filesystem::path& folder) {
    std::string command = "cd " + ShellQuote(folder.string()) + " && " + ShellQuote(KESTRANE_CLI_PATH);
    for (const std::string& argument : arguments) command += " " + ShellQuote(argument);
    const auto out = folder / ".cli-out";
    const auto err = folder / ".cli-err";
    command += " >" + ShellQuote(out.string()) + " 2>" + ShellQuote(err.string()) + " </dev/null";
    const int status = std::system(command.c_str());
    CliRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadBytes(out);
    run.err = ReadBytes(err);
    return run;
}
#endif

}  // namespace kestrane::testing
