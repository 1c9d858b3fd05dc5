#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utils/row.h"
#include "utils/value.h"

namespace orsanel::sirene {

// One decoded 2xx answer of /siret.
struct Page {
    Json header;   // an object, possibly empty
    Rows records;  // one per establishment, in the order received
    std::vector<std::size_t> longest;  // of each record: its establishment's longest text, in bytes
};

// Reads the answer pages of one search: the fast reader first, and a page it refuses read again
// by the general parser, which decides what is JSON, so both accept exactly the same answers.
// Its parser's buffers serve every page. Throws SireneServiceError for a body no search accepts.
class PageReader {
public:
    PageReader();
    ~PageReader();
    PageReader(const PageReader&) = delete;
    PageReader& operator=(const PageReader&) = delete;

    Page read(const std::string& body);

private:
    struct Parser;  // the JSON library stays out of this header

    void make_room(std::size_t bytes);

    std::unique_ptr<Parser> parser_;
};

// The records of one answer body, as a search reads them.
Rows _records_of_page(const std::string& body);
// The two readers behind it, apart, so that a check can hold them to the same verdicts: the
// fast one (nothing when it leaves the body to the other) and the general one. Each gives the
// page's header and its records, or throws the error a search would.
std::optional<std::pair<Json, Rows>> _read_page_fast(const std::string& body);
std::pair<Json, Rows> _read_page_general(const std::string& body);
// The company record of one establishment, its `raw_source` the establishment itself.
Row _normalize(const Json& item);
std::string _department_code(const std::string& commune_code, const std::string& postal_code);

}  // namespace orsanel::sirene
