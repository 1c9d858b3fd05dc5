/*
 * Gives each GUI test its own database file in a temporary folder, already connected, and builds
 * company rows that differ only in what the caller passes. Everything else in a row is fixed.
 */
#include "support/gui_fixture.h"

#include "support/test_environment.h"
#include "utils/clock.h"

namespace orsanel::test {

GuiTest::GuiTest() : dir(make_temp_dir("gui"))
{
    db = std::make_unique<Database>(dir / "orsanel.db");
    conn = db->connect();
}

// Drops any clock a test has set, so that it does not carry over into the next one.
GuiTest::~GuiTest() { set_clock(nullptr); }

Row company_record(const std::string& siret, const std::string& legal_name, const std::string& city,
                   const std::string& creation_date)
{
    // The siren is the first nine characters of the siret: "12345678900011" gives "123456789".
    return Row{{"siren", siret.substr(0, 9)},
               {"siret", siret},
               {"legal_name", legal_name},
               {"trade_name", ""},
               {"creation_date", creation_date},
               {"activity_start_date", creation_date},
               {"naf_code", "62.01Z"},
               {"naf_label", "Programmation informatique"},
               {"address", "1 RUE DE LA REPUBLIQUE"},
               {"postal_code", "69001"},
               {"city", city},
               {"department", "69"},
               {"region", "Auvergne-Rhone-Alpes"},
               {"legal_form", "5710"},
               {"employee_range", "00"},
               {"is_headquarters", 1},
               {"status", "A"},
               {"raw_source", Json::object()}};
}

}  // namespace orsanel::test
