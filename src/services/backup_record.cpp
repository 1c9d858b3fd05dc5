#include "services/backup_record.h"

#include <chrono>
#include <mutex>
#include <system_error>

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <nlohmann/json.hpp>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace orsanel {

namespace fs = std::filesystem;

namespace {

// One writer at a time within the process; another process writing meanwhile may drop an
// entry, which only means validating that file again.
std::mutex& record_mutex()
{
    static std::mutex mutex;
    return mutex;
}

QString qt_path(const fs::path& path) { return QString::fromStdU16String(path.u16string()); }

}  // namespace

std::optional<FileStamp> file_stamp(const fs::path& path)
{
#if defined(_WIN32)
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    FileStamp stamp;
    stamp.size = static_cast<std::int64_t>(fs::file_size(path, ec));
    if (ec) return std::nullopt;
    auto modified = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    stamp.modified_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
    return stamp;
#else
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    FileStamp stamp;
    stamp.size = static_cast<std::int64_t>(info.st_size);
    stamp.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    stamp.changed_ns = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
    return stamp;
#endif
}

std::map<std::string, ValidationRecord::Entry> ValidationRecord::load() const
{
    std::map<std::string, Entry> entries;
    QFile file(qt_path(path()));
    if (!file.open(QIODevice::ReadOnly)) return entries;
    const QByteArray bytes = file.readAll();
    try {
        const auto record = nlohmann::json::parse(bytes.begin(), bytes.end());
        for (const auto& [name, item] : record.at("files").items()) {
            Entry entry;
            entry.stamp.size = item.at("size").get<std::int64_t>();
            entry.stamp.modified_ns = item.at("modified_ns").get<std::int64_t>();
            if (!item.at("changed_ns").is_null()) entry.stamp.changed_ns = item.at("changed_ns").get<std::int64_t>();
            entry.valid = item.at("valid").get<bool>();
            entries.emplace(name, entry);
        }
    } catch (const std::exception&) {
        // An unreadable record remembers nothing: every copy is validated again.
        entries.clear();
    }
    return entries;
}

std::optional<bool> ValidationRecord::lookup(const std::map<std::string, Entry>& entries, const std::string& name,
                                             const FileStamp& stamp)
{
    auto it = entries.find(name);
    if (it == entries.end() || !(it->second.stamp == stamp)) return std::nullopt;
    return it->second.valid;
}

std::optional<bool> ValidationRecord::lookup(const std::string& name, const FileStamp& stamp) const
{
    return lookup(load(), name, stamp);
}

void ValidationRecord::remember(const std::string& name, const FileStamp& stamp, bool valid) const
{
    std::lock_guard guard(record_mutex());
    auto entries = load();
    entries[name] = Entry{stamp, valid};
    nlohmann::json files = nlohmann::json::object();
    for (const auto& [file_name, entry] : entries) {
        std::error_code ec;
        if (!fs::exists(folder_ / fs::path(QString::fromStdString(file_name).toStdU16String()), ec)) continue;
        files[file_name] = {{"size", entry.stamp.size},
                            {"modified_ns", entry.stamp.modified_ns},
                            {"changed_ns", entry.stamp.changed_ns ? nlohmann::json(*entry.stamp.changed_ns) : nlohmann::json()},
                            {"valid", entry.valid}};
    }
    const std::string text = nlohmann::json{{"version", 1}, {"files", files}}.dump(1);
    // Written beside the record and moved over it once complete (and synced).
    QSaveFile out(qt_path(path()));
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly)) return;
    if (out.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        out.cancelWriting();
        return;
    }
    out.commit();
}

}  // namespace orsanel
