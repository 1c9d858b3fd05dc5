// The periodic report as the user opens it: the workbook read back with openpyxl, the PDF with
// poppler's pdftotext and pdfinfo.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/database.h"
#include "services/report_service.h"
#include "database/dialect.h"
#include "support/file_readers.h"
#include "support/engine_test.h"
#include "support/test_environment.h"
#include "utils/clock.h"

namespace fs = std::filesystem;
using namespace orsanel;
using nlohmann::json;

namespace {

// Added to the width the report asks for when comparing with the width read back: 38 is expected
// as 38.7109375. The value is 91/128, exact in binary, so the sums can be compared for equality.
constexpr double STORED_WIDTH_PADDING = 0.7109375;

// Compared as a whole, so the order of the sheets counts too. `build_report_data` gives its sheets
// in the same order where the tests use indexes: 0 is the summary, 1 the new companies.
const std::vector<std::string> SHEET_NAMES{"Synthese",  "Nouvelles entreprises", "Prospects",
                                           "Relances",  "Modifications",         "Alertes"};

// Adds a company whose date is a `Value`, so that a test can store a text that is no date, a
// number or NULL. Returns the id that prospects, changes and alerts refer to.
std::int64_t add_company(Connection& conn, const std::string& name, const Value& creation_date,
                         const std::string& city = "Brest")
{
    static int counter = 0;
    // The counter lives as long as the process, so a SIRET is not reused from one test to the
    // next. The SIREN is the first nine of its 14 digits and is the same for neighbouring
    // companies (10000000000001 gives 100000000), so only the SIRET tells them apart.
    std::string siret = std::to_string(10000000000000LL + ++counter);
    conn.execute(
        "INSERT INTO companies (siren, siret, legal_name, creation_date, naf_code, naf_label, address, postal_code, "
        "city, department, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, '62.01Z', 'Programmation informatique', "
        "'1 rue Haute', '29200', ?, '29', '2024-05-01 10:00:00', '2024-05-01 10:00:00')",
        {siret.substr(0, 9), siret, name, creation_date, city});
    // Must follow the insert directly on the same connection, as a later insert would change the
    // answer.
    return conn.last_insert_id();
}

// Only the score and the reminder vary, because they decide the order of the sheets. A NULL
// reminder means the prospect has none.
void add_prospect(Connection& conn, std::int64_t company_id, int score, const Value& reminder)
{
    conn.execute(
        "INSERT INTO prospects (company_id, status, score, priority, contact_name, contact_email, contact_phone, "
        "next_action, reminder_at, notes, created_at, updated_at) VALUES (?, 'nouveau', ?, 'haute', 'Jeanne', "
        "'j@example.fr', '0102030405', 'Appeler', ?, 'Une note', '2024-05-01 10:00:00', '2024-05-01 10:00:00')",
        {company_id, score, reminder});
}

// `when` is stored as given, so a test can place a change one second on either side of the
// period's start.
void add_change(Connection& conn, std::int64_t company_id, const std::string& field, const std::string& when)
{
    conn.execute(
        "INSERT INTO company_changes (company_id, field_name, old_value, new_value, changed_at) "
        "VALUES (?, ?, 'avant', 'apres', ?)",
        {company_id, field, when});
}

// Returns a reference into `book`. A caller that keeps it must hold the book in a variable;
// passing a temporary works only within a single expression.
const json& sheet(const json& book, const std::string& name)
{
    for (const auto& s : book) {
        if (s["name"] == name) return s;
    }
    // A missing sheet ends the test with its name, instead of leaving later checks to read
    // something that is not there.
    throw std::runtime_error("no sheet " + name);
}

// Numbers and empty cells both come back as "", so this suits header rows; values are read with
// `column`, which keeps their type.
std::vector<std::string> texts_of_row(const json& s, size_t row)
{
    std::vector<std::string> values;
    for (const auto& cell : s["rows"][row]) values.push_back(cell["value"].is_string() ? cell["value"].get<std::string>() : "");
    return values;
}

// Values of one column, by its header, below the header row.
std::vector<json> column(const json& s, const std::string& header)
{
    // The column is found by its text in row 0, so the sheet needs a header row that contains
    // `header`. Empty sheets have none and are checked through their rows instead.
    const auto headers = texts_of_row(s, 0);
    auto at = std::find(headers.begin(), headers.end(), header) - headers.begin();
    std::vector<json> values;
    // Starts below the header, so element 0 of the result is the second row of the sheet.
    for (size_t r = 1; r < s["rows"].size(); ++r) values.push_back(s["rows"][r][at]["value"]);
    return values;
}

std::vector<std::string> leftover_temporary_files(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        // The length is tested first because `size() - 4` would wrap around for a shorter name.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) names.push_back(name);
    }
    return names;
}

