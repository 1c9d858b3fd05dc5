#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <QDate>

namespace orsanel::bench {

// Sizes of the shared benchmark database.
inline constexpr int BIG_COMPANIES = 1'000'000;
inline constexpr int BIG_PROSPECTS = 5'000;
inline constexpr int BIG_WATCHES = 20;
inline constexpr int BIG_WATCH_RESULTS = 200'000;
inline constexpr int BIG_CHANGES = 100'000;

// The day the data is laid out around (creations, first sightings, reminders). Benchmarks that
// read date windows set the clock to it, so that a cached file stays meaningful over time.
QDate big_database_reference_date();

// A database of BIG_COMPANIES companies with a realistic Sirene raw_source each, BIG_PROSPECTS
// prospects (with journal entries and reminders), BIG_WATCHES watches, BIG_WATCH_RESULTS watch
// results and BIG_CHANGES change rows. Built on first use (a few minutes, about 3 GB) into
// /tmp/orsanel-bench (or $ORSANEL_BENCH_DIR) and reused by later runs; each call also brings
// the schema up to date, so an index added since the file was built is created then.
// Treat the file as read-only: copy it before writing to it.
std::filesystem::path big_database_path();

// The Sirene establishment of the index-th generated company, as compact ASCII JSON text
// (about 2.5 kB, the size of a real one). Deterministic.
std::string realistic_raw_source(std::int64_t index);

}  // namespace orsanel::bench
