#pragma once

#include <string>
#include <vector>

#include "fake_registry/fake_registry.h"

namespace orsanel::test {

// One period of an establishment's history: dates (end empty for the open one), activity, state.
struct Period {
    std::string start, end, naf, state;
};

// One establishment created in February 2024 in Lyon, a head office, with its periods newest
// first and, when given, its NAF 2025 code beside them.
inline fake::Json establishment_with_periods(const std::string& siren, const std::vector<Period>& periods,
                                             const std::string& naf25 = "")
{
    fake::Json e;
    e["siren"] = siren;
    e["siret"] = siren + "00011";
    e["dateCreationEtablissement"] = "2024-02-01";
    e["etablissementSiege"] = true;
    e["uniteLegale"] = {{"denominationUniteLegale", "SOCIETE " + siren}, {"categorieJuridiqueUniteLegale", "5710"}};
    e["adresseEtablissement"] = {{"numeroVoieEtablissement", "3"},
                                 {"typeVoieEtablissement", "RUE"},
                                 {"libelleVoieEtablissement", "DE LA REPUBLIQUE"},
                                 {"codePostalEtablissement", "69002"},
                                 {"libelleCommuneEtablissement", "LYON"},
                                 {"codeCommuneEtablissement", "69382"}};
    if (!naf25.empty()) e["activitePrincipaleNAF25Etablissement"] = naf25;
    fake::Json list = fake::Json::array();
    for (const auto& p : periods) {
        fake::Json period;
        period["dateFin"] = p.end.empty() ? fake::Json() : fake::Json(p.end);
        period["dateDebut"] = p.start;
        period["etatAdministratifEtablissement"] = p.state;
        period["activitePrincipaleEtablissement"] = p.naf;
        period["nomenclatureActivitePrincipaleEtablissement"] = "NAFRev2";
        list.push_back(period);
    }
    e["periodesEtablissement"] = list;
    return e;
}

}  // namespace orsanel::test