// Folds runs of spaces so that checks do not depend on pdftotext's layout, and the font's
// typographic ligatures back into their letters, as a PDF viewer's search does.
std::string folded(const std::string& text)
{
    // Only spaces are folded and line breaks stay, so a text searched for afterwards has to stand
    // on one line of the PDF.
    std::string out = std::regex_replace(text, std::regex(" +"), " ");
    out = std::regex_replace(out, std::regex("\xEF\xAC\x81"), "fi");
    return std::regex_replace(out, std::regex("\xEF\xAC\x82"), "fl");
}

// Fixture that runs the report on a real database with the clock stopped, then reads the files it
// wrote. The macro at the end of the file runs the tests on both engines.
class ReportServiceTest : public test::EngineTest {
protected:
    void SetUp() override
    {
        dir = test::make_temp_dir("report");
        db = make_database("report");
        conn = db->connect();
        // Not created here: `generate` has to make both missing levels itself.
        export_dir = dir / "exports" / "rapports";
        // Stops the clock at 08:00 on 31 May 2024. File names depend on it, and so does the
        // period: 30 days back starts on 1 May, the edge on which the test data is built.
        set_clock([] { return QDateTime(QDate(2024, 5, 31), QTime(8, 0, 0)); });
    }
    // The clock is set for the whole process, so it has to be released or later tests would run in
    // May 2024.
    void TearDown() override { set_clock(nullptr); }

    // A small register: companies around the period's edges, prospects, watches and changes.
    void fill()
    {
        Transaction tx(*conn);
        // Seven companies, four in the period: Alpha and Zeta on its first day, Eta with a time
        // after the date, and Gamma in the future. Beta is one day too early, Delta has an
        // unreadable date and Epsilon none.
        auto alpha = add_company(*conn, "Alpha", "2024-05-01", "Brest");
        auto beta = add_company(*conn, "Beta", "2024-04-30", "Morlaix");
        auto gamma = add_company(*conn, "Gamma", "2024-06-15", "Quimper");
        auto delta = add_company(*conn, "Delta", "pas une date", "Rennes");
        add_company(*conn, "Epsilon", Value(), "Vannes");
        add_company(*conn, "Zeta", "2024-05-01", "Lorient");
        add_company(*conn, "Eta", "2024-05-20 10:00:00", "Dinan");
        // Alpha and Beta tie on the score. The reminders cover a readable date, none at all and a
        // text that is no date, which the reminders sheet treats in three different ways.
        add_prospect(*conn, alpha, 80, "2024-06-01 09:00:00");
        add_prospect(*conn, beta, 80, Value());
        add_prospect(*conn, gamma, 20, "demain");
        add_prospect(*conn, delta, 95, "2024-05-31 10:00:00");
        // Two of the three watches are active, so the summary has to show 2.
        conn->execute("INSERT INTO watches (name, active, created_at) VALUES ('A', 1, '2024-05-01 10:00:00'), "
                      "('B', 1, '2024-05-01 10:00:00'), ('C', 0, '2024-05-01 10:00:00')");
        // Three of the four changes count. The one at midnight on 1 May is the first moment of the
        // period, and the one a second earlier is already out.
        add_change(*conn, alpha, "legal_name", "2024-05-30 10:00:00");
        add_change(*conn, gamma, "city", "2024-05-31 07:00:00");
        add_change(*conn, beta, "naf_code", "2024-05-01 00:00:00");
        add_change(*conn, beta, "status", "2024-04-30 23:59:59");
        tx.commit();
    }

