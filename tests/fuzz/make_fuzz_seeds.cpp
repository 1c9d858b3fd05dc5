// Writes the seed corpus of every fuzz target into FOLDER/<target>/: answers of the fake registry
// (Sirene pages and errors, BODACC answers, single records), the head of the NAF code file, and
// typical search filters.
//
//   make_fuzz_seeds FOLDER NAF_FILE
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_registry/fake_registry.h"

namespace fs = std::filesystem;
using orsanel::fake::Json;

namespace {

// Creates the folder when needed and replaces a file of the same name. Binary mode keeps line
// endings and raw bytes exactly as given; the temporary stream closes at the end of the statement.
void write(const fs::path& folder, const std::string& name, const std::string& content)
{
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << content;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: make_fuzz_seeds FOLDER NAF_FILE\n";
        return 2;
    }
    const fs::path out = argv[1];
    namespace fake = orsanel::fake;

    const fs::path sirene = out / "sirene_page";
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        // Odd seeds ask for one establishment, even seeds for two.
        const auto establishments = fake::generate_establishments(seed % 2 ? 1 : 2, seed);
        const Json page = fake::sirene_page(establishments, 1500, 1000);
        write(sirene, "page-" + std::to_string(seed), seed == 3 ? page.dump(-1, ' ', true) : page.dump());
    }
    write(sirene, "page-without-total", fake::sirene_page(fake::generate_establishments(1, 9), std::nullopt, 0).dump());
    write(sirene, "page-empty", fake::sirene_page({}, 0, 0).dump());
    write(sirene, "error-400", fake::Answer::sirene_error(400, "Erreur de syntaxe dans le parametre q").body);
    // Written by hand to fix the details: the next cursor differs from the current one, and a
    // closed period comes before the open one, whose dateFin is null.
    write(sirene, "cursor", R"({"header":{"statut":200,"total":3,"curseur":"*","curseurSuivant":"AoEp3="},)"
                            R"("etablissements":[{"siren":"552100554","siret":"55210055400013",)"
                            R"("periodesEtablissement":[{"dateFin":"2024-01-01"},{"dateFin":null,"etatAdministratifEtablissement":"A"}]}]})");

    const fs::path bodacc = out / "bodacc_answer";
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        // Asks for 2, 3 and 4 records in turn.
        const auto records = fake::generate_bodacc_records("552100554", seed + 1, seed, "ACME");
        write(bodacc, "answer-" + std::to_string(seed), Json{{"total_count", records.size()}, {"results", records}}.dump());
    }
    // Here "acte" is a nested object rather than text, "commercant" has spaces around it, and
    // total_count is absent.
    write(bodacc, "structured-detail",
          R"({"results":[{"id":"A1","familleavis_lib":"Ventes","acte":{"a":["x","N",{"b":1.5}]},"commercant":" ACME "}]})");

    const fs::path raw = out / "raw_source";
    write(raw, "establishment", fake::generate_establishments(1, 21).front().dump());
    write(raw, "record", fake::generate_bodacc_records("552100554", 1, 5).front().dump());
    // Number edge cases: negative zero as integer and as real, exponents, the largest unsigned and
    // the smallest signed 64-bit integers.
    write(raw, "numbers", R"([0,-0,-0.0,1e5,1.5e-300,18446744073709551615,-9223372036854775808,true,null])");
    // Not JSON at all: bare text with two-, three- and four-byte UTF-8 characters, then a quote, a
    // backslash, a slash and a tab.
    write(raw, "text", "Soci\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \"\\/\t");

    const fs::path naf = out / "naf_csv";
    {
        std::ifstream in(argv[2], std::ios::binary);
        std::string line, head;
        // getline drops the newline, so it is put back; at most 12 lines are taken.
        for (int i = 0; i < 12 && std::getline(in, line); ++i) head += line + "\n";
        write(naf, "head", head);
        // Combines a byte order mark, CRLF endings, a quoted comma with doubled quotes, a
        // lower-case code letter and a row whose code is empty.
        write(naf, "bom-crlf-quoted", "\xEF\xBB\xBF" "label,code\r\n\"Commerce, \"\"gros\"\"\",46.90z\r\n\" x \",\r\n");
    }

    const fs::path query = out / "search_query";
    // Newline-separated fields followed by one byte of combined bits, here 15.
    write(query, "example-1", std::string("2024-01-01\n2024-01-31\n69,2A\n43.22B\n\n\n") + char(1 | 2 | 4 | 8));
    // The first two codes are one code in two spellings, without the dot and in lower case; the
    // last byte is 5.
    write(query, "example-2", std::string("2024-03-01\n\n\n4322B,43.22b,62.01Z\n\n\n") + char(1 | 4));
    // Appending a char keeps the final zero byte, which a C string literal would lose as its
    // terminator.
    write(query, "single", std::string("\n 2024-02-29 \n\n\n971\n56.10a\n") + char(0));
    return 0;
}
