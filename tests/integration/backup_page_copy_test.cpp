// Backups copied page for page: what the live file holds outside its rows (the unused space of
// pages that another table took over) never reaches them, and files
// the page copy cannot vouch for are rebuilt instead.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/database.h"
#include "services/backup_service.h"
#include "services/clean_page_copy.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace {

const std::string OLD_KEY = "cle-perimee-5d9a1f3b7c2e4a6b8d0f1e3c5a7b9d2f";

bool file_holds(const fs::path& file, const std::string& needle)
{
    return test::read_file(file).find(needle) != std::string::npos;
}

std::vector<std::string> watches_of(Connection& conn)
{
    std::vector<std::string> rows;
    for (const auto& row : conn.query("SELECT id, name, keywords FROM watches ORDER BY id")) {
        rows.push_back(row.text("id") + "|" + row.text("name") + "|" + row.text("keywords"));
    }
    return rows;
}

// The pages of `file` holding `needle`.
std::vector<std::int64_t> pages_holding(const fs::path& file, const std::string& needle)
{
    const std::string bytes = test::read_file(file);
    std::vector<std::int64_t> pages;
    for (auto at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) {
        const auto page = static_cast<std::int64_t>(at / 4096) + 1;
        if (pages.empty() || pages.back() != page) pages.push_back(page);
    }
    return pages;
}

struct LiveFile {
    fs::path dir;
    fs::path path;
    std::shared_ptr<Connection> conn;
};

// A live file whose settings once spanned many pages full of the key (secure delete off, as in
// SQLite's default build), all removed since; watches then took the freed pages over, rows of a
// page each, one in five long enough for an overflow chain. The first page freed became the
// head of the free list, which keeps its old content, and the last one taken over: its unused
// space still holds the key. With `keep_free_pages`, some pages stay free.
LiveFile live_file_with_old_key(const std::string& name, bool keep_free_pages)
{
    LiveFile live;
    live.dir = test::make_temp_dir(name);
    live.path = live.dir / "data" / "orsanel.db";
    fs::create_directories(live.path.parent_path());
    live.conn = Database(live.path).connect();
    Connection& conn = *live.conn;
    conn.exec_script("PRAGMA secure_delete = OFF");
    conn.exec_script("BEGIN");
    // More pages than the copy's page cache holds (2 MiB): its pager writes some pages before
    // page 1, which it keeps until the end.
    for (int i = 0; i < 2500; ++i) {
        const std::string siret = std::to_string(40000000000000LL + i);
        conn.execute(
            "INSERT INTO companies (siren, siret, legal_name, first_seen_at, last_seen_at, raw_source) "
            "VALUES (?, ?, ?, '2024-04-01 10:00:00', '2024-04-01 10:00:00', ?)",
            {siret.substr(0, 9), siret, "Societe " + std::to_string(i), std::string(1200, 'r')});
    }
    // Short rows: the full pages hold the key down to near their start, where the larger rows
    // that take the pages over later leave their unused space.
    const std::string value = OLD_KEY + ";" + OLD_KEY;
    for (int i = 0; i < 3000; ++i) {
        conn.execute("INSERT INTO app_settings (key, value) VALUES (?, ?)", {"ancien_reglage_" + std::to_string(i), value});
    }
    conn.execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('insee_api_key', ?)", {OLD_KEY});
    conn.exec_script("COMMIT");
    conn.exec_script("DELETE FROM app_settings WHERE key LIKE 'ancien_reglage_%'");
    conn.execute("UPDATE app_settings SET value = '' WHERE key = 'insee_api_key'");

    const std::int64_t freed = conn.scalar("PRAGMA freelist_count").as_int();
    for (int i = 0; conn.scalar("PRAGMA freelist_count").as_int() > (keep_free_pages ? freed / 2 : 0); ++i) {
        const std::string keywords(i % 5 == 0 ? 5000 + 37 * (i % 11) : 2800 + 53 * (i % 7), 'k');
        conn.execute("INSERT INTO watches (name, keywords, created_at) VALUES (?, ?, '2024-04-01 10:00:00')",
                     {"Veille " + std::to_string(i), keywords});
    }
    conn.query("PRAGMA wal_checkpoint(TRUNCATE)");
    return live;
}

TEST(BackupPageCopy, WhatTheLiveFileHoldsOutsideItsRowsNeverReachesACopy)
{
    struct Case {
        const char* name;
        bool keep_free_pages;
        bool copied_page_for_page;  // otherwise rebuilt from the rows
    };
    for (const Case& c : {Case{"pages-reused", false, true}, Case{"free-pages-left", true, false}}) {
        SCOPED_TRACE(c.name);
        LiveFile live = live_file_with_old_key(c.name, c.keep_free_pages);
        // What the test is about: the live file still holds the key outside the settings' page,
        // in the unused space of a page of the watches (and, in the second case, in free pages).
        ASSERT_EQ(live.conn->scalar("PRAGMA freelist_count").as_int() > 0, c.keep_free_pages);
        const std::int64_t settings_page =
            live.conn->scalar("SELECT rootpage FROM sqlite_schema WHERE name = 'app_settings'").as_int();
        const auto holding = pages_holding(live.path, OLD_KEY);
        ASSERT_TRUE(std::any_of(holding.begin(), holding.end(), [&](std::int64_t page) { return page != settings_page; }));
        ASSERT_GT(fs::file_size(live.path), 3u << 20);

        BackupService backups(live.path, live.dir / "backups");
        const std::uint64_t vouched = CleanPageCopy::vouched_copies();
        const fs::path daily = backups.create_daily_backup(live.conn);
        const fs::path manual = backups.create_manual_backup();
        EXPECT_EQ(CleanPageCopy::vouched_copies() - vouched, c.copied_page_for_page ? 2u : 0u);

        const std::vector<std::string> watches = watches_of(*live.conn);
        for (const fs::path& backup : {daily, manual}) {
            SCOPED_TRACE(backup.filename().string());
            EXPECT_TRUE(BackupService::validate_backup(backup));
            EXPECT_FALSE(file_holds(backup, OLD_KEY));
            auto copy = Connection::open(backup, Connection::OpenMode::ReadOnly);
            EXPECT_EQ(copy->scalar("PRAGMA freelist_count").as_int(), 0);
            EXPECT_EQ(copy->scalar("PRAGMA journal_mode").as_text(), "delete");
            EXPECT_TRUE(watches_of(*copy) == watches);
            EXPECT_EQ(copy->scalar("SELECT value FROM app_settings WHERE key = 'insee_api_key'").as_text(), "");
        }
        EXPECT_FALSE(fs::exists(daily.string() + "-wal"));
        EXPECT_FALSE(fs::exists(daily.string() + "-journal"));
    }
}

}  // namespace
