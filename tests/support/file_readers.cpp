#include "support/file_readers.h"

#include <regex>
#include <stdexcept>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#ifdef _WIN32
#include <windows.h>
#endif

namespace orsanel::test {

namespace {

#ifdef _WIN32
using UnixNameFn = char*(CDECL*)(LPCWSTR);
// Wine's own export giving a Windows path's Linux name; absent on a real Windows.
UnixNameFn wine_unix_name()
{
    // Looked up once and kept; a null result is how the callers tell a real Windows from Wine.
    static const auto fn = reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    return fn;
}

QString unix_name(const std::filesystem::path& path)
{
    // The pointer is called unchecked, so callers must first know that wine_unix_name() is not
    // null.
    char* name = wine_unix_name()(path.wstring().c_str());
    if (!name) throw std::runtime_error("Wine gives no Linux name for " + path.string());
    QString result = QString::fromUtf8(name);
    // Wine allocates the name on the process heap, so it is freed there, after QString has copied
    // it.
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

std::string read_whole(const std::filesystem::path& path)
{
    QFile file(QString::fromStdWString(path.wstring()));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Under Wine the readers are the Linux programs. Wine starts them but answers at once, without
// their exit code or a handle that waits for them, so a shell writes their outputs and then their
// exit code to files, and the code's file appearing is the end of the run.
ToolOutput run_linux_tool(const QString& program, const QStringList& arguments)
{
    // Inside single quotes the shell leaves everything alone but the quote itself, which has to
    // close, escape and reopen: it's becomes 'it'\''s'.
    auto quoted = [](QString text) { return "'" + text.replace("'", R"('\'')") + "'"; };
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdWString();
    QString script = quoted(program.startsWith('/') ? program : "/usr/bin/" + program);
    for (const QString& argument : arguments) script += ' ' + quoted(argument);
    const QString unix_folder = unix_name(folder);
    const QString code = quoted(unix_folder + "/code");
    // The exit code goes to `code.part` and is then renamed, so `code` never appears half written,
    // and by then both output files are complete.
    script += " </dev/null >" + quoted(unix_folder + "/out") + " 2>" + quoted(unix_folder + "/err") +
              "; echo $? >" + code + ".part && mv " + code + ".part " + code;
    // One argument for the shell, in double quotes (the script has no backslash before a quote).
    std::wstring command = L"Z:\\bin\\sh -c \"" + script.replace('"', "\\\"").toStdWString() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ToolOutput output;
    // CreateProcessW may change the command line in place, so it gets the writable buffer of
    // `command`.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        output.err = "the shell could not be started";
        return output;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int waited = 0; !std::filesystem::exists(folder / "code"); waited += 20) {
        if (waited > 120000) {
            output.err = "no answer within two minutes";
            return output;
        }
        Sleep(20);
    }
    // The file holds a line such as "0\n"; std::stoi stops at the newline.
    output.exit_code = std::stoi(read_whole(folder / "code"));
    output.out = read_whole(folder / "out");
    output.err = read_whole(folder / "err");
    return output;
}
#endif

}  // namespace

QString tool_path(const std::filesystem::path& path)
{
#ifdef _WIN32
    if (wine_unix_name()) return unix_name(path);
#endif
    return QString::fromStdU16String(path.u16string());
}

ToolOutput run_tool(const QString& program, const QStringList& arguments)
{
#ifdef _WIN32
    if (wine_unix_name()) return run_linux_tool(program, arguments);
#endif
    QProcess process;
    process.start(program, arguments);
    ToolOutput output;
    // On a failed start or a timeout exit_code stays -1, and a program still running is killed
    // when `process` is destroyed.
    if (!process.waitForStarted(10000) || !process.waitForFinished(120000)) {
        output.err = process.errorString().toStdString();
        return output;
    }
    // After a crash exitCode() means nothing, so -1 stands in and the readers take it as a
    // failure.
    output.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    output.out = process.readAllStandardOutput().toStdString();
    output.err = process.readAllStandardError().toStdString();
    return output;
}

namespace {

// The JSON that one of the Python readers of tests/support prints for a file.
nlohmann::json read_with_python(const char* script, const char* reader, const std::filesystem::path& path)
{
    auto result = run_tool(QStringLiteral(ORSANEL_PYTHON),
                           {QStringLiteral(ORSANEL_SOURCE_DIR "/tests/support/") + QString::fromLatin1(script), tool_path(path)});
    if (result.exit_code != 0) throw std::runtime_error(std::string(reader) + " could not read " + path.string() + ": " + result.err);
    return nlohmann::json::parse(result.out);
}

}  // namespace

nlohmann::json read_workbook(const std::filesystem::path& path)
{
    return read_with_python("read_workbook.py", "openpyxl", path);
}

nlohmann::json read_calendar(const std::filesystem::path& path)
{
    return read_with_python("read_calendar.py", "icalendar", path);
}

std::string pdf_text(const std::filesystem::path& path)
{
    auto result = run_tool("pdftotext", {"-layout", "-enc", "UTF-8", tool_path(path), "-"});
    if (result.exit_code != 0) throw std::runtime_error("pdftotext failed on " + path.string() + ": " + result.err);
    return result.out;
}

int pdf_page_count(const std::filesystem::path& path)
{
    auto result = run_tool("pdfinfo", {tool_path(path)});
    if (result.exit_code != 0) throw std::runtime_error("pdfinfo failed on " + path.string() + ": " + result.err);
    std::smatch match;
    if (!std::regex_search(result.out, match, std::regex(R"(Pages:\s+(\d+))"))) return -1;
    return std::stoi(match[1]);
}

}  // namespace orsanel::test
