// File names made of stored text: whatever the text, one name inside its folder.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exports/file_name.h"
#include "utils/helpers.h"

namespace orsanel {
namespace {

TEST(FileName, EveryTextGivesOneNameInsideItsFolder)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"entreprise_55210055400013.xlsx", "entreprise_55210055400013.xlsx"},
        {"entreprise_../../x/TRAVERSAL.xlsx", "entreprise_.._.._x_TRAVERSAL.xlsx"},
        {"entreprise_..\\..\\x\\TRAVERSAL.xlsx", "entreprise_.._.._x_TRAVERSAL.xlsx"},
        {"C:\\Windows\\win.ini", "C__Windows_win.ini"},
        {"a<b>c:d\"e|f?g*h.xlsx", "a_b_c_d_e_f_g_h.xlsx"},
        {std::string("tab\there\nnul") + '\0' + "x", "tab_here_nul_x"},
        {"Soci\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.xlsx", "Soci\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.xlsx"},
        {"bad\xC3(\xFF\xED\xA0\x80.xlsx", "bad_(____.xlsx"},  // no UTF-8: a stray byte, 0xFF, a surrogate
        {"..", "_"},
        {".", "_"},
        {"", "_"},
        {"fin. . .", "fin"},
        {"CON", "_CON"},
        {"nul.xlsx", "_nul.xlsx"},
        {"com1 .txt", "_com1 .txt"},
        {"LPT9.tar.gz", "_LPT9.tar.gz"},
        {"CONSOLE.xlsx", "CONSOLE.xlsx"},
        {"COM10.xlsx", "COM10.xlsx"},
    };
    const std::filesystem::path folder = std::filesystem::path("exports") / "ici";
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(safe_file_name(text), expected) << text;
        const auto path = file_in_folder(folder, text);
        EXPECT_EQ(path.parent_path(), folder) << text;
        EXPECT_EQ(path_utf8(path.filename()), expected) << text;
    }
}

TEST(FileName, ALongNameKeepsItsExtensionAndWholeCharacters)
{
    const std::string long_name = "entreprise_" + std::string(300, 'x') + ".xlsx";
    const std::string shortened = safe_file_name(long_name);
    EXPECT_EQ(shortened.size(), MAX_FILE_NAME_BYTES);
    EXPECT_EQ(shortened, "entreprise_" + std::string(MAX_FILE_NAME_BYTES - 16, 'x') + ".xlsx");
    // Two-byte characters across the cut: the one cut in two goes whole.
    std::string accents;
    for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
    const std::string cut = safe_file_name("ab" + accents + ".xlsx");
    EXPECT_EQ(cut, "ab" + accents.substr(0, 192) + ".xlsx");  // 199 bytes: the 97th character would be cut
    EXPECT_EQ(safe_file_name(std::string(300, 'y')), std::string(MAX_FILE_NAME_BYTES, 'y'));
}

}  // namespace
}  // namespace orsanel