    fs::path dir;
    fs::path export_dir;
    std::unique_ptr<Database> db;
    std::shared_ptr<Connection> conn;
};

TEST_P(ReportServiceTest, WorkbookHoldsTheFiveSheetsOfThePeriod)
{
    fill();
    ReportService report(conn, export_dir);
    auto [workbook, pdf] = report.generate(30);

    // The name carries the period, 30j, and the stopped clock's date and time. The time is written
    // 08-00, with no colon.
    EXPECT_EQ(workbook, export_dir / "rapport_veille_30j_2024-05-31_08-00.xlsx");
    EXPECT_EQ(pdf, export_dir / "rapport_veille_30j_2024-05-31_08-00.pdf");
    ASSERT_TRUE(fs::is_regular_file(workbook));
    ASSERT_TRUE(fs::is_regular_file(pdf));

    json book = test::read_workbook(workbook);
    std::vector<std::string> names;
    for (const auto& s : book) names.push_back(s["name"]);
    EXPECT_EQ(names, SHEET_NAMES);

    const json& summary = sheet(book, "Synthese");
    EXPECT_EQ(texts_of_row(summary, 0), (std::vector<std::string>{"Indicateur", "Valeur"}));
    EXPECT_EQ(column(summary, "Indicateur"),
              (std::vector<json>{"Entreprises enregistrees", "Entreprises creees sur 30 jours", "Prospects",
                                 "Veilles actives", "Modifications detectees sur 30 jours"}));
    // In order: 7 companies, of which 4 created in the period, 4 prospects, 2 active watches and 3
    // changes.
    EXPECT_EQ(column(summary, "Valeur"), (std::vector<json>{7, 4, 4, 2, 3}));
    // The values must be stored as numbers, not as text that looks like numbers, so that a
    // spreadsheet can calculate with them.
    EXPECT_EQ(summary["rows"][1][1]["type"], "n");
    // "Modifications detectees sur 30 jours" has 36 characters; "Valeur" takes the minimum.
    EXPECT_EQ(summary["widths"], (json{38 + STORED_WIDTH_PADDING, 12 + STORED_WIDTH_PADDING}));

    const json& fresh = sheet(book, "Nouvelles entreprises");
    EXPECT_EQ(texts_of_row(fresh, 0), (std::vector<std::string>{"entreprise", "siret", "date_creation", "code_ape", "activite",
                                                                "adresse", "cp", "commune", "departement"}));
    // In the period from 1 May on, future dates included; newest first, then by name.
    EXPECT_EQ(column(fresh, "entreprise"), (std::vector<json>{"Gamma", "Eta", "Alpha", "Zeta"}));
    // Dates are shown as they were stored: Eta keeps its time of day although only its date
    // decides whether it is in the period.
    EXPECT_EQ(column(fresh, "date_creation"), (std::vector<json>{"2024-06-15", "2024-05-20 10:00:00", "2024-05-01", "2024-05-01"}));
    EXPECT_EQ(column(fresh, "commune")[0], "Quimper");
    EXPECT_EQ(column(fresh, "activite")[0], "Programmation informatique");

    const json& prospects = sheet(book, "Prospects");
    std::vector<std::string> prospect_headers{"entreprise", "siret", "status", "priorite", "score", "contact", "email",
                                              "telephone", "prochaine_action", "rappel", "notes"};
    // The owner, on a server only.
    if (on_postgres()) prospect_headers.push_back("attribue_a");
    EXPECT_EQ(texts_of_row(prospects, 0), prospect_headers);
    // Highest score first; Alpha comes before Beta at 80. Unlike the new companies, prospects are
    // not limited to the period, so Beta is listed.
    EXPECT_EQ(column(prospects, "entreprise"), (std::vector<json>{"Delta", "Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(column(prospects, "score"), (std::vector<json>{95, 80, 80, 20}));
    EXPECT_EQ(prospects["rows"][1][4]["type"], "n");
    // Index 2 is Beta, the prospect added without a reminder.
    EXPECT_TRUE(column(prospects, "rappel")[2].is_null()) << "a null reminder is an empty cell";
    EXPECT_EQ(column(prospects, "email")[0], "j@example.fr");

    const json& reminders = sheet(book, "Relances");
    EXPECT_EQ(texts_of_row(reminders, 0),
              (std::vector<std::string>{"entreprise", "siret", "prochaine_action", "rappel", "status", "priorite"}));
    // Unreadable reminders first, then by date; no reminder, no row.
    EXPECT_EQ(column(reminders, "entreprise"), (std::vector<json>{"Gamma", "Delta", "Alpha"}));

    const json& changes = sheet(book, "Modifications");
    EXPECT_EQ(texts_of_row(changes, 0), (std::vector<std::string>{"date", "entreprise", "siret", "information",
                                                                  "ancienne_valeur", "nouvelle_valeur"}));
    // Newest first. The "status" change of 30 April at 23:59:59 is missing, as it should be.
    EXPECT_EQ(column(changes, "information"), (std::vector<json>{"city", "legal_name", "naf_code"}));
    EXPECT_EQ(column(changes, "entreprise"), (std::vector<json>{"Gamma", "Alpha", "Beta"}));

    // The filter covers the header and the data: four new companies in nine columns give A1:I5.
    // Prospects have one more column on a server, hence L instead of K. No alert was added, so
    // that sheet is empty and its filter stays at A1.
    const std::map<std::string, std::string> filters{{"Synthese", "A1:B6"},
                                                     {"Nouvelles entreprises", "A1:I5"},
                                                     {"Prospects", on_postgres() ? "A1:L5" : "A1:K5"},
                                                     {"Relances", "A1:F4"},
                                                     {"Modifications", "A1:F4"},
                                                     {"Alertes", "A1"}};
    for (const auto& s : book) {
        // A pane frozen at A2 keeps the header row in view while scrolling.
        EXPECT_EQ(s["freeze_panes"], "A2") << s["name"];
        EXPECT_EQ(s["auto_filter"], filters.at(s["name"])) << s["name"];
    }
}

// Checks in three steps: the table of cases against the database's own date function, then that a
// plain text comparison would give another count, and last the report itself. A failure in the
// first two points at the cases and not at the report.
TEST_P(ReportServiceTest, CreationsOfThePeriodAreCountedAsDateReadsThem)
{
    // With the period from 1 May: texts that sort apart from the date SQLite reads in them.
    const std::vector<std::pair<Value, bool>> cases{
        {Value("2024-05-01"), true},
        {Value("2024-04-30"), false},
        {Value("2024-04-30T23:00:00-02:00"), true},   // 1 May in UTC
        {Value("2024-05-01T00:30:00+02:00"), false},  // 30 April in UTC
        {Value("2024-04-30 24:00:00-14:00"), true},
        {Value("2024-04-31"), false},
        {Value(" 2460432"), true},     // a Julian day number: 1 May 2024 at noon
        {Value("2.4604315e6"), true},  // the same day, written as a real
        {Value("+2460440"), true},
        {Value(2460440LL), true},
        {Value("2460000"), false},  // 24 February 2023
        {Value("12:00"), false},    // a time alone is 1 January 2000
        {Value("20:00"), false},
        // SQLite reads the clock; the server's date function, immutable, reads no date in it.
        {Value("now"), !on_postgres()},
        {Value("1999-12-31"), false},
        {Value("2024-06-15"), true},
        {Value("2024-05-20 10:00:00"), true},
        {Value(""), false},
        {Value("pas une date"), false},
        {Value(), false},
    };
    // Added up from the table, so a new case needs no other change. The day numbers can be checked
    // by counting from 2460432, 1 May: 2460440 is eight days later, 9 May.
    long long expected = 0;
    for (const auto& [creation_date, counted] : cases) {
        add_company(*conn, "Societe", creation_date);
        expected += counted ? 1 : 0;
    }
    ASSERT_EQ(conn->scalar("SELECT COUNT(*) FROM companies WHERE " + dialect::date(*conn, "creation_date") +
                           " >= '2024-05-01'")
                  .as_int(),
              expected)
        << "the table says what date() reads";
    // (On the server "now" is no date, and the two counts happen to meet.)
    if (!on_postgres()) {
        // Shows that the cases can tell the two ways apart. As text, "20:00" and "pas une date"
        // sort after "2024-05-01" but must not count, while "2024-04-30T23:00:00-02:00" sorts
        // before it and must.
        ASSERT_NE(conn->scalar("SELECT COUNT(*) FROM companies WHERE creation_date >= '2024-05-01'").as_int(), expected)
            << "the table holds texts whose order differs from their date";
    }

    auto data = ReportService(conn, export_dir).build_report_data(30, current_time());
    // Row 1 of the summary is the number of companies created in the period.
    EXPECT_EQ(data[0].rows[1].get("Valeur").as_int(), expected);
    // The two agree only while the number stays within `MAX_NEW_COMPANIES`, beyond which the list
    // is cut but the count is not.
    EXPECT_EQ(static_cast<long long>(data[1].rows.size()), expected) << "the list and the count agree";
}

TEST_P(ReportServiceTest, PdfIsOnePageWithTheSummaryAndLatestLines)
{
    fill();
    auto [workbook, pdf] = ReportService(conn, export_dir).generate(30);

    EXPECT_EQ(test::pdf_page_count(pdf), 1);
    std::string text = folded(test::pdf_text(pdf));
    // Each text is one line of the PDF after folding, with a date, a name and a city or a field
    // separated by single spaces.
    for (const char* expected :
         {"Rapport Orsanel", "Periode : 30 jours | Genere le 31/05/2024 a 08:00", "Synthese",
          "Entreprises enregistrees : 7", "Entreprises creees sur 30 jours : 4", "Prospects : 4", "Veilles actives : 2",
          "Modifications detectees sur 30 jours : 3", "Dernieres entreprises", "2024-06-15 Gamma Quimper",
          "2024-05-20 10:00:00 Eta Dinan", "2024-05-01 Zeta Lorient", "Dernieres modifications",
          "2024-05-31 07:00:00 Gamma city", "2024-05-01 00:00:00 Beta naf_code"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n--- in ---\n" << text;
    }
    // Both sections have lines here, so the message for an empty section must not appear.
    EXPECT_EQ(text.find("Aucune donnee"), std::string::npos);
    // The city is searched for and not the name, because Beta does appear in the PDF, among the
    // latest changes.
    EXPECT_EQ(text.find("Morlaix"), std::string::npos) << "out of the period";
    // Drawn in this order, top to bottom.
    EXPECT_LT(text.find("Rapport Orsanel"), text.find("Synthese"));
    EXPECT_LT(text.find("Synthese"), text.find("Dernieres entreprises"));
    EXPECT_LT(text.find("Dernieres entreprises"), text.find("Dernieres modifications"));
    EXPECT_LT(text.find("Gamma Quimper"), text.find("Alpha Brest"));
}

TEST_P(ReportServiceTest, EmptyDatabaseGivesZerosAndEmptySheets)
{
    auto [workbook, pdf] = ReportService(conn, export_dir).generate(30);

    json book = test::read_workbook(workbook);
    ASSERT_EQ(book.size(), 6u);
    // An empty database still gives the five indicators, with zeros and not blanks.
    EXPECT_EQ(column(sheet(book, "Synthese"), "Valeur"), (std::vector<json>{0, 0, 0, 0, 0}));
    // Starts at 1 because the summary has rows even without data.
    for (size_t i = 1; i < book.size(); ++i) {
        EXPECT_TRUE(book[i]["rows"].empty()) << book[i]["name"] << ": not even a header row";
        EXPECT_EQ(book[i]["auto_filter"], "A1") << book[i]["name"];
        EXPECT_EQ(book[i]["freeze_panes"], "A2") << book[i]["name"];
    }

    EXPECT_EQ(test::pdf_page_count(pdf), 1);
    std::string text = folded(test::pdf_text(pdf));
    const std::string none = "Aucune donnee sur la periode.";
    auto first = text.find(none);
    // Has to stop the test when nothing is found, since `first + 1` would wrap to 0 and the next
    // search would start over. That second search then proves the message appears twice.
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find(none, first + 1), std::string::npos) << "both sections";
    EXPECT_NE(text.find("Entreprises enregistrees : 0"), std::string::npos);
}

// Periods of 0 and -5 days are both raised to 1, so the report starts on 30 May: "Hier" is in and
// "Avant-hier", on the 29th, is out.
TEST_P(ReportServiceTest, PeriodBelowOneDayCountsOneDayBack)
{
    add_company(*conn, "Hier", "2024-05-30");
    add_company(*conn, "Avant-hier", "2024-05-29");
    for (int days : {0, -5}) {
        SCOPED_TRACE(days);
        auto [workbook, pdf] = ReportService(conn, export_dir).generate(days);
        // The name shows the period really used, 1j, not the one asked for. Both rounds therefore
        // write to the same two files.
        EXPECT_EQ(workbook.filename(), "rapport_veille_1j_2024-05-31_08-00.xlsx");
        EXPECT_EQ(pdf.filename(), "rapport_veille_1j_2024-05-31_08-00.pdf");
        json book = test::read_workbook(workbook);
        EXPECT_EQ(column(sheet(book, "Nouvelles entreprises"), "entreprise"), std::vector<json>{"Hier"});
        // The wording is fixed, so one day also reads "1 jours".
        EXPECT_EQ(column(sheet(book, "Synthese"), "Indicateur")[1], "Entreprises creees sur 1 jours");
        EXPECT_NE(folded(test::pdf_text(pdf)).find("Periode : 1 jours"), std::string::npos);
    }
}

TEST_P(ReportServiceTest, PdfShowsTheTwelveNewestOfTwentyChanges)
{
    auto company = add_company(*conn, "Omega", "2020-01-01");
    for (int i = 1; i <= 20; ++i) {
        char field[16], when[32];
        // Two digits keep one name from being the start of another: "champ_1" would also be found
        // inside "champ_12". They also make the minutes valid and rising, so champ_20 is the
        // newest.
        std::snprintf(field, sizeof field, "champ_%02d", i);
        std::snprintf(when, sizeof when, "2024-05-30 10:%02d:00", i);
        add_change(*conn, company, field, when);
    }
    auto [workbook, pdf] = ReportService(conn, export_dir).generate(30);

    // The header and all 20 changes: the limit of twelve is for the PDF alone.
    EXPECT_EQ(sheet(test::read_workbook(workbook), "Modifications")["rows"].size(), 21u);
    std::string text = test::pdf_text(pdf);
    for (int i = 1; i <= 20; ++i) {
        char field[16];
        std::snprintf(field, sizeof field, "champ_%02d", i);
        // The twelve newest of 20 are numbers 9 to 20. The check works both ways, as 1 to 8 must
        // be absent.
        EXPECT_EQ(text.find(field) != std::string::npos, i >= 9) << field;
    }
}

TEST_P(ReportServiceTest, PdfLinesAreCutTo140Characters)
{
    // "2024-05-20" and two spaces, then the name: its 128th character is the line's 140th.
    const std::string name = std::string(127, 'l') + "Q" + std::string(40, 'W');
    add_company(*conn, name, "2024-05-20", "Plouzane");
    auto [workbook, pdf] = ReportService(conn, export_dir).generate(30);

    std::string text = test::pdf_text(pdf);
    EXPECT_NE(text.find(std::string(20, 'l') + "Q"), std::string::npos) << text;
    // No other text expected in this PDF has a capital W, so a single one would mean that the line
    // ran past its limit.
    EXPECT_EQ(text.find("W"), std::string::npos);
    // The city comes after the name on the line, so it is cut off as well.
    EXPECT_EQ(text.find("Plouzane"), std::string::npos);
    // The workbook keeps the whole name.
    EXPECT_EQ(column(sheet(test::read_workbook(workbook), "Nouvelles entreprises"), "entreprise")[0], name);
}

TEST_P(ReportServiceTest, NewCompaniesAreCappedButCountedInFull)
{
    {
        // One transaction for the whole batch avoids a commit per row, and it is committed before
        // the report reads the table.
        Transaction tx(*conn);
        for (int i = 0; i < ReportService::MAX_NEW_COMPANIES + 5; ++i) {
            // Only the first five get the later date, so the test can tell which end of the list
            // the cap removes.
            add_company(*conn, "Societe " + std::to_string(i), i < 5 ? "2024-05-30" : "2024-05-10");
        }
        tx.commit();
    }
    // Asks for the data directly, since no file is needed to check the limit.
    auto data = ReportService(conn, export_dir).build_report_data(30, current_time());
    ASSERT_EQ(data.size(), 6u);
    EXPECT_EQ(data[1].name, "Nouvelles entreprises");
    ASSERT_EQ(data[1].rows.size(), static_cast<size_t>(ReportService::MAX_NEW_COMPANIES));
    // The newest date leads the list, so what the cap drops is taken from the older end.
    EXPECT_EQ(data[1].rows.front().text("date_creation"), "2024-05-30");
    // The summary is not derived from the capped list: it still counts the five companies left
    // out.
    EXPECT_EQ(data[0].rows[1].get("Valeur"), Value(ReportService::MAX_NEW_COMPANIES + 5));
}

// Makes the report fail at three points, the folder, the workbook and the PDF, and checks what is
// left on disk each time. The clock is stopped, so the file names are known in advance and can be
// blocked.
TEST_P(ReportServiceTest, FailuresLeaveNoHalfWrittenFile)
{
    fill();
    const fs::path xlsx_name = "rapport_veille_30j_2024-05-31_08-00.xlsx";
    const fs::path pdf_name = "rapport_veille_30j_2024-05-31_08-00.pdf";

    // The export folder cannot be created: its parent is a file.
    test::write_file(dir / "a-file", "x");
    EXPECT_THROW(ReportService(conn, dir / "a-file" / "exports").generate(30), fs::filesystem_error);

    // The workbook cannot take its name: no PDF is written either.
    fs::path first = dir / "first";
    // A directory that already has the workbook's name blocks it, because a file cannot replace a
    // directory. This works whatever rights the user running the tests has.
    fs::create_directories(first / xlsx_name);
    EXPECT_THROW(ReportService(conn, first).generate(30), fs::filesystem_error);
    // The workbook is written first, so its failure has to end the report before the PDF is begun.
    EXPECT_FALSE(fs::exists(first / pdf_name));
    // The temporary file must be removed on failure too, not only after a successful rename.
    EXPECT_TRUE(leftover_temporary_files(first).empty());

    // The PDF cannot take its name: the complete workbook stays, nothing else.
    fs::path second = dir / "second";
    fs::create_directories(second / pdf_name);
    EXPECT_THROW(ReportService(conn, second).generate(30), fs::filesystem_error);
    // Six sheets can be read back, so the workbook was finished before the PDF failed, and that
    // failure did not undo it.
    EXPECT_EQ(test::read_workbook(second / xlsx_name).size(), 6u);
    // The directory in the way is still there: the report does not delete what it finds under its
    // name.
    EXPECT_TRUE(fs::is_directory(second / pdf_name));
    EXPECT_TRUE(leftover_temporary_files(second).empty());
}

// The stopped clock puts both reports in the same minute, so they get the same names. The company
// added in between shows which of the two is on disk.
TEST_P(ReportServiceTest, SecondReportOfTheSameMinuteReplacesTheFirst)
{
    ReportService report(conn, export_dir);
    auto first = report.generate(7);
    add_company(*conn, "Nouvelle", "2024-05-30");
    auto second = report.generate(7);

    EXPECT_EQ(first, second);
    EXPECT_EQ(column(sheet(test::read_workbook(second.first), "Nouvelles entreprises"), "entreprise"),
              std::vector<json>{"Nouvelle"});
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(export_dir)) names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before comparing. The
    // exact list also proves that no temporary file remains.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"rapport_veille_7j_2024-05-31_08-00.pdf",
                                               "rapport_veille_7j_2024-05-31_08-00.xlsx"}));
}

