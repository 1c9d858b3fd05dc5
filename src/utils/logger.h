#pragma once

#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace orsanel {

// Attaches "app.log" in LOG_DIR to the root log: INFO and above, four fields per line,
// rotation before a line would bring the file to 1000000 bytes, three rotated copies.
// A second call adds nothing.
void setup_logging();

// The log of the given name ("root" for the root log), writing to the same file.
// Before setup_logging() it writes nowhere.
std::shared_ptr<spdlog::logger> get_logger(const std::string& name = "root");

// Test support: detach the file so that a later setup_logging() attaches it again.
void shutdown_logging();

}  // namespace orsanel
