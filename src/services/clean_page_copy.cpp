#include "services/clean_page_copy.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "database/database_error.h"
#include "utils/helpers.h"

namespace orsanel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kVfsName = "orsanel-clean-page-copy";

std::uint32_t be16(const unsigned char* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t be32(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A varint of the file format at p, reading no further than end; false when it runs past.
bool read_varint(const unsigned char*& p, const unsigned char* end, std::uint64_t& value)
{
    value = 0;
    for (int i = 0; i < 9; ++i) {
        if (p >= end) return false;
        const unsigned char byte = *p++;
        if (i == 8) {
            value = (value << 8) | byte;
            return true;
        }
        value = (value << 7) | (byte & 0x7f);
        if (!(byte & 0x80)) return true;
    }
    return true;
}

// What the copy learns of its pages as SQLite writes them.
struct CopyState {
    std::uint32_t page_size = 0;
    bool refused = false;  // a page the copy cannot vouch for
    std::uint32_t page_count = 0;  // from the header of page 1
    std::vector<bool> written;     // by page number - 1, as far as the highest page written
    std::unordered_map<std::uint32_t, std::uint32_t> overflow_next;  // overflow page -> next one
    // The overflow chains the cells start: first page, bytes of the payload stored in the chain.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> chains;
    std::vector<unsigned char> buffer;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;  // [start, end) of a page in use
};

// The size of the cell at `cell` of a b-tree page of `type`, and its overflow chain, if any;
// 0 when the cell does not fit in the page.
std::uint32_t cell_size(unsigned char type, const unsigned char* cell, const unsigned char* page_end,
                        std::uint32_t usable, CopyState& state)
{
    const unsigned char* p = cell;
    if (type == 0x05) {  // table interior: child page, key
        std::uint64_t key = 0;
        p += 4;
        if (!read_varint(p, page_end, key)) return 0;
        return static_cast<std::uint32_t>(p - cell);
    }
    if (type == 0x02) p += 4;  // index interior: child page first
    std::uint64_t payload = 0;
    if (!read_varint(p, page_end, payload)) return 0;
    if (type == 0x0d) {
        std::uint64_t rowid = 0;
        if (!read_varint(p, page_end, rowid)) return 0;
    }
    const std::uint64_t max_local = type == 0x0d ? usable - 35 : (usable - 12) * 64 / 255 - 23;
    const std::uint64_t min_local = (usable - 12) * 32 / 255 - 23;
    std::uint64_t local = payload;
    bool overflows = false;
    if (payload > max_local) {
        const std::uint64_t surplus = min_local + (payload - min_local) % (usable - 4);
        local = surplus <= max_local ? surplus : min_local;
        overflows = true;
    }
    std::uint64_t size = static_cast<std::uint64_t>(p - cell) + local + (overflows ? 4 : 0);
    if (size < 4) size = 4;
    if (size > static_cast<std::uint64_t>(page_end - cell)) return 0;
    if (overflows) state.chains.emplace_back(be32(cell + size - 4), payload - local);
    return static_cast<std::uint32_t>(size);
}

// Zeroes what the b-tree page `page` does not use. False when the page is no sound b-tree page.
bool clean_btree_page(unsigned char* page, std::uint32_t header, std::uint32_t usable, CopyState& state)
{
    const unsigned char type = page[header];
    const bool leaf = type & 0x08;
    const std::uint32_t cells = be16(page + header + 3);
    std::uint32_t content = be16(page + header + 5);
    if (content == 0) content = 65536;
    const std::uint32_t pointers = header + (leaf ? 8 : 12);
    const std::uint32_t pointers_end = pointers + 2 * cells;
    if (pointers_end > content || content > usable) return false;

    auto& kept = state.kept;
    kept.clear();
    for (std::uint32_t i = 0; i < cells; ++i) {
        const std::uint32_t offset = be16(page + pointers + 2 * i);
        if (offset < content || offset >= usable) return false;
        const std::uint32_t size = cell_size(type, page + offset, page + usable, usable, state);
        if (size == 0) return false;
        kept.emplace_back(offset, offset + size);
    }
    // Freed blocks keep their link and size; their content goes.
    std::uint32_t previous_end = 0;
    for (std::uint32_t block = be16(page + header + 1); block != 0;) {
        if (block < content || block < previous_end || block + 4 > usable) return false;
        const std::uint32_t size = be16(page + block + 2);
        if (size < 4 || block + size > usable) return false;
        kept.emplace_back(block, block + 4);
        previous_end = block + size;
        block = be16(page + block);
    }
    std::sort(kept.begin(), kept.end());
    std::uint32_t free_from = pointers_end;
    for (const auto& [start, end] : kept) {
        if (start < free_from) return false;  // overlapping cells
        std::fill(page + free_from, page + start, 0);
        free_from = end;
    }
    std::fill(page + free_from, page + usable, 0);
    return true;
}

// Reads page 1's header (size, free pages, pointer maps, reserved bytes) and marks the copy
// as a rollback-journal database. False for a file the copy does not vouch for.
bool read_first_page(unsigned char* page, CopyState& state)
{
    std::uint32_t size = be16(page + 16);
    if (size == 1) size = 65536;
    if (size != state.page_size || page[20] != 0) return false;
    if (be32(page + 36) != 0 || be32(page + 52) != 0) return false;  // free pages, auto-vacuum
    const std::uint32_t count = be32(page + 28);
    // Overflow pages start with the number of the next one: a count below 2^24 keeps their first
    // byte 0, never the type of a b-tree page.
    if (count == 0 || count >= (1u << 24)) return false;
    if (state.page_count != 0 && count != state.page_count) return false;
    state.page_count = count;
    if (page[18] == 2) page[18] = 1;
    if (page[19] == 2) page[19] = 1;
    return true;
}

void clean_page(std::uint32_t number, unsigned char* page, CopyState& state)
{
    if (number == 1 && !read_first_page(page, state)) {
        state.refused = true;
        return;
    }
    // The pager writes page 1 last (it holds it until the commit): the pages are counted as
    // they come, and checked against page 1's count at the end.
    if (number > state.written.size()) state.written.resize(number, false);
    state.written[number - 1] = true;
    const std::uint32_t header = number == 1 ? 100 : 0;
    const unsigned char type = page[header];
    if (type == 0x02 || type == 0x05 || type == 0x0a || type == 0x0d) {
        if (!clean_btree_page(page, header, state.page_size, state)) state.refused = true;
    } else if (number == 1 || type != 0) {
        state.refused = true;
    } else {
        state.overflow_next[number] = be32(page);
    }
}

// The number of the lock-byte page, which SQLite never writes.
std::uint32_t lock_byte_page(std::uint32_t page_size) { return static_cast<std::uint32_t>(0x40000000u / page_size) + 1; }

// After the copy: the chains end where their payload ends, every page was written and each
// overflow page belongs to one chain. Zeroes the end of each chain's last page in the file.
bool finish_chains(const fs::path& file, CopyState& state)
{
    const std::uint32_t lock_page = lock_byte_page(state.page_size);
    if (state.written.size() != state.page_count) return false;
    for (std::uint32_t number = 1; number <= state.page_count; ++number) {
        if (!state.written[number - 1] && number != lock_page) return false;
    }
    const std::uint32_t per_page = state.page_size - 4;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> last_pages;  // page, bytes in use
    std::size_t visited = 0;
    for (auto [page, remaining] : state.chains) {
        for (;;) {
            auto found = state.overflow_next.find(page);
            if (found == state.overflow_next.end()) return false;
            ++visited;
            if (remaining <= per_page) {
                if (found->second != 0) return false;
                last_pages.emplace_back(page, static_cast<std::uint32_t>(4 + remaining));
                break;
            }
            remaining -= per_page;
            page = found->second;
        }
    }
    if (visited != state.overflow_next.size()) return false;
    if (last_pages.empty()) return true;

    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> buffer(state.page_size);
    for (const auto& [page, used] : last_pages) {
        const auto offset = static_cast<std::streamoff>(page - 1) * state.page_size;
        out.seekg(offset);
        out.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (!out) return false;
        if (std::all_of(buffer.begin() + used, buffer.end(), [](char c) { return c == 0; })) continue;
        std::fill(buffer.begin() + used, buffer.end(), 0);
        out.seekp(offset);
        out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (!out) return false;
    }
    out.flush();
    return static_cast<bool>(out);
}

// ---- A VFS over the default one, whose main database files clean the pages written to them ----

thread_local CopyState* current_copy = nullptr;

struct CleaningFile {
    sqlite3_file base;
    CopyState* state;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
// The real file follows, aligned as SQLite aligns its own.
static_assert(sizeof(CleaningFile) % 8 == 0);

CleaningFile* cleaning(sqlite3_file* file) { return reinterpret_cast<CleaningFile*>(file); }
const sqlite3_io_methods* real_methods(sqlite3_file* file) { return cleaning(file)->real()->pMethods; }

int file_close(sqlite3_file* file) { return real_methods(file)->xClose(cleaning(file)->real()); }
int file_read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset)
{
    return real_methods(file)->xRead(cleaning(file)->real(), data, amount, offset);
}
int file_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
{
    CleaningFile* self = cleaning(file);
    CopyState* state = self->state;
    if (!state) return real_methods(file)->xWrite(self->real(), data, amount, offset);
    if (static_cast<std::uint32_t>(amount) != state->page_size || offset % state->page_size != 0) {
        // Only whole pages are expected; anything else is written as it comes, unvouched.
        state->refused = true;
        return real_methods(file)->xWrite(self->real(), data, amount, offset);
    }
    state->buffer.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + amount);
    clean_page(static_cast<std::uint32_t>(offset / state->page_size) + 1, state->buffer.data(), *state);
    return real_methods(file)->xWrite(self->real(), state->buffer.data(), amount, offset);
}
int file_truncate(sqlite3_file* file, sqlite3_int64 size)
{
    return real_methods(file)->xTruncate(cleaning(file)->real(), size);
}
int file_sync(sqlite3_file* file, int flags) { return real_methods(file)->xSync(cleaning(file)->real(), flags); }
int file_size(sqlite3_file* file, sqlite3_int64* size)
{
    return real_methods(file)->xFileSize(cleaning(file)->real(), size);
}
int file_lock(sqlite3_file* file, int level) { return real_methods(file)->xLock(cleaning(file)->real(), level); }
int file_unlock(sqlite3_file* file, int level) { return real_methods(file)->xUnlock(cleaning(file)->real(), level); }
int file_reserved(sqlite3_file* file, int* out)
{
    return real_methods(file)->xCheckReservedLock(cleaning(file)->real(), out);
}
int file_control(sqlite3_file* file, int op, void* arg)
{
    return real_methods(file)->xFileControl(cleaning(file)->real(), op, arg);
}
int file_sector_size(sqlite3_file* file) { return real_methods(file)->xSectorSize(cleaning(file)->real()); }
int file_characteristics(sqlite3_file* file)
{
    return real_methods(file)->xDeviceCharacteristics(cleaning(file)->real());
}

// Version 1: no shared memory (the copy is never WAL) and no memory mapping of the copy.
const sqlite3_io_methods kCleaningMethods = {
    1,         file_close, file_read,   file_write,      file_truncate,    file_sync,
    file_size, file_lock,  file_unlock, file_reserved,   file_control,     file_sector_size,
    file_characteristics,  nullptr,     nullptr,         nullptr,          nullptr,
    nullptr,   nullptr,
};

sqlite3_vfs* underlying(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int vfs_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags)
{
    CleaningFile* self = cleaning(file);
    self->base.pMethods = nullptr;
    self->state = (flags & SQLITE_OPEN_MAIN_DB) ? current_copy : nullptr;
    sqlite3_file* real = self->real();
    real->pMethods = nullptr;
    const int rc = underlying(vfs)->xOpen(underlying(vfs), name, real, flags, out_flags);
    if (rc != SQLITE_OK) {
        if (real->pMethods) real->pMethods->xClose(real);
        return rc;
    }
    self->base.pMethods = &kCleaningMethods;
    return SQLITE_OK;
}
int vfs_delete(sqlite3_vfs* vfs, const char* name, int sync) { return underlying(vfs)->xDelete(underlying(vfs), name, sync); }
int vfs_access(sqlite3_vfs* vfs, const char* name, int flags, int* out)
{
    return underlying(vfs)->xAccess(underlying(vfs), name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out)
{
    return underlying(vfs)->xFullPathname(underlying(vfs), name, size, out);
}
void* vfs_dlopen(sqlite3_vfs* vfs, const char* name) { return underlying(vfs)->xDlOpen(underlying(vfs), name); }
void vfs_dlerror(sqlite3_vfs* vfs, int size, char* out) { underlying(vfs)->xDlError(underlying(vfs), size, out); }
void (*vfs_dlsym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void)
{
    return underlying(vfs)->xDlSym(underlying(vfs), handle, symbol);
}
void vfs_dlclose(sqlite3_vfs* vfs, void* handle) { underlying(vfs)->xDlClose(underlying(vfs), handle); }
int vfs_randomness(sqlite3_vfs* vfs, int size, char* out) { return underlying(vfs)->xRandomness(underlying(vfs), size, out); }
int vfs_sleep(sqlite3_vfs* vfs, int micros) { return underlying(vfs)->xSleep(underlying(vfs), micros); }
int vfs_current_time(sqlite3_vfs* vfs, double* out) { return underlying(vfs)->xCurrentTime(underlying(vfs), out); }
int vfs_last_error(sqlite3_vfs* vfs, int size, char* out)
{
    return underlying(vfs)->xGetLastError ? underlying(vfs)->xGetLastError(underlying(vfs), size, out) : 0;
}
int vfs_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out)
{
    return underlying(vfs)->xCurrentTimeInt64(underlying(vfs), out);
}

void register_vfs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static sqlite3_vfs vfs{};
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (!base) throw DatabaseError("aucun VFS SQLite", SQLITE_ERROR);
        vfs.iVersion = 2;
        vfs.szOsFile = static_cast<int>(sizeof(CleaningFile)) + base->szOsFile;
        vfs.mxPathname = base->mxPathname;
        vfs.zName = kVfsName;
        vfs.pAppData = base;
        vfs.xOpen = vfs_open;
        vfs.xDelete = vfs_delete;
        vfs.xAccess = vfs_access;
        vfs.xFullPathname = vfs_full_pathname;
        vfs.xDlOpen = vfs_dlopen;
        vfs.xDlError = vfs_dlerror;
        vfs.xDlSym = vfs_dlsym;
        vfs.xDlClose = vfs_dlclose;
        vfs.xRandomness = vfs_randomness;
        vfs.xSleep = vfs_sleep;
        vfs.xCurrentTime = vfs_current_time;
        vfs.xGetLastError = vfs_last_error;
        vfs.xCurrentTimeInt64 = base->iVersion >= 2 && base->xCurrentTimeInt64 ? vfs_current_time_int64 : nullptr;
        const int rc = sqlite3_vfs_register(&vfs, 0);
        if (rc != SQLITE_OK) throw DatabaseError(sqlite3_errstr(rc), rc);
    });
}

