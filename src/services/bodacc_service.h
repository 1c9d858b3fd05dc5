#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "services/search_monitor.h"
#include "utils/row.h"

namespace orsanel {

// A failed BODACC fetch; the French message is shown to the user unchanged.
class BodaccServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Client of the BODACC open-data records API (dataset "annonces-commerciales"): the legal
// announcements of one company. Runs on its caller's thread and keeps nothing between calls.
class BodaccService {
public:
    static constexpr const char* RECORDS_URL =
        "https://bodacc-datadila.opendatasoft.com/api/explore/v2.1/catalog/datasets/annonces-commerciales/records";
    static constexpr int DEFAULT_TIMEOUT = 20;
    static constexpr int DEFAULT_LIMIT = 100;
    static constexpr std::size_t MAX_DESCRIPTION_CHARS = 2500;

    // `records_url` empty: ORSANEL_BODACC_RECORDS_URL when set, else RECORDS_URL.
    explicit BodaccService(int timeout = DEFAULT_TIMEOUT, const std::string& records_url = "");
    virtual ~BodaccService() = default;

    // The announcement records of the SIREN (any formatting, 9 digits), newest first, at most
    // `limit` (clamped to 1..100). Throws BodaccServiceError.
    virtual Rows search_by_siren(const std::string& siren, int limit = DEFAULT_LIMIT);

    // The announcements of several SIRENs (9 digits each; others and repeats are left out)
    // published on or after `since` (YYYY-MM-DD; empty: any date), each once, in as few requests as
    // the records API allows: SIRENS_PER_QUERY SIRENs OR'ed in one `where`, pages of MAX_LIMIT
    // records; a query whose records would pass the API's window of MAX_WINDOW ranks is split in
    // two. `monitor`, when given, cancels between requests and within a transfer (SearchCancelled).
    // Throws BodaccServiceError.
    virtual Rows search_by_sirens(const std::vector<std::string>& sirens, const std::string& since,
                                  const SearchMonitor* monitor = nullptr);
    // The `where` of one such request.
    static std::string _sirens_where(const std::vector<std::string>& sirens, const std::string& since);
    // The digits of a SIREN (any formatting), or empty text when there are not exactly nine:
    // search_by_sirens asks only for these.
    static std::string _siren_digits(const std::string& text);
    // The SIREN digits an announcement's `registre` names (both written forms read alike).
    static std::vector<std::string> _registre_sirens(const Row& announcement);
    // About 34 characters each once encoded: 100 keep the request line near 3.5 kB.
    static constexpr std::size_t SIRENS_PER_QUERY = 100;
    static constexpr int MAX_LIMIT = 100;
    static constexpr int MAX_WINDOW = 10000;

    // The announcement records of one answer body. Throws BodaccServiceError when the body is
    // not JSON or not shaped as expected (nested too deep included).
    static Rows _announcements_of_body(const std::string& body);
    // One announcement record: source_id, publication_date, event_type, title, description,
    // source_url, raw_source.
    static Row _announcement(const Json& record);
    // The one-line description made of the record's detail fields. Throws BodaccServiceError
    // for a detail holding JSON text nested too deep to read.
    static std::string _description(const Json& record);
    // The texts of a value's leaves, depth first in member order; "N", "O" and empty texts left out.
    static std::vector<std::string> _leaf_values(const Json& value);
    // True when an announcement's address (`url_complete`) may be opened: a web address, https:
    // or http:, naming a host. Anything else (file://host/... is a shared folder on Windows, and
    // other schemes start programs) is refused.
    static bool _web_link(const std::string& url);

    int timeout() const { return timeout_; }
    const std::string& records_url() const { return records_url_; }

private:
    int timeout_;
    std::string records_url_;
};

}  // namespace orsanel
