// One Sirene answer body read into company records by both readers: the fast one (simdjson) and
// the general one it falls back on. Wherever the fast reader gives a verdict, the general one
// gives the same: the same header and records, or the same refusal.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "fuzz_support.h"
#include "services/sirene_service.h"

using namespace orsanel;

namespace {

struct Verdict {
    std::optional<std::pair<Json, Rows>> page;
    std::string refusal;  // the message, when refused
    bool declined = false;  // the fast reader left the body to the general one
};

template <typename Read>
Verdict verdict_of(Read read)
{
    Verdict verdict;
    try {
        verdict.page = read();
        verdict.declined = !verdict.page;
    } catch (const SireneServiceError& error) {
        verdict.refusal = error.what();
    }
    return verdict;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::use_built_resources();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    const Verdict fast = verdict_of([&] { return SireneService::_read_page_fast(body); });
    const Verdict general = verdict_of([&] { return std::optional(SireneService::_read_page_general(body)); });
    fuzz::require(general.page || !general.refusal.empty(), "the general reader always gives a verdict");
    if (fast.declined) return 0;

    if (!fast.refusal.empty()) {
        fuzz::require(general.refusal == fast.refusal,
                      "both readers refuse alike: fast \"" + fast.refusal + "\", general \"" + general.refusal + "\"");
        return 0;
    }
    fuzz::require(general.page.has_value(), "the general reader accepts what the fast one accepts, not: " + general.refusal);
    fuzz::require(fast.page->first == general.page->first,
                  "same header: " + fast.page->first.dump() + " / " + general.page->first.dump());
    const Rows& a = fast.page->second;
    const Rows& b = general.page->second;
    fuzz::require(a.size() == b.size(), "same number of records");
    for (std::size_t i = 0; i < a.size(); ++i) {
        fuzz::require(a[i].columns() == b[i].columns(), "same columns");
        for (std::size_t c = 0; c < a[i].size(); ++c) {
            // raw_source is compared as text too: the stored text must not depend on the reader.
            fuzz::require(a[i].at(c).as_text() == b[i].at(c).as_text() && a[i].at(c) == b[i].at(c),
                          "record " + std::to_string(i) + ", " + a[i].columns()[c] + ": \"" + a[i].at(c).as_text() +
                              "\" / \"" + b[i].at(c).as_text() + "\"");
        }
    }
    return 0;
}
