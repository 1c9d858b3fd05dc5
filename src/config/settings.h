#pragma once

#include <filesystem>
#include <string>

namespace orsanel::settings {

namespace fs = std::filesystem;

inline constexpr const char* APP_NAME = "Orsanel";
inline constexpr const char* INSEE_API_KEY_HEADER = "X-INSEE-Api-Key-Integration";
inline constexpr int DEFAULT_TIMEOUT = 20;
inline constexpr int DEFAULT_PAGE_SIZE = 1000;

// Base of every Sirene request; the environment variable ORSANEL_SIRENE_BASE_URL may replace it.
inline constexpr const char* INSEE_API_BASE_URL = "https://api.insee.fr/api-sirene/3.11";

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

// Creates BASE_DIR readable by its owner only (platform::create_private_directory), then
// DATA_DIR, LOG_DIR, EXPORT_DIR and BACKUP_DIR with their parents; throws on failure.
void ensure_directories();

// The API key given by the environment: INSEE_API_KEY when non-empty, else INSEE_API_TOKEN; trimmed.
std::string env_api_key();

// Test support: forget the computed paths so that the next use reads the environment again.
void reset_paths_for_tests();

}  // namespace orsanel::settings
