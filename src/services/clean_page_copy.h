#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

struct sqlite3;

namespace orsanel {

// A page-for-page copy of a database with SQLite's online backup, that leaves in the copy
// nothing but what its pages use: on the way to the file, the unused space of every b-tree page
// (the gap between the cell pointers and the cells, freed blocks, fragments) is zeroed, then the
// unused end of each overflow chain's last page. So the copy carries no older bytes of the live
// file outside its rows, as a rebuild (VACUUM INTO) would, at the cost of a copy of the pages.
//
// It vouches only for files it can read whole: a snapshot with free pages (their content is
// not known to be clean, and only a rebuild removes them), pointer-map pages (auto-vacuum),
// reserved bytes at the end of pages, or any page that is not a sound b-tree or overflow page
// makes `copy` answer false; the caller then rebuilds the copy instead. Runs on its caller's
// thread; several threads may copy at once.
class CleanPageCopy {
public:
    // Copies the snapshot of `source`'s main database (a connection that is not writing) into
    // `destination`, an empty or missing file, which ends as a database in rollback-journal mode
    // (never marked WAL), not yet synced to disk. False when the copy cannot be vouched for; the
    // file is then left for the caller to discard. Throws DatabaseError for an SQLite error,
    // after waiting up to `wait` for a lock of the source.
    static bool copy(sqlite3* source, const std::filesystem::path& destination, std::chrono::milliseconds wait);

    // Copies every page of `source` over `destination` in one step of the online backup, waiting
    // up to `wait` while the source is locked (not when the source itself is writing). Throws
    // DatabaseError.
    static void backup_all(sqlite3* destination, sqlite3* source, std::chrono::milliseconds wait);

    // How many copies this process has vouched for: lets tests and benchmarks see which way a
    // backup was made.
    static std::uint64_t vouched_copies();
};

}  // namespace orsanel