std::atomic<std::uint64_t>& vouched_count()
{
    static std::atomic<std::uint64_t> count{0};
    return count;
}

// The destination connection, closed however the copy ends.
struct Destination {
    sqlite3* db = nullptr;
    ~Destination() { sqlite3_close_v2(db); }
    [[noreturn]] void raise(int rc) const { throw DatabaseError(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc); }
};

}  // namespace

void CleanPageCopy::backup_all(sqlite3* destination, sqlite3* source, std::chrono::milliseconds wait)
{
    sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
    if (!backup) {
        const int rc = sqlite3_errcode(destination);
        throw DatabaseError(sqlite3_errmsg(destination), rc);
    }
    // SQLite waits for the source's locks but not for the destination's: give the destination
    // the wait of its connection. A source connection in the middle of its own write (whose lock
    // the caller holds) cannot finish meanwhile: no wait.
    const bool source_writing = sqlite3_txn_state(source, "main") == SQLITE_TXN_WRITE;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int rc = sqlite3_backup_step(backup, -1);
    while (rc == SQLITE_BUSY && !source_writing && std::chrono::steady_clock::now() < deadline) {
        sqlite3_sleep(20);
        rc = sqlite3_backup_step(backup, -1);
    }
    const int finished = sqlite3_backup_finish(backup);
    if (finished != SQLITE_OK) throw DatabaseError(sqlite3_errmsg(destination), finished);
    if (rc != SQLITE_DONE) throw DatabaseError(sqlite3_errstr(rc), rc);
}