TEST_P(ReportServiceTest, TheAlertsSheetListsTheAlertsOfThePeriodNewestFirst)
{
    const auto alpha = add_company(*conn, "Alpha", "2024-05-01");
    const auto beta = add_company(*conn, "Beta", "2024-05-02");
    // Adds one alert. The key is passed twice, once as the event's key and once to build the
    // detail, so "b" gives "detail b". `created_at` is the same for the three alerts, so only
    // `occurred_on` can decide which are listed and in what order.
    auto alert = [&](std::int64_t company, const std::string& key, const std::string& kind, const std::string& day, int fresh) {
        conn->execute("INSERT INTO prospect_alerts (company_id, event_key, kind, occurred_on, detail, is_new, created_at) "
                      "VALUES (?, ?, ?, ?, 'detail ' || ?, ?, '2024-05-31 07:00:00')",
                      {company, key, kind, day, key, fresh});
    };
    alert(alpha, "a", "Fermeture", "2024-05-20", 1);
    alert(beta, "b", "Procedure collective", "2024-05-28", 0);
    alert(beta, "c", "Radiation", "2024-04-30", 1);  // before the 30 days
    auto [workbook, pdf] = ReportService(conn, export_dir).generate(30);
    const json book = test::read_workbook(workbook);
    // `alerts` refers into `book`, which is why the book is kept in a variable here.
    const json& alerts = sheet(book, "Alertes");
    EXPECT_EQ(texts_of_row(alerts, 0), (std::vector<std::string>{"date", "entreprise", "siret", "alerte", "detail", "etat"}));
    // Newest first by the day of the event, 28 May before 20 May. The alert of 30 April is out,
    // although its row was created within the period.
    EXPECT_EQ(column(alerts, "alerte"), (std::vector<json>{"Procedure collective", "Fermeture"}));
    EXPECT_EQ(column(alerts, "entreprise"), (std::vector<json>{"Beta", "Alpha"}));
    // The state comes from `is_new`: 0 reads "vue" and 1 reads "nouvelle". Alerts already seen
    // stay in the list.
    EXPECT_EQ(column(alerts, "etat"), (std::vector<json>{"vue", "nouvelle"}));
    EXPECT_EQ(column(alerts, "detail"), (std::vector<json>{"detail b", "detail a"}));
}

// Supplies the engine parameter to the tests above. Where the two engines differ, the tests ask
// `on_postgres()`.
ORSANEL_ON_BOTH_ENGINES(ReportServiceTest);

}  // namespace
