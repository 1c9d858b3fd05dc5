// The companies page over a small store: its filters (a table of cases), sorting, a selection of
// 500 made prospects in one write, the view exported and read back, Return opening the company.
#include <set>

#include <QComboBox>
#include <QHeaderView>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include "database/repositories/company_browser.h"
#include "database/repositories/company_repository.h"
#include "gui/companies/companies_page.h"
#include "gui/companies/company_table_model.h"
#include "gui/company/company_page.h"
#include "gui/common/multi_select.h"
#include "gui/common/prospect_marks.h"
#include "gui/common/store_writer.h"
#include "support/companies_access.h"
#include "support/file_readers.h"
#include "support/find_widget.h"
#include "support/gui_fixture.h"
#include "support/test_environment.h"

using namespace orsanel;
using namespace orsanel::test;

namespace {

// The tests share one pattern: fill the store through conn, make a page, act on it, then call
// wait_listed before reading rows. The listing arrives after the call that asks for it, so a row
// read too early may still be missing.
class CompaniesPageTest : public GuiTest {
protected:
    // Companies told apart by what the filters read.
    void store_sample()
    {
        Rows records;
        // Starts from the standard test record and replaces only what the filters look at; the
        // trade name is empty unless given.
        auto add = [&](const std::string& siret, const std::string& name, const std::string& city, const std::string& created,
                       const std::string& department, const std::string& naf, const std::string& status,
                       const std::string& trade = "") {
            Row r = company_record(siret, name, city, created);
            r.set("department", department);
            r.set("naf_code", naf);
            r.set("status", status);
            r.set("trade_name", trade);
            records.push_back(r);
        };
        add("11111111100011", "ALPHA CONSEIL", "LYON", "2024-01-10", "69", "62.01Z", "A");
        add("22222222200022", "BETA BATIMENT", "MARSEILLE", "2024-03-05", "13", "43.22B", "A", "Beta Chauffage");
        add("33333333300033", "GAMMA 50% REMISE", "PARIS 11", "2023-11-20", "75", "62.01Z", "F");
        add("44444444400044", "DELTA ELEVAGE", "AJACCIO", "2024-06-30", "2A", "01.41Z", "A");
        // Two establishments of one company: same SIREN and name, but another city and state. They
        // serve the SIREN search, the order of equal names and the closed filter.
        add("55555555500055", "EPSILON NUMERIQUE", "VILLEURBANNE", "2025-02-01", "69", "62.10Y", "A");
        add("55555555500066", "EPSILON NUMERIQUE", "LYON", "2025-02-02", "69", "62.10Y", "F");
        // The ids are kept in the order the upsert returns its rows, and tests use ids[1] as BETA
        // BATIMENT. Emptying the list first keeps a second call from adding to the old ids.
        ids = {};
        for (const auto& row : CompanyRepository(conn).upsert_companies(records)) ids.push_back(row.integer("id"));
    }

    std::unique_ptr<CompaniesPage> make_page()
    {
        auto page = std::make_unique<CompaniesPage>(ProspectRepository(conn));
        page->resize(1300, 700);
        page->show();
        // refresh only asks for the listing; the page is handed over once its rows are in.
        page->refresh();
        wait_listed(*page);
        return page;
    }

    static CompanyTableModel* model(CompaniesPage& page)
    {
        // The unchecked cast holds as long as the table shows a CompanyTableModel directly, with
        // no proxy model between them.
        return static_cast<CompanyTableModel*>(find_widget<QTableView>(page, "companyTable")->model());
    }

    // Waits until the listing asked for is in: its count known and its rows read.
    static void wait_listed(CompaniesPage& page)
    {
        // A fatal check ends only this function, which has to return void for it; the calling test
        // goes on.
        auto* m = model(page);
        ASSERT_TRUE(wait_until([&] {
            if (!m->total() || m->loading()) return false;
            for (int r = 0; r < m->rowCount(); ++r) {
                // Rows are read when asked for, so a row still missing is requested here and the
                // condition answers false to be tried again. An empty listing has no row to wait
                // for and passes once its count is known.
                if (!m->company_at(r)) {
                    m->data(m->index(r, 0), Qt::DisplayRole);  // as the view would ask
                    return false;
                }
            }
            return true;
        }));
    }