bool CleanPageCopy::copy(sqlite3* source, const fs::path& destination, std::chrono::milliseconds wait)
{
    register_vfs();
    CopyState state;
    {
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v2(source, "PRAGMA main.page_size", -1, &statement, nullptr);
        if (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
            state.page_size = static_cast<std::uint32_t>(sqlite3_column_int(statement, 0));
            rc = SQLITE_OK;
        }
        sqlite3_finalize(statement);
        if (rc != SQLITE_OK) throw DatabaseError(sqlite3_errmsg(source), rc);
    }
    {
        Destination copy;
        current_copy = &state;
        const int rc = sqlite3_open_v2(path_utf8(destination).c_str(), &copy.db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, kVfsName);
        current_copy = nullptr;
        if (rc != SQLITE_OK) copy.raise(rc);
        // A copy cut short is thrown away: no journal, and no sync until the caller's last commit.
        char* error = nullptr;
        if (sqlite3_exec(copy.db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;", nullptr, nullptr, &error) !=
            SQLITE_OK) {
            std::string message = error ? error : "PRAGMA";
            sqlite3_free(error);
            throw DatabaseError(message, SQLITE_ERROR);
        }
        backup_all(copy.db, source, wait);
        const int closed = sqlite3_close(copy.db);
        if (closed != SQLITE_OK) copy.raise(closed);
        copy.db = nullptr;
    }
    if (state.refused || state.page_count == 0 || !finish_chains(destination, state)) return false;
    ++vouched_count();
    return true;
}

std::uint64_t CleanPageCopy::vouched_copies() { return vouched_count().load(); }

}  // namespace orsanel
