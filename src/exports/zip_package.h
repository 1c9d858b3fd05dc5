#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct z_stream_s;

namespace orsanel {

// The package could not be written; the message says why, in French.
class ZipPackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes a ZIP archive of deflated entries, one after the other, each streamed in as many
// pieces as its writer likes. No ZIP64: an archive stops at 4 GiB. Entries carry no date
// (1 January 1980), as spreadsheet packages usually do. One thread per instance.
class ZipPackage {
public:
    // Fastest deflate: the package is written while the user waits, and its parts (XML)
    // shrink nearly as well as with the default level at a third of the time.
    static constexpr int LEVEL = 1;

    // Creates or truncates the file. Throws ZipPackageError.
    explicit ZipPackage(const std::filesystem::path& path);
    ~ZipPackage();
    ZipPackage(const ZipPackage&) = delete;
    ZipPackage& operator=(const ZipPackage&) = delete;

    // Starts an entry, ending the one in progress if any.
    void begin_entry(std::string name);
    // Appends to the entry in progress.
    void write(std::string_view data);
    // Writes the directory and closes the file. Throws ZipPackageError.
    void finish();

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
    };

    void end_entry();
    void deflate_into_file(int flush);
    void put(std::string_view bytes);
    std::uint64_t position() const { return written_; }

    std::ofstream out_;
    std::unique_ptr<z_stream_s> stream_;
    std::vector<Entry> entries_;
    bool in_entry_ = false;
    std::uint64_t written_ = 0;
    std::vector<unsigned char> buffer_;
};

}  // namespace orsanel