    // Keeps the order on screen, which the sorting tests rely on. Each row must have been read, as
    // company_at gives null for one that hasn't.
    static std::vector<std::string> shown_sirets(CompaniesPage& page)
    {
        std::vector<std::string> out;
        for (int r = 0; r < model(page)->rowCount(); ++r) out.push_back(model(page)->company_at(r)->text("siret"));
        return out;
    }

    std::vector<std::int64_t> ids;
};

TEST_F(CompaniesPageTest, EachFilterListsTheCompaniesItNames)
{
    store_sample();
    // BETA BATIMENT is the only prospect, which both the prospect filters and the marks below
    // count on.
    ProspectRepository(conn).add(ids[1]);
    auto page = make_page();
    EXPECT_EQ(model(*page)->rowCount(), 6);
    EXPECT_EQ(find_widget<QLabel>(*page, "companyCount")->text(), "6 entreprise(s)");

    // One filter setting and the SIRETs it must leave. They are a set because order is not what
    // these cases test.
    struct Case {
        const char* name;
        std::function<void(CompaniesPage&)> set;
        std::set<std::string> expected;
    };
    // These helpers return the action instead of doing it, so a case can hold it until its own
    // page exists.
    auto text = [](const char* typed) {
        return [typed](CompaniesPage& p) { find_widget<QLineEdit>(p, "companyText")->setText(QString::fromUtf8(typed)); };
    };
    auto departments = [](QStringList values) {
        return [values](CompaniesPage& p) { CompanyFilterBarTestAccess::choose(CompanyFilterBarTestAccess::departments(p), values); };
    };
    auto activities = [](QStringList values) {
        return [values](CompaniesPage& p) { CompanyFilterBarTestAccess::choose(CompanyFilterBarTestAccess::activities(p), values); };
    };
    auto combo = [](const char* name, int index) {
        return [name, index](CompaniesPage& p) { find_widget<QComboBox>(p, name)->setCurrentIndex(index); };
    };
    // Had the percent sign been a wildcard, "50%" would come down to "50", which the SIRET
    // 55555555500055 contains as well. Had the underscore stood for any character, "a_p" would
    // find ALPHA through "ALP". The spaces typed in "555 555 555" must not keep the SIREN from
    // being found.
    const std::vector<Case> cases = {
        {"name in any case", text("conseil"), {"11111111100011"}},
        {"trade name", text("chauffage"), {"22222222200022"}},
        {"city", text("villeur"), {"55555555500055"}},
        {"part of a SIRET", text("4444000"), {"44444444400044"}},
        {"a SIREN", text("555 555 555"), {"55555555500055", "55555555500066"}},
        {"a whole SIRET", text("55555555500066"), {"55555555500066"}},
        {"a percent sign is no wildcard", text("50%"), {"33333333300033"}},
        {"an underscore is no wildcard", text("a_p"), {}},
        {"departments", departments({"13", "2A"}), {"22222222200022", "44444444400044"}},
        // 62.01Z also finds its NAF 2025 successor 62.10Y, and the other way round.
        {"an activity of NAF rev. 2", activities({"62.01Z"}),
         {"11111111100011", "33333333300033", "55555555500055", "55555555500066"}},
        {"an activity of NAF 2025", activities({"62.10Y"}),
         {"11111111100011", "33333333300033", "55555555500055", "55555555500066"}},
        {"active", combo("companyState", 1),
         {"11111111100011", "22222222200022", "44444444400044", "55555555500055"}},
        {"closed", combo("companyState", 2), {"33333333300033", "55555555500066"}},
        {"prospects", combo("companyProspect", 1), {"22222222200022"}},
        {"not prospects", combo("companyProspect", 2),
         {"11111111100011", "33333333300033", "44444444400044", "55555555500055", "55555555500066"}},
        {"creation dates", [](CompaniesPage& p) {
             // Both limits are set before the box is ticked, so the filter starts with the
             // finished range. They fall exactly on the creation dates of BETA and DELTA, which
             // shows that both ends are included.
             find_widget<QDateEdit>(p, "companyDateFrom")->setDate(QDate(2024, 3, 5));
             find_widget<QDateEdit>(p, "companyDateTo")->setDate(QDate(2024, 6, 30));
             find_widget<QCheckBox>(p, "companyDatesEnabled")->setChecked(true);
         },
         {"22222222200022", "44444444400044"}},
        {"two filters at once", [&](CompaniesPage& p) {
             // Department 69 alone gives ALPHA and both EPSILON establishments; the closed state
             // then leaves only the one ending in 66.
             departments({"69"})(p);
             combo("companyState", 2)(p);
         },
         {"55555555500066"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new page for each case, so no filter carries over from the one before. The filter is
        // set right after refresh, without waiting for the unfiltered listing.
        auto fresh = std::make_unique<CompaniesPage>(ProspectRepository(conn));
        fresh->show();
        fresh->refresh();
        c.set(*fresh);
        wait_listed(*fresh);
        const auto shown = shown_sirets(*fresh);
        EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()), c.expected);
        EXPECT_EQ(find_widget<QLabel>(*fresh, "companyCount")->text(),
                  QStringLiteral("%1 entreprise(s)").arg(c.expected.size()));
        // The prospect among them is marked, for the eye and for a screen reader.
        for (int r = 0; r < model(*fresh)->rowCount(); ++r) {
            // Checked on every listed row, so a mark on a company that is no prospect fails as
            // surely as a missing one.
            const bool prospect = model(*fresh)->company_at(r)->integer("id") == ids[1];
            EXPECT_EQ(model(*fresh)->data(model(*fresh)->index(r, 2), Qt::AccessibleDescriptionRole).toString(),
                      prospect ? "deja prospect" : "");
            EXPECT_EQ(model(*fresh)->data(model(*fresh)->index(r, 2), Qt::BackgroundRole).isValid(), prospect);
        }
    }

    // Dates the wrong way round: said, and the listing stays.
    auto wrong = make_page();
    // The limits are put the wrong way round while the filter is still off; ticking the box is
    // what applies them.
    find_widget<QDateEdit>(*wrong, "companyDateFrom")->setDate(QDate(2024, 6, 1));
    find_widget<QDateEdit>(*wrong, "companyDateTo")->setDate(QDate(2024, 5, 1));
    find_widget<QCheckBox>(*wrong, "companyDatesEnabled")->setChecked(true);
    // Read without waiting: the message has to be there as soon as the box is ticked. The six rows
    // are those listed before.
    EXPECT_FALSE(find_widget<QLabel>(*wrong, "companyStatus")->text().isEmpty());
    EXPECT_EQ(model(*wrong)->rowCount(), 6);
}

TEST_F(CompaniesPageTest, HeadersSortEveryRowAndReturnOpensTheRowsCompany)
{
    store_sample();
    auto page = make_page();
    auto* table = find_widget<QTableView>(*page, "companyTable");
    // Newest creation first at the start.
    EXPECT_EQ(shown_sirets(*page).front(), "55555555500066");
    // A new sort asks for a new listing, hence the wait after each one.
    table->sortByColumn(0, Qt::AscendingOrder);
    wait_listed(*page);
    std::vector<std::string> names;
    for (int r = 0; r < model(*page)->rowCount(); ++r) names.push_back(model(*page)->company_at(r)->text("legal_name"));
    // In name order the rows are ALPHA, BETA, DELTA, the two EPSILON, then GAMMA, so the equal
    // names stand at rows 3 and 4.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Equal names keep a fixed order: by id in the same direction.
    EXPECT_EQ(shown_sirets(*page)[3], "55555555500055");
    EXPECT_EQ(shown_sirets(*page)[4], "55555555500066");
    // Column 3 is the SIRET. All have fourteen digits, so their order as text is their order as
    // numbers, and read backwards a descending list must be ascending.
    table->sortByColumn(3, Qt::DescendingOrder);
    wait_listed(*page);
    const auto sirets = shown_sirets(*page);
    EXPECT_TRUE(std::is_sorted(sirets.rbegin(), sirets.rend()));

    std::string opened;
    // Stands in for showing the dialog: it notes the company the dialog was made for and answers
    // as if it had been closed. The cast expects a CompanyDialog, the one dialog these actions
    // should open.
    seams.modal = [&](QDialog& d) {
        opened = static_cast<CompanyDialog&>(d).company.text("siret");
        return int(QDialog::Rejected);
    };
    table->setFocus();
    // Row 2 of the descending list is 44444444400044, a row that is neither first nor last, so
    // opening a fixed row would not pass.
    table->setCurrentIndex(model(*page)->index(2, 1));
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_EQ(opened, sirets[2]);
    // Cleared so that a double click that opens nothing cannot pass on the value left by the
    // Return key.
    opened.clear();
    // A double click is a press and release, then the double-click event.
    const QPoint cell = table->visualRect(model(*page)->index(4, 1)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell);
    EXPECT_EQ(opened, sirets[4]);
}

TEST_F(CompaniesPageTest, FiveHundredSelectedBecomeProspectsInOneWrite)
{
    Rows records;
    for (int i = 0; i < 600; ++i) {
        // Adding i to a fourteen-digit number and dropping its leading 1 leaves thirteen digits
        // padded with zeros, so with the 9 in front i = 10 gives 90000000000010. The names run
        // from 1000 to 1599, all four digits, so they sort as text in number order.
        records.push_back(company_record("9" + std::to_string(10000000000000LL + i).substr(1), "Societe " + std::to_string(1000 + i),
                                         "Lyon", "2024-05-02"));
    }
    CompanyRepository(conn).upsert_companies(records);
    // In name order this company is row 10, inside the selection made below, so one of the 500 is
    // a prospect beforehand.
    const auto already = conn->scalar("SELECT id FROM companies WHERE legal_name = 'Societe 1010'").as_int();
    ProspectRepository(conn).add(already);
    // The writer and the marks are given the database's path, and are registered before the page
    // is made so that it finds them in place.
    StoreWriter writer(conn->path());
    set_store_writer(&writer);
    ProspectMarks marks(conn->path());
    set_prospect_marks(&marks);
    auto page = make_page();
    auto* table = find_widget<QTableView>(*page, "companyTable");
    table->sortByColumn(0, Qt::AscendingOrder);
    wait_listed(*page);
    ASSERT_EQ(model(*page)->rowCount(), 600);
    // Rows 0 to 499 in name order, most of them not read by the view yet.
    table->selectionModel()->select(QItemSelection(model(*page)->index(0, 0), model(*page)->index(499, 12)),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Both spies start after the listing is in and just before the click, so they count only what
    // the click sets off.
    QSignalSpy pending(&writer, &StoreWriter::pending_changed);
    QSignalSpy changed(page.get(), &CompaniesPage::changed);
    find_widget<QPushButton>(*page, "companyAddProspects")->click();
    // The click returns before the write is done; the page's own signal tells when the result is
    // in.
    ASSERT_TRUE(wait_until([&] { return changed.count() == 1; }));
    EXPECT_EQ(find_widget<QLabel>(*page, "companyStatus")->text(), "499 prospect(s) ajoute(s), 1 deja present(s)");
    // One write for the whole selection: queued once, done once, every prospect of the same instant.
    EXPECT_EQ(pending.count(), 2);
    // The 499 new prospects and the one added beforehand.
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM prospects").as_int(), 500);
    // The earlier prospect is left out because it was added on its own, at another moment. One
    // distinct time among the rest fits a single write.
    EXPECT_EQ(conn->scalar("SELECT count(DISTINCT created_at) FROM prospects WHERE company_id <> ?", {already}).as_int(), 1);
    // Names from 1500 on belong to row 500 and beyond, which were not selected: none of them may
    // have become a prospect.
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM prospects p JOIN companies c ON c.id = p.company_id "
                           "WHERE c.legal_name >= 'Societe 1500'")
                  .as_int(),
              0);
    // The rows have to be in again before the marks are read. Row 499 is the last one selected and
    // row 500 the first one left out, so an error of one row at the edge would show.
    wait_listed(*page);
    EXPECT_EQ(model(*page)->data(model(*page)->index(499, 0), Qt::AccessibleDescriptionRole).toString(), "deja prospect");
    EXPECT_FALSE(model(*page)->data(model(*page)->index(500, 0), Qt::AccessibleDescriptionRole).isValid());
    // Both pointers lead to objects local to this test, so they are withdrawn before those objects
    // are destroyed.
    set_prospect_marks(nullptr);
    set_store_writer(nullptr);
}

