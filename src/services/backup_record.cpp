/*
 * Keeps the verdicts on backup copies in a JSON file inside their folder, so a verdict can be
 * reused while a copy's stamp still matches. Both the lookup by name and remember() start from
 * load(), which reads the whole file afresh because nothing is cached in memory. remember() then
 * rewrites the whole file under a process-wide mutex. Readers take no lock: the file is replaced
 * in one step, so they see either the old record or the new one.
 */
#include "services/backup_record.h"

#include <mutex>
#include <system_error>

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <nlohmann/json.hpp>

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

std::map<std::string, ValidationRecord::Entry> ValidationRecord::load() const
{
    std::map<std::string, Entry> entries;
    QFile file(qt_path(path()));
    if (!file.open(QIODevice::ReadOnly)) return entries;
    const QByteArray bytes = file.readAll();
    try {
        const auto record = nlohmann::json::parse(bytes.begin(), bytes.end());
        // Results of another version were reached by other rules: they count for nothing.
        if (record.at("version") != VERSION) return entries;
        for (const auto& [name, item] : record.at("files").items()) {
            Entry entry;
            entry.stamp.size = item.at("size").get<std::int64_t>();
            entry.stamp.modified_ns = item.at("modified_ns").get<std::int64_t>();
            // A null, written by remember() when the stamp has no change time, leaves the optional
            // empty.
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
    // An empty result means "not known, validate"; false means the copy was validated and refused.
    auto it = entries.find(name);
    if (it == entries.end() || !(it->second.stamp == stamp)) return std::nullopt;
    return it->second.valid;
}

std::optional<bool> ValidationRecord::lookup(const std::string& name, const FileStamp& stamp) const
{
    // Parses the file on each call; to check many names, call load() once and use the other
    // overload.
    return lookup(load(), name, stamp);
}

void ValidationRecord::remember(const std::string& name, const FileStamp& stamp, bool valid) const
{
    // Held from load to commit, otherwise two threads could start from the same entries and the
    // later commit would lose the earlier one's result.
    std::lock_guard guard(record_mutex());
    auto entries = load();
    entries[name] = Entry{stamp, valid};
    nlohmann::json files = nlohmann::json::object();
    for (const auto& [file_name, entry] : entries) {
        std::error_code ec;
        // An error while checking also yields false, so that entry is dropped too.
        if (!fs::exists(folder_ / fs::path(QString::fromStdString(file_name).toStdU16String()), ec)) continue;
        files[file_name] = {{"size", entry.stamp.size},
                            {"modified_ns", entry.stamp.modified_ns},
                            {"changed_ns", entry.stamp.changed_ns ? nlohmann::json(*entry.stamp.changed_ns) : nlohmann::json()},
                            {"valid", entry.valid}};
    }
    const std::string text = nlohmann::json{{"version", VERSION}, {"files", files}}.dump(1);
    // Written beside the record and moved over it once complete (and synced).
    QSaveFile out(qt_path(path()));
    // If no temporary file can be created, open() fails instead of overwriting the record in
    // place, where an interrupted write would truncate it.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly)) return;
    if (out.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        out.cancelWriting();
        return;
    }
    out.commit();
}

}  // namespace orsanel
