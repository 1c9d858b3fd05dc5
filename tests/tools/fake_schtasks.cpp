// A stand-in for Windows' schtasks.exe, for the scheduler tests on Windows (and under Wine,
// whose schtasks cannot create a daily task from a command line). It writes each argument it
// was given on its own line, UTF-8, to the file named by FAKE_SCHTASKS_LOG, prints
// FAKE_SCHTASKS_STDOUT and FAKE_SCHTASKS_STDERR (with printf's \n and octal escapes) and exits
// with FAKE_SCHTASKS_EXIT.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>
#include <shellapi.h>

namespace {

std::string utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring variable(const wchar_t* name)
{
    wchar_t buffer[4096];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
    return length > 0 && length < 4096 ? std::wstring(buffer, length) : std::wstring();
}

// The bytes a printf format of plain text with \n, \\ and \ooo escapes stands for.
std::string unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        if (next == 'n') {
            out += '\n';
        } else if (next >= '0' && next <= '7') {
            int value = 0;
            for (int digits = 0; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++digits, ++i) {
                value = value * 8 + (text[i] - '0');
            }
            --i;
            out += static_cast<char>(value);
        } else {
            out += next;
        }
    }
    return out;
}

void write_all(HANDLE handle, const std::string& bytes)
{
    DWORD written = 0;
    if (!bytes.empty()) WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int main()
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string lines;
    for (int i = 1; arguments && i < count; ++i) lines += utf8(arguments[i]) + "\n";
    if (arguments) LocalFree(arguments);

    const std::wstring log = variable(L"FAKE_SCHTASKS_LOG");
    if (!log.empty()) {
        HANDLE file = CreateFileW(log.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            write_all(file, lines);
            CloseHandle(file);
        }
    }
    write_all(GetStdHandle(STD_OUTPUT_HANDLE), unescape(utf8(variable(L"FAKE_SCHTASKS_STDOUT").c_str())));
    write_all(GetStdHandle(STD_ERROR_HANDLE), unescape(utf8(variable(L"FAKE_SCHTASKS_STDERR").c_str())));
    return _wtoi(variable(L"FAKE_SCHTASKS_EXIT").c_str());
}
