#include "support/file_readers.h"

#include <regex>
#include <stdexcept>

#include <QProcess>

namespace orsanel::test {

namespace {
QString qpath(const std::filesystem::path& path) { return QString::fromStdU16String(path.u16string()); }
}  // namespace

ToolOutput run_tool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    ToolOutput output;
    if (!process.waitForStarted(10000) || !process.waitForFinished(120000)) {
        output.err = process.errorString().toStdString();
        return output;
    }
    output.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    output.out = process.readAllStandardOutput().toStdString();
    output.err = process.readAllStandardError().toStdString();
    return output;
}

nlohmann::json read_workbook(const std::filesystem::path& path)
{
    auto result = run_tool(QStringLiteral(ORSANEL_PYTHON), {ORSANEL_SOURCE_DIR "/tests/support/read_workbook.py", qpath(path)});
    if (result.exit_code != 0) throw std::runtime_error("openpyxl could not read " + path.string() + ": " + result.err);
    return nlohmann::json::parse(result.out);
}

std::string pdf_text(const std::filesystem::path& path)
{
    auto result = run_tool("pdftotext", {"-layout", "-enc", "UTF-8", qpath(path), "-"});
    if (result.exit_code != 0) throw std::runtime_error("pdftotext failed on " + path.string() + ": " + result.err);
    return result.out;
}

int pdf_page_count(const std::filesystem::path& path)
{
    auto result = run_tool("pdfinfo", {qpath(path)});
    if (result.exit_code != 0) throw std::runtime_error("pdfinfo failed on " + path.string() + ": " + result.err);
    std::smatch match;
    if (!std::regex_search(result.out, match, std::regex(R"(Pages:\s+(\d+))"))) return -1;
    return std::stoi(match[1]);
}

}  // namespace orsanel::test
