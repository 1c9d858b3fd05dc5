#pragma once

#include <filesystem>
#include <string>

#include "utils/helpers.h"

namespace orsanel {

// A file written under a temporary name in its final folder and moved over its final name only
// once complete, so that an interrupted or failed write never leaves a half-written file under
// the real name. The temporary name ends in ".tmp" and starts with a dot, so that folder
// listings of ".db" or ".xlsx" files never pick it up. Not thread-safe; one writer per instance.
class StagedFile {
public:
    // Reserves a fresh temporary name beside `target` (the folder must exist).
    // Throws std::filesystem::filesystem_error when the folder cannot be written.
    explicit StagedFile(std::filesystem::path target);
    // Removes the temporary file unless commit() succeeded.
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temp_path() const { return temp_; }

    // Moves the finished file over the target, replacing any file of that name.
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    bool committed_ = false;
};


}  // namespace orsanel
