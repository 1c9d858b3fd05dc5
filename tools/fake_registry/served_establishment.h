#pragma once

#include <string>
#include <vector>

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
    // Every period, as the historised criteria of `q` see them.
    struct Period {
        std::string start, end;  // dateDebut, dateFin (empty: open)
        std::string naf_code;
        std::string state;
    };
    std::vector<Period> periods;
};

// `switched`: the registry has moved to NAF 2025, so the current period carries the code of
// `activitePrincipaleNAF25Etablissement` (when the establishment has one) and that nomenclature.
ServedEstablishment serve(const Json& establishment, bool switched = false);

// True when one of the values of the record's `registre` (a text or a list of texts) is `value`.
bool registre_has_value(const Json& record, const std::string& value);
// True when one of the tokens (runs of letters and digits) of the record's `registre` equals
// `token`, or begins with it when `prefix`: the query language's LIKE.
bool registre_has_token(const Json& record, const std::string& token, bool prefix);

}  // namespace orsanel::fake
