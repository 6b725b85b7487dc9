// Test helper for the Windows programs: launch PROGRAM ARGV0 [ARG...] starts
// PROGRAM with a command line whose first word is ARGV0, as a Windows shell
// would start it under the name the user typed, passes the standard handles on
// and exits with the program's exit code.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

// The quoting that the C runtime's command-line parser reads back unchanged.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3) return 125;

    wchar_t program[MAX_PATH * 4];
    if (!GetFullPathNameW(argv[1], MAX_PATH * 4, program, nullptr)) return 125;
    // Argument 0 goes as typed: the runtime reads it up to the first blank, quotes aside.
    std::wstring line = argv[2];
    if (line.find_first_of(L" \t") != std::wstring::npos) line = L"\"" + line + L"\"";
    for (int i = 3; i < argc; ++i) line += L" " + quoted(argv[i]);

    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 126;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 127;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}
