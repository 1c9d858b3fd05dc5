#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "utils/platform.h"

namespace orsanel {

using platform::file_stamp;
using platform::FileStamp;

// The validations of the backup copies already done, kept in a small record beside them, so
// that an unchanged copy is not checked again at every start. A result counts only for the file
// exactly as it was stamped; a file changed in any way, or a record that cannot be read, means
// validating again. The record is replaced atomically; a record that cannot be written only
// costs a later validation. Safe to use from several threads of the process.
class ValidationRecord {
public:
    static constexpr const char* FILE_NAME = ".orsanel_validations.json";
    // The rules of validation the results were reached by: 2 refuses schema objects that the
    // program does not make, which 1 accepted.
    static constexpr int VERSION = 2;

    struct Entry {
        FileStamp stamp;
        bool valid = false;
    };

    explicit ValidationRecord(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Every entry, by file name; empty when the record is missing or unreadable.
    std::map<std::string, Entry> load() const;
    // The remembered result for `name` when `stamp` is the one it was remembered with.
    static std::optional<bool> lookup(const std::map<std::string, Entry>& entries, const std::string& name,
                                      const FileStamp& stamp);
    std::optional<bool> lookup(const std::string& name, const FileStamp& stamp) const;
    // Remembers `valid` for the file `name` as stamped, and forgets the files that are gone.
    void remember(const std::string& name, const FileStamp& stamp, bool valid) const;

    std::filesystem::path path() const { return folder_ / FILE_NAME; }

private:
    std::filesystem::path folder_;
};

}  // namespace orsanel
