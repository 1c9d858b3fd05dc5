/*
 * Streams named entries into one ZIP file, compressing them with a single reused zlib state.
 * begin_entry() writes a local header whose checksum and sizes are still zero, write() pushes data
 * through deflate into the file, and end_entry() goes back to fill in those fields. The entry list
 * gathers the figures meanwhile, and finish() turns it into the central directory that closes the
 * archive.
 */
#include "exports/zip_package.h"

#include <algorithm>
#include <limits>

#include <zlib.h>

namespace orsanel {

namespace {

constexpr std::uint16_t VERSION_NEEDED = 20;  // deflate
constexpr std::uint16_t DOS_DATE_1980 = (1 << 5) | 1;
constexpr std::uint64_t LIMIT = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t BUFFER_SIZE = 1 << 16;

// ZIP stores numbers low byte first, whatever the machine: 0x4b50 goes out as 50 then 4B, the
// letters PK.
void put16(std::string& out, std::uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value)
{
    put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}

[[noreturn]] void too_large() { throw ZipPackageError("fichier trop volumineux (plus de 4 Gio)"); }

}  // namespace

ZipPackage::ZipPackage(const std::filesystem::path& path)
    : out_(path, std::ios::binary | std::ios::trunc), stream_(std::make_unique<z_stream_s>()), buffer_(BUFFER_SIZE)
{
    if (!out_) throw ZipPackageError("ouverture du fichier impossible");
    *stream_ = {};
    // Negative window bits ask for raw deflate data, since a ZIP entry has no zlib header or
    // trailer around it. The cleared allocator fields make zlib use its own allocation.
    if (deflateInit2(stream_.get(), LEVEL, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw ZipPackageError("compression indisponible");
}

ZipPackage::~ZipPackage() { deflateEnd(stream_.get()); }

// Appended bytes have to pass through here: written_ is the source of the entry offsets and must
// match the file's length.
void ZipPackage::put(std::string_view bytes)
{
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) throw ZipPackageError("ecriture du fichier impossible");
    written_ += bytes.size();
}

void ZipPackage::begin_entry(std::string name)
{
    if (in_entry_) end_entry();
    // The end record counts entries in 16 bits: the 65535th is accepted, the next one refused.
    if (entries_.size() >= 0xFFFF) throw ZipPackageError("trop de parties");
    if (position() > LIMIT) too_large();
    Entry entry;
    entry.name = std::move(name);
    entry.offset = position();
    std::string header;
    put32(header, 0x04034b50);
    put16(header, VERSION_NEEDED);
    put16(header, 0);  // flags
    put16(header, Z_DEFLATED);
    put16(header, 0);  // time
    put16(header, DOS_DATE_1980);
    put32(header, 0);  // CRC and sizes, set when the entry ends
    put32(header, 0);
    put32(header, 0);
    put16(header, static_cast<std::uint16_t>(entry.name.size()));
    put16(header, 0);  // extra field
    header += entry.name;
    put(header);
    entries_.push_back(std::move(entry));
    // The previous entry left the stream finished; the reset starts an independent one without
    // allocating the state again.
    deflateReset(stream_.get());
    in_entry_ = true;
}

void ZipPackage::deflate_into_file(int flush)
{
    int status = Z_OK;
    // A full buffer may mean that zlib holds more output, so the loop runs until some room is
    // left. When finishing, it also goes on until Z_STREAM_END, which says that the last block is
    // out.
    do {
        stream_->next_out = buffer_.data();
        stream_->avail_out = static_cast<uInt>(buffer_.size());
        status = deflate(stream_.get(), flush);
        if (status == Z_STREAM_ERROR) throw ZipPackageError("erreur de compression");
        const std::size_t produced = buffer_.size() - stream_->avail_out;
        put(std::string_view(reinterpret_cast<const char*>(buffer_.data()), produced));
        entries_.back().compressed += produced;
    } while (stream_->avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
}

void ZipPackage::write(std::string_view data)
{
    if (!in_entry_) throw std::logic_error("ZipPackage::write outside an entry");
    Entry& entry = entries_.back();
    while (!data.empty()) {
        // zlib takes its input length as an unsigned int, so large data is cut up: 2.5 GiB goes in
        // as 1, 1 and 0.5 GiB.
        const auto piece = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
        auto bytes = reinterpret_cast<const Bytef*>(data.data());
        entry.crc = static_cast<std::uint32_t>(crc32(entry.crc, bytes, piece));
        entry.size += piece;
        stream_->next_in = const_cast<Bytef*>(bytes);
        stream_->avail_in = piece;
        deflate_into_file(Z_NO_FLUSH);
        data.remove_prefix(piece);
    }
    if (entry.size > LIMIT) too_large();
}

void ZipPackage::end_entry()
{
    deflate_into_file(Z_FINISH);
    in_entry_ = false;
    const Entry& entry = entries_.back();
    if (entry.compressed > LIMIT || position() > LIMIT) too_large();
    std::string sizes;
    put32(sizes, entry.crc);
    put32(sizes, static_cast<std::uint32_t>(entry.compressed));
    put32(sizes, static_cast<std::uint32_t>(entry.size));
    // The checksum follows 14 bytes of header: a signature of 4, then version, flags, method, time
    // and date of 2 each. This overwrites bytes already counted, so it bypasses put(); the next
    // append relies on the seek back to the end.
    out_.seekp(static_cast<std::streamoff>(entry.offset + 14));
    out_.write(sizes.data(), static_cast<std::streamsize>(sizes.size()));
    out_.seekp(0, std::ios::end);
    if (!out_) throw ZipPackageError("ecriture du fichier impossible");
}

void ZipPackage::finish()
{
    if (in_entry_) end_entry();
    const std::uint64_t directory_start = position();
    std::string directory;
    for (const Entry& entry : entries_) {
        put32(directory, 0x02014b50);
        put16(directory, 0);  // made by
        put16(directory, VERSION_NEEDED);
        put16(directory, 0);
        put16(directory, Z_DEFLATED);
        put16(directory, 0);
        put16(directory, DOS_DATE_1980);
        put32(directory, entry.crc);
        put32(directory, static_cast<std::uint32_t>(entry.compressed));
        put32(directory, static_cast<std::uint32_t>(entry.size));
        put16(directory, static_cast<std::uint16_t>(entry.name.size()));
        put16(directory, 0);  // extra field
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, static_cast<std::uint32_t>(entry.offset));
        directory += entry.name;
    }
    // Measured before the end record joins the same string, because the size stored there covers
    // the entry records alone.
    const std::uint64_t directory_size = directory.size();
    if (directory_start + directory_size > LIMIT) too_large();
    put32(directory, 0x06054b50);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, static_cast<std::uint16_t>(entries_.size()));
    put16(directory, static_cast<std::uint16_t>(entries_.size()));
    put32(directory, static_cast<std::uint32_t>(directory_size));
    put32(directory, static_cast<std::uint32_t>(directory_start));
    put16(directory, 0);  // comment
    put(directory);
    // Closing flushes what the stream still buffers, so a write failure may show up only now.
    out_.close();
    if (!out_) throw ZipPackageError("ecriture du fichier impossible");
}

}  // namespace orsanel
