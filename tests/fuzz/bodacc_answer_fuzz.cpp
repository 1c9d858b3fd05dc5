// One BODACC answer body read into announcement records: refused with the client's own error,
// or read into records whose fields keep their promises.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "services/bodacc_service.h"
#include "services/registry_json.h"
#include "utils/helpers.h"

using namespace orsanel;

namespace {

std::size_t characters_of(const std::string& text)
{
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    Rows announcements;
    try {
        announcements = BodaccService::_announcements_of_body(body);
    } catch (const BodaccServiceError&) {
        return 0;
    }
    for (const Row& a : announcements) {
        fuzz::require(a.columns() == std::vector<std::string>{"source_id", "publication_date", "event_type", "title",
                                                              "description", "source_url", "raw_source"},
                      "announcement columns");
        const std::string title = a.text("title");
        fuzz::require(!title.empty(), "a title is never empty");
        const std::string event = a.text("event_type");
        fuzz::require(event.empty() ? title == "Annonce BODACC" : title.rfind(event, 0) == 0,
                      "the title begins with the event type: " + title + " / " + event);
        const Value& raw = a.get("raw_source");
        fuzz::require(raw.is_json() && raw.as_json().is_object(), "raw_source is the record object");
        // Cut to its length, unless it is the trader's name standing in for an empty description.
        const std::string description = a.text("description");
        fuzz::require(characters_of(description) <= BodaccService::MAX_DESCRIPTION_CHARS ||
                          description == clean(json_member(raw.as_json(), "commercant")),
                      "description of " + std::to_string(characters_of(description)) + " characters");
        fuzz::require(Json::parse(raw.as_text()) == raw.as_json(), "raw_source text reads back as the record");
    }
    return 0;
}
