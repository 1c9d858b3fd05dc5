#pragma once

#include <string>

#include "fake_registry.h"

namespace orsanel::fake {

// One establishment as the fake server keeps it: its JSON text, ready to be copied into a page,
// and the few fields that the server's reading of `q` filters on.
struct ServedEstablishment {
    std::string text;
    std::string siren;
    std::string siret;
    std::string name;           // denomination or "first name surname", for made-up BODACC records
    std::string creation_date;
    std::string commune_code;
    std::string naf_code;       // of the current period
    std::string state;          // of the current period
    bool headquarters = false;
};

ServedEstablishment serve(const Json& establishment);

// True when the record's `registre` (a text or a list of texts) contains `digits`.
bool registre_contains(const Json& record, const std::string& digits);

}  // namespace orsanel::fake
