#pragma once

#include <filesystem>
#include <string>

#include "utils/helpers.h"

namespace orsanel {

// The finished file could not take the place of the file of its name (that file is open in
// another program, a folder has that name, or it may not be written); path1() is that name.
class FileReplaceError : public std::filesystem::filesystem_error {
public:
    using std::filesystem::filesystem_error::filesystem_error;
};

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

    // Moves the finished file over the target, replacing any file of that name. Throws
    // FileReplaceError when it cannot; the target is then left as it was.
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    bool committed_ = false;
};


}  // namespace orsanel
