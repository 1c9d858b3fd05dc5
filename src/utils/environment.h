#pragma once

#include <filesystem>
#include <string>

// What the program takes from the system it runs on: its name, its folders and the API key the
// environment gives. It sits in utils because the logger, the NAF code list and the credential
// store, all in utils, need it; config/settings.h includes it, so callers name all of it
// settings::... as before.
namespace orsanel::settings {

namespace fs = std::filesystem;

inline constexpr const char* APP_NAME = "Orsanel";

// Paths, computed once on first use (the environment is read then). BUNDLE_DIR is the running
// program's own folder (Qt's application folder once the application object exists, else the
// system's path of the executable), never the current folder; it throws when neither can tell.
const fs::path& BUNDLE_DIR();
const fs::path& BASE_DIR();
const fs::path& RESOURCE_DIR();
const fs::path& APP_ICON_PATH();
const fs::path& APP_LOGO_PATH();
const fs::path& DATA_DIR();
const fs::path& LOG_DIR();
const fs::path& EXPORT_DIR();
const fs::path& BACKUP_DIR();
const fs::path& DB_PATH();

// The per-user base folder for a given LOCALAPPDATA value (nullptr or empty: unset) and home
// folder.
fs::path base_dir_for(const char* local_app_data, const fs::path& home);

// The API key given by the environment: INSEE_API_KEY when non-empty, else INSEE_API_TOKEN; trimmed.
std::string env_api_key();

// Test support: forget the computed paths so that the next use reads the environment again.
void reset_paths_for_tests();

}  // namespace orsanel::settings