TEST_F(CompaniesPageTest, TheViewIsExportedAsShown)
{
    store_sample();
    auto page = make_page();
    // Department 69 leaves three companies, few enough to check each exported row.
    CompanyFilterBarTestAccess::choose(CompanyFilterBarTestAccess::departments(*page), {"69"});
    auto* table = find_widget<QTableView>(*page, "companyTable");
    table->sortByColumn(3, Qt::AscendingOrder);
    // hideSection takes the column's own number and moveSection its place on screen. Nothing has
    // been moved yet, and a hidden column keeps its place, so 9 is still the city.
    table->horizontalHeader()->hideSection(7);  // "Adresse"
    table->horizontalHeader()->moveSection(9, 0);  // "Commune" first
    wait_listed(*page);
    const auto folder = make_temp_dir("view-export");
    // The folder is queued before the click, ready for when the export asks where to write.
    seams.dialogs->inputs.push_back(QString::fromStdString(folder.string()));
    find_widget<QPushButton>(*page, "companyExportView")->click();
    // Waits for either message, so a failed export ends the wait at once and the next line reports
    // it.
    ASSERT_TRUE(wait_until([&] { return seams.dialogs->count("information") + seams.dialogs->count("critical") == 1; }));
    ASSERT_EQ(seams.dialogs->count("information"), 1u);
    // The file's name is not assumed, only that the export leaves exactly one in the new folder.
    std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(folder), {});
    ASSERT_EQ(files.size(), 1u);
    const auto book = read_workbook(files.front());
    const auto& rows = book[0]["rows"];
    // The header and the three companies of department 69.
    ASSERT_EQ(rows.size(), 4u);
    std::vector<std::string> header;
    for (const auto& cell : rows[0]) header.push_back(cell["value"].get<std::string>());
    // Twelve of the thirteen columns: the address is hidden, and the city comes first as on
    // screen.
    EXPECT_EQ(header, (std::vector<std::string>{"Commune", "Raison sociale", "Nom commercial", "SIREN", "SIRET",
                                                "Date creation", "Code APE", "Activite APE", "CP", "Dept", "Statut",
                                                "Siege"}));
    const std::vector<std::string> sirets = {"11111111100011", "55555555500055", "55555555500066"};
    for (size_t r = 0; r < sirets.size(); ++r) {
        // With the city moved to the front, the SIRET goes from column 3 to 4. The last column
        // stays one below its old number 12, pushed right by the city but pulled back by the
        // hidden address and the gap the city left.
        EXPECT_EQ(rows[r + 1][4]["value"], sirets[r]);
        EXPECT_EQ(rows[r + 1][11]["value"], "oui");
    }
    // The cities are checked in the data rows too: moving the heading without its values would put
    // the wrong text under it.
    EXPECT_EQ(rows[1][0]["value"], "LYON");
    EXPECT_EQ(rows[2][0]["value"], "VILLEURBANNE");
}

}  // namespace
