#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orsanel {

// The longest file name file_in_folder() gives, in bytes: under every file system's limit of
// 255, with room for the staged copy's prefix and suffix.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 200;

// `name` made safe as one file name: the characters that separate folders, or that Windows
// refuses in a name (control characters, < > : " / \ | ? *), and bytes that are no UTF-8, become
// "_"; trailing dots and spaces go, as Windows would drop them; a name of dots only, or one of
// Windows' device names (CON, NUL, COM1...), gets a "_" in front; a name longer than
// MAX_FILE_NAME_BYTES is shortened before its extension.
std::string safe_file_name(std::string_view name);

// The file `name` inside `folder`, whatever text the name was built from: every file name made
// of stored text (a registry's SIRET, say) goes through here, so that the file never lands
// anywhere but in `folder`.
std::filesystem::path file_in_folder(const std::filesystem::path& folder, std::string_view name);

}  // namespace orsanel
