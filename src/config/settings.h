#pragma once

// The application's name, folders and environment key live one layer down, in
// utils/environment.h, where the logger, the NAF code list and the credential store reach them.
#include "utils/environment.h"

namespace orsanel::settings {

inline constexpr const char* INSEE_API_KEY_HEADER = "X-INSEE-Api-Key-Integration";
inline constexpr int DEFAULT_TIMEOUT = 20;
inline constexpr int DEFAULT_PAGE_SIZE = 1000;

// Base of every Sirene request; the environment variable ORSANEL_SIRENE_BASE_URL may replace it.
inline constexpr const char* INSEE_API_BASE_URL = "https://api.insee.fr/api-sirene/3.11";

// The store this user chose on this machine (the local file or a team's server), in BASE_DIR;
// never a password. The environment variable ORSANEL_DATABASE_URL (a libpq URI) overrides it.
inline constexpr const char* STORE_CONFIG_FILE = "store.json";
inline constexpr const char* DATABASE_URL_ENV = "ORSANEL_DATABASE_URL";

// Creates BASE_DIR readable by its owner only (platform::create_private_directory), then
// DATA_DIR, LOG_DIR, EXPORT_DIR and BACKUP_DIR with their parents; throws on failure.
void ensure_directories();

}  // namespace orsanel::settings
