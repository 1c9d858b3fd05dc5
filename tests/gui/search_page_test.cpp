// The search page against the in-process fake registry: a whole search on its worker thread,
// the error boxes, cancel, saving a watch, and opening a result.
#include <cstdlib>
#include <set>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "fake_registry/fake_registry.h"
#include "gui/company/company_page.h"
#include "gui/common/main_window.h"
#include "gui/common/multi_select.h"
#include "gui/common/prospect_marks.h"
#include "gui/common/store_writer.h"
#include "gui/common/record_table_model.h"
#include "gui/search/search_page.h"
#include "services/scheduled_run.h"
#include "support/find_widget.h"
#include "support/gui_fixture.h"
#include "support/search_access.h"
#include "utils/clock.h"
#include "utils/credential_store.h"
#include "utils/platform.h"

using namespace orsanel;
using namespace orsanel::test;
using fake::Answer;
using fake::Endpoint;

namespace {

// Each test drives a real SearchPage, whose services talk over HTTP to an in-process registry
// serving 2500 establishments. The clock, the base URL and the API key are set before any page is
// made, because the page's default dates and its requests depend on them. Tests then click the
// widgets, turn the event loop until the worker is idle, and check the page, the recorded dialogs
// and the store.
class SearchPageTest : public GuiTest {
protected:
    void SetUp() override
    {
        // With today held at 31/12/2024 the page's default period runs from 24/12 to 31/12, the
        // same days the generator uses, so a default search matches every establishment.
        set_clock([] { return QDateTime(QDate(2024, 12, 31), QTime(10, 0)); });
        fake::GeneratorOptions options;
        options.date_from = "2024-12-24";
        options.date_to = "2024-12-31";
        // The page searches active establishments by default; with none closed, the expected total
        // is exactly 2500.
        options.closed_share = 0;
        registry.set_establishments(fake::generate_establishments(2500, 7, options));
        orsanel::platform::set_env("ORSANEL_SIRENE_BASE_URL", registry.sirene_base_url());
        set_api_key("cle-de-test");
    }
    void TearDown() override
    {
        // The variable and the key outlive the fixture object, so they are cleared here to keep
        // them from reaching the next test.
        orsanel::platform::unset_env("ORSANEL_SIRENE_BASE_URL");
        set_api_key("");
    }

    std::unique_ptr<SearchPage> make_page()
    {
        // The key is read when the factory is called, not when the page is made. The lambda holds
        // the fixture's this, so a page must not outlive its test.
        ServiceFactory factory = [this] {
            return std::make_shared<CompanyService>(conn, std::make_shared<SireneService>(get_api_key()));
        };
        return std::make_unique<SearchPage>(factory, ProspectRepository(conn), WatchRepository(conn));
    }

    // Runs a search and waits until the page is idle again; returns every status text seen.
    QStringList run_search(SearchPage& page)
    {
        // The status is sampled on each turn of the wait and kept when it differs from the last
        // one, so a text replaced between two turns can be missed. The final text is added once
        // more after the wait and may appear twice. The wait is an EXPECT because an ASSERT cannot
        // be used in a function that returns a value.
        QStringList statuses;
        find_widget<QPushButton>(page, "searchButton")->click();
        EXPECT_TRUE(wait_until([&] {
            if (statuses.isEmpty() || statuses.back() != find_widget<QLabel>(page, "searchStatus")->text())
                statuses << find_widget<QLabel>(page, "searchStatus")->text();
            return !page.work_running();
        }));
        statuses << find_widget<QLabel>(page, "searchStatus")->text();
        return statuses;
    }

    // Asks the store itself, so a page that shows results without saving them is caught.
    std::int64_t stored_companies() { return conn->scalar("SELECT count(*) FROM companies").as_int(); }

    // GoogleTest builds a new fixture for each test, so requests and scripted answers do not carry
    // over from one to the next.
    fake::FakeRegistry registry;
};

// The waiting loop is written out here instead of calling run_search because the buttons have to
// be checked between the click and the end of the search.
TEST_F(SearchPageTest, SearchSavesEverythingAndShowsItWithItsProgress)
{
    auto page = make_page();
    QSignalSpy requested(page.get(), &SearchPage::search_requested);
    find_widget<QPushButton>(*page, "searchButton")->click();
    // No wait has run since the click, so these states are the ones the click itself set: a second
    // search and a watch are blocked, and cancel is open.
    EXPECT_FALSE(find_widget<QPushButton>(*page, "searchButton")->isEnabled());
    EXPECT_FALSE(find_widget<QPushButton>(*page, "saveWatchButton")->isEnabled());
    EXPECT_TRUE(find_widget<QPushButton>(*page, "cancelSearchButton")->isEnabled());
    QStringList statuses;
    ASSERT_TRUE(wait_until([&] {
        if (statuses.isEmpty() || statuses.back() != find_widget<QLabel>(*page, "searchStatus")->text())
            statuses << find_widget<QLabel>(*page, "searchStatus")->text();
        return !page->work_running();
    }));
    EXPECT_EQ(find_widget<QLabel>(*page, "searchStatus")->text(), "2500 resultat(s) sauvegarde(s) en base locale.");
    // Pages arrive faster than the screen is redrawn: some page of the search was shown in progress.
    const QRegularExpression fetching("^Recherche en cours\\.\\.\\. (1000|2000|2500) / 2500 etablissements$");
    // The 2500 establishments come in pages of 1000, hence the running totals 1000, 2000 and 2500.
    // One match is enough.
    EXPECT_FALSE(statuses.filter(fetching).isEmpty()) << statuses.join(" | ").toStdString();
    EXPECT_TRUE(statuses.contains("Enregistrement de 2500 etablissements...")) << statuses.join(" | ").toStdString();
    EXPECT_EQ(SearchPageTestAccess::model(*page)->rowCount(), 2500);
    EXPECT_EQ(stored_companies(), 2500);
    EXPECT_EQ(requested.count(), 1);
    EXPECT_TRUE(find_widget<QPushButton>(*page, "searchButton")->isEnabled());
    EXPECT_FALSE(find_widget<QPushButton>(*page, "cancelSearchButton")->isEnabled());

    // The query carried the page's filters.
    const auto sent = registry.requests(Endpoint::Sirene).front().param("q");
    EXPECT_NE(sent.find("2024-12-24"), std::string::npos);
    EXPECT_NE(sent.find("etatAdministratifEtablissement:A"), std::string::npos);
}

// After a sort the row on screen and the record behind it must still agree, both for opening a
// company and for the columns drawn from it.
TEST_F(SearchPageTest, SortedResultsOpenTheCompanyOfTheClickedRow)
{
    auto page = make_page();
    run_search(*page);
    // Column 3 holds the siret, as the comparison with the opened company further down relies on.
    find_widget<QTableView>(*page, "searchResults")->sortByColumn(3, Qt::AscendingOrder);
    std::set<std::string> sirets;
    std::string previous;
    for (int r = 0; r < SearchPageTestAccess::model(*page)->rowCount(); ++r) {
        const std::string siret = SearchPageTestAccess::model(*page)->record_at(r)->text("siret");
        // Equal neighbours pass this check, so the set is what proves that the sort neither
        // repeated nor lost a row: 2500 different values for 2500 rows.
        EXPECT_LE(previous, siret);
        previous = siret;
        sirets.insert(siret);
    }
    EXPECT_EQ(sirets.size(), 2500u);

    const QModelIndex cell = SearchPageTestAccess::model(*page)->index(7, 3);
    const QString expected = SearchPageTestAccess::model(*page)->data(cell, Qt::DisplayRole).toString();
    std::string opened;
    // The seam receives the dialog in place of a user. The cast is unchecked and holds only while
    // the dialog opened here is a CompanyDialog; Rejected then closes it without accepting
    // anything.
    seams.modal = [&](QDialog& d) {
        opened = static_cast<CompanyDialog&>(d).company.text("siret");
        return int(QDialog::Rejected);
    };
    find_widget<QTableView>(*page, "searchResults")->setCurrentIndex(cell);
    SearchPageTestAccess::open_selected(*page);
    EXPECT_EQ(QString::fromStdString(opened), expected);

    // The "Siege" column reads "oui" or nothing.
    for (int r = 0; r < 50; ++r) {
        // The displayed text is compared with the record's own flag, row by row, so both values of
        // the column are covered whatever mix the generator gives.
        const QString siege = SearchPageTestAccess::model(*page)
                                  ->data(SearchPageTestAccess::model(*page)->index(r, 12), Qt::DisplayRole)
                                  .toString();
        const bool head = SearchPageTestAccess::model(*page)->record_at(r)->get("is_headquarters").truthy();
        EXPECT_EQ(siege, head ? "oui" : "");
    }
}

TEST_F(SearchPageTest, TenSelectedResultsBecomeProspectsAndTheOneAlreadyThereIsSaid)
{
    // The marks and the writer are locals reached through global pointers. They are declared
    // before the page, so the page is destroyed first, and the pointers are reset at the end
    // before the objects go.
    ProspectMarks marks(conn->path());
    set_prospect_marks(&marks);
    StoreWriter writer(conn->path());
    set_store_writer(&writer);
    auto page = make_page();
    run_search(*page);
    auto* model = SearchPageTestAccess::model(*page);
    auto* table = find_widget<QTableView>(*page, "searchResults");
    auto* add = find_widget<QPushButton>(*page, "searchAddProspects");
    EXPECT_FALSE(add->isEnabled());
    // Row 3 becomes a prospect behind the page's back, directly in the store. The marks learn of
    // it only through refresh(), whose result arrives later, hence the wait.
    const std::int64_t already = model->record_at(3)->integer("id");
    ProspectRepository(conn).add(already);
    marks.refresh();
    ASSERT_TRUE(wait_until([&] { return marks.contains(already); }));
    // Row 3 is marked by text and by background, while its neighbour, row 4, has no background.
    EXPECT_EQ(model->data(model->index(3, 0), Qt::AccessibleDescriptionRole).toString(), "deja prospect");
    EXPECT_TRUE(model->data(model->index(3, 0), Qt::BackgroundRole).isValid());
    EXPECT_FALSE(model->data(model->index(4, 0), Qt::BackgroundRole).isValid());

    // Rows 0 to 9 are ten results including row 3, so the outcome is 9 added and 1 already there.
    // The Rows flag widens the selection from column 0 to whole rows.
    table->selectionModel()->select(QItemSelection(model->index(0, 0), model->index(9, 0)),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_TRUE(add->isEnabled());
    // Created before the click so that the first change is not missed.
    QSignalSpy pending(&writer, &StoreWriter::pending_changed);
    add->click();
    // A pending count of 0 is also the state before any write. Asking for two changes as well, one
    // up to 1 and one back to 0, shows that a single write was queued and finished.
    ASSERT_TRUE(wait_until([&] { return writer.pending() == 0 && pending.count() == 2; }));
    EXPECT_EQ(find_widget<QLabel>(*page, "searchStatus")->text(), "9 prospect(s) ajoute(s), 1 deja present(s)");
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM prospects").as_int(), 10);
    // Every one of the ten is marked now, and no other result.
    for (int r = 0; r < 12; ++r) {
        // Twelve rows are read, so rows 10 and 11, just outside the selection, prove that the
        // marking stops where it should. Column 1 shows that the mark belongs to the row, not to
        // the first column alone.
        EXPECT_EQ(model->data(model->index(r, 1), Qt::AccessibleDescriptionRole).toString(), r < 10 ? "deja prospect" : "")
            << r;
    }
    set_store_writer(nullptr);
    set_prospect_marks(nullptr);
}

TEST_F(SearchPageTest, InvalidDateRangeStartsNothing)
{
    auto page = make_page();
    find_widget<QDateEdit>(*page, "dateStart")->setDate(QDate(2024, 12, 31));
    find_widget<QDateEdit>(*page, "dateEnd")->setDate(QDate(2024, 12, 31));
    // The limit case: a start equal to the end is a valid period of one day. Moving the start one
    // day further, to 01/01/2025, makes it invalid.
    EXPECT_NO_THROW(page->collect_filters());
    find_widget<QDateEdit>(*page, "dateStart")->setDate(QDate(2025, 1, 1));
    find_widget<QPushButton>(*page, "searchButton")->click();
    auto box = seams.dialogs->last("warning");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title, "Filtres invalides");
    EXPECT_EQ(box->text, "La date de debut doit etre inferieure ou egale a la date de fin.");
    EXPECT_FALSE(page->work_running());
    // The dates are refused on the page, before any request leaves.
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 0u);
}

TEST_F(SearchPageTest, FiltersFollowThePickers)
{
    auto page = make_page();
    auto filters = page->collect_filters();
    EXPECT_TRUE(filters.departments.empty());
    EXPECT_EQ(filters.department, "");
    EXPECT_EQ(filters.naf_code, "");
    EXPECT_EQ(filters.date_start, "2024-12-24");
    EXPECT_EQ(filters.date_end, "2024-12-31");
    // value() throws on an empty optional, so these two lines also check that the page sets both
    // filters explicitly.
    EXPECT_TRUE(filters.active_only.value());
    EXPECT_FALSE(filters.headquarters_only.value());
    SearchPageTestAccess::departments(*page)->set_values({"75"});
    SearchPageTestAccess::naf_codes(*page)->set_values({"62.01Z", "70.22Z"});
    filters = page->collect_filters();
    // A single department goes into the single field, whereas two activity codes go into the list
    // and leave the single field empty.
    EXPECT_EQ(filters.department, "75");
    EXPECT_EQ(filters.naf_code, "");
    EXPECT_EQ(filters.naf_codes, (std::vector<std::string>{"62.01Z", "70.22Z"}));
}

TEST_F(SearchPageTest, FailedSearchesShowTheirBoxAndSaveNothing)
{
    // key_message says which box is expected: the one with an action that leads to the settings,
    // or the plain one. An empty text leaves the wording unchecked.
    struct Case {
        const char* name;
        Answer answer;
        bool key_message;
        QString text;
    };
    const Case cases[] = {
        {"refused key", Answer::sirene_error(401, "Unauthorized"), true,
         "Cle API INSEE refusee. Verifiez la cle et la souscription au plan Public de l'API Sirene."},
        {"server error", Answer::sirene_error(500, "boom"), false, ""},
        {"garbage", Answer::text(200, "<html>oops</html>"), false,
         "Reponse illisible de l'API Sirene : le contenu recu n'est pas du JSON."},
    };
    for (const auto& c : cases) {
        // The registry is shared by the cases of the loop, so the requests and scripts of the
        // previous case are cleared before the next one is set up.
        registry.clear_requests();
        registry.clear_scripts();
        // Scripted at the same position as in the cancel test, where 1000 results are in before
        // the stall: the search fails with a page already fetched, and even that page must not be
        // stored.
        registry.script(Endpoint::Sirene, 1, c.answer);
        auto page = make_page();
        seams.dialogs->shown.clear();
        QSignalSpy settings(page.get(), &SearchPage::settings_requested);
        // Accepts the action offered by the key box, which must then emit settings_requested once.
        // The other boxes offer no action, so the signal stays at 0.
        seams.dialogs->answers = {true};
        run_search(*page);
        const auto kind = c.key_message ? "critical_with_action" : "critical";
        auto box = seams.dialogs->last(kind);
        ASSERT_TRUE(box) << c.name;
        EXPECT_EQ(box->title, "Recherche impossible");
        if (!c.text.isEmpty()) {
            EXPECT_TRUE(box->text.startsWith(c.text)) << box->text.toStdString();
        }
        EXPECT_EQ(settings.count(), c.key_message ? 1 : 0) << c.name;
        EXPECT_EQ(SearchPageTestAccess::model(*page)->rowCount(), 0);
        EXPECT_TRUE(find_widget<QLabel>(*page, "searchStatus")->text().isEmpty());
        EXPECT_EQ(stored_companies(), 0) << c.name;
        EXPECT_TRUE(find_widget<QPushButton>(*page, "searchButton")->isEnabled());
    }
}

// Uses the whole window, not a lone page, because the accepted offer has to change the page shown
// by the window's stack.
TEST_F(SearchPageTest, MissingKeyOffersTheSettingsPage)
{
    // Undoes the key set by SetUp before the window and its services exist.
    set_api_key("");
    MainWindow window(conn);
    window.set_page(1);
    seams.dialogs->answers = {true};
    run_search(*window.search);
    auto box = seams.dialogs->last("critical_with_action");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->text.startsWith("Cle API INSEE manquante."));
    EXPECT_TRUE(box->text.endsWith("[Ouvrir Parametres]"));
    // The window was put on page 1, so index 5 can only come from accepting the box.
    EXPECT_EQ(window.stack->currentIndex(), 5);
    // The missing key is noticed before anything is sent.
    EXPECT_EQ(registry.request_count(Endpoint::Sirene), 0u);
}

TEST_F(SearchPageTest, CancelCutsTheTransferAndSavesNothing)
{
    // The stall lasts 60 seconds and the wait after the cancel 10, so the test passes only if the
    // cancel cuts the transfer instead of sitting it out.
    registry.script(Endpoint::Sirene, 1, Answer::stall(std::chrono::seconds(60)));
    auto page = make_page();
    find_widget<QPushButton>(*page, "searchButton")->click();
    // Waiting for the first page makes sure the cancel arrives during a transfer with results
    // already received, not before the search has begun.
    ASSERT_TRUE(wait_until([&] { return find_widget<QLabel>(*page, "searchStatus")->text().contains("1000 / 2500"); }));
    find_widget<QPushButton>(*page, "cancelSearchButton")->click();
    ASSERT_TRUE(wait_until([&] { return !page->work_running(); }, 10000));
    EXPECT_EQ(find_widget<QLabel>(*page, "searchStatus")->text(), "Recherche annulee.");
    EXPECT_EQ(stored_companies(), 0);
    // A cancel is the user's own choice: it is told in the status line and opens no box.
    EXPECT_TRUE(seams.dialogs->shown.empty());
    EXPECT_TRUE(find_widget<QPushButton>(*page, "searchButton")->isEnabled());
    EXPECT_FALSE(find_widget<QPushButton>(*page, "cancelSearchButton")->isEnabled());
}

// Three saves on one page: with the filters of the search, with changed filters, and with no
// usable name. Only the first may take over the results shown.
TEST_F(SearchPageTest, SavingAWatchRecordsTheResultsShownForTheSameFilters)
{
    auto page = make_page();
    run_search(*page);
    QSignalSpy saved(page.get(), &SearchPage::watch_saved);
    // The spaces around the name must be gone from the stored watch, which is read back as "Ma
    // veille".
    seams.dialogs->inputs = {QString("  Ma veille  ")};
    find_widget<QPushButton>(*page, "saveWatchButton")->click();
    ASSERT_EQ(saved.count(), 1);
    const auto watch_id = saved[0][0].value<qint64>();
    // The fake records the prompt and the proposed name joined by a bar. The window of 7 days is
    // the distance from 24/12 to 31/12.
    EXPECT_EQ(seams.dialogs->last("get_text")->text,
              "Periode glissante : 7 derniers jours (aujourd'hui du 24/12/2024 au 31/12/2024), la periode avance avec la "
              "date du jour.\n\nNom de la veille :|Veille France");
    EXPECT_EQ(seams.dialogs->last("information")->text, "La veille est enregistree avec les 2500 resultat(s) actuellement affiches.");
    WatchRepository watches(conn);
    EXPECT_EQ(watches.get(watch_id)->text("name"), "Ma veille");
    EXPECT_EQ(watches.list_results(watch_id).size(), 2500u);

    // Other filters than those of the results: the watch starts empty.
    find_widget<QDateEdit>(*page, "dateStart")->setDate(QDate(2024, 12, 20));
    SearchPageTestAccess::departments(*page)->set_values({"75", "69"});
    SearchPageTestAccess::naf_codes(*page)->set_values({"62.01Z"});
    seams.dialogs->inputs = {QString("Autre")};
    find_widget<QPushButton>(*page, "saveWatchButton")->click();
    ASSERT_EQ(saved.count(), 2);
    // The proposed name lists the departments as 69,75 although they were picked as 75 then 69.
    EXPECT_EQ(seams.dialogs->last("get_text")->text,
              "Periode glissante : 11 derniers jours (aujourd'hui du 20/12/2024 au 31/12/2024), la periode avance avec la "
              "date du jour.\n\nNom de la veille :|Veille 69,75 - 62.01Z");
    EXPECT_EQ(seams.dialogs->last("information")->text,
              "La veille est enregistree. Vous pouvez la lancer depuis l'onglet Veilles.");
    EXPECT_TRUE(watches.list_results(saved[1][0].value<qint64>()).empty());

    // An empty name or a cancelled dialog creates nothing.
    seams.dialogs->inputs = {QString("   "), std::nullopt};
    find_widget<QPushButton>(*page, "saveWatchButton")->click();
    EXPECT_EQ(seams.dialogs->last("warning")->text, "Le nom de la veille est obligatoire.");
    find_widget<QPushButton>(*page, "saveWatchButton")->click();
    EXPECT_EQ(saved.count(), 2);
    EXPECT_EQ(watches.list().size(), 2u);
}

// A search that reaches today is saved as a sliding watch, any other keeps its dates; the question
// of the name says which. Days later, the daily task's run of the sliding watch finds what was
// created after the day it was saved, and the fixed one still searches its own days.
TEST_F(SearchPageTest, AWatchSavedOnASearchEndingTodayFindsLaterCreationsAtTheDailyRun)
{
    // Three watches are saved from one page, a sliding one and two with fixed dates. Then the
    // registry and the clock move on, and a single scheduled run treats them all.
    auto page = make_page();
    run_search(*page);
    QSignalSpy saved(page.get(), &SearchPage::watch_saved);
    seams.dialogs->inputs = {QString("Glissante")};
    find_widget<QPushButton>(*page, "saveWatchButton")->click();
    ASSERT_EQ(saved.count(), 1);
    const auto sliding_id = saved[0][0].value<qint64>();
    EXPECT_TRUE(seams.dialogs->last("get_text")->text.startsWith("Periode glissante : 7 derniers jours"));
    EXPECT_EQ(seams.dialogs->last("information")->text, "La veille est enregistree avec les 2500 resultat(s) actuellement affiches.");

    struct Case {
        QDate start;
        QDate end;
        QString prompt;
    };
    // Today is 31/12. The first period ends the day before and gets the hint to end on today's
    // date; the second starts after today and does not get it.
    const Case fixed_cases[] = {
        {QDate(2024, 12, 24), QDate(2024, 12, 30),
         "Periode fixe : du 24/12/2024 au 30/12/2024, la meme periode a chaque execution.\n"
         "Pour suivre les nouvelles creations, terminez la recherche a la date du jour.\n\nNom de la veille :"},
        {QDate(2025, 1, 5), QDate(2025, 1, 9),  // wholly ahead
         "Periode fixe : du 05/01/2025 au 09/01/2025, la meme periode a chaque execution.\n\nNom de la veille :"},
    };
    std::vector<std::int64_t> fixed_ids;
    for (const auto& c : fixed_cases) {
        find_widget<QDateEdit>(*page, "dateStart")->setDate(c.start);
        find_widget<QDateEdit>(*page, "dateEnd")->setDate(c.end);
        seams.dialogs->inputs = {QString("Fixe")};
        find_widget<QPushButton>(*page, "saveWatchButton")->click();
        // The last signal belongs to the click just made, since the spy also holds those of the
        // earlier saves.
        fixed_ids.push_back(saved.back()[0].value<qint64>());
        EXPECT_EQ(seams.dialogs->last("get_text")->text, c.prompt + "|Veille France");
    }
    WatchRepository watches(conn);
    const Row sliding = *watches.get(sliding_id);
    // A sliding watch stores its length in days and leaves both dates empty, so nothing ties it to
    // the day it was saved. A fixed one stores its dates as they were picked.
    EXPECT_EQ(sliding.text("date_start"), "");
    EXPECT_EQ(sliding.text("date_end"), "");
    EXPECT_EQ(sliding.integer("date_window_days"), 7);
    EXPECT_EQ(sliding.text("created_at"), "2024-12-31 10:00:00");
    const Row fixed = *watches.get(fixed_ids[0]);
    EXPECT_EQ(fixed.text("date_start"), "2024-12-24");
    EXPECT_EQ(fixed.text("date_end"), "2024-12-30");

    // Three days later, three establishments created the day before.
    fake::GeneratorOptions options;
    options.date_from = "2024-12-24";
    options.date_to = "2024-12-31";
    options.closed_share = 0;
    // Same arguments as in SetUp, so that the registry goes on serving the first 2500 next to the
    // newcomers.
    auto served = fake::generate_establishments(2500, 7, options);
    options.date_from = options.date_to = "2025-01-02";
    // Gives the three newcomers a number range of their own, apart from the first batch.
    options.first_siren = 899999990;
    const auto later = fake::generate_establishments(3, 7, options);
    served.insert(served.end(), later.begin(), later.end());
    registry.set_establishments(served);
    // Must come before the run, which takes its periods and its last_run_at from the clock.
    set_clock([] { return QDateTime(QDate(2025, 1, 3), QTime(6, 0)); });
    SettingsRepository settings(conn);
    run_scheduled(*db, conn, settings);

    // Counts the results of a watch that are flagged new and whose company was created on the
    // given day, so the establishments of December do not blur the count.
    auto created_on = [&](std::int64_t watch_id, const char* day) {
        return conn->scalar("SELECT count(*) FROM watch_results r JOIN companies c ON c.id = r.company_id "
                            "WHERE r.watch_id = ? AND c.creation_date = ? AND r.is_new = 1",
                            {static_cast<long long>(watch_id), day})
            .as_int();
    };
    EXPECT_EQ(created_on(sliding_id, "2025-01-02"), 3);
    EXPECT_EQ(watches.get(sliding_id)->text("last_run_at"), "2025-01-03 06:00:00");
    // The window is worked out from the present day: 03/01/2025 less 7 days is 27/12/2024, and the
    // creations of 02/01 fall inside it.
    EXPECT_EQ(WatchRepository::filters_for(*watches.get(sliding_id)).date_start, "2024-12-27");
    // Neither 24/12 to 30/12 nor 05/01 to 09/01 contains 02/01, so nothing is found. The run time
    // is checked too, since a watch that had been skipped would also count 0.
    for (auto id : fixed_ids) {
        EXPECT_EQ(created_on(id, "2025-01-02"), 0);
        EXPECT_EQ(watches.get(id)->text("last_run_at"), "2025-01-03 06:00:00");
    }
    EXPECT_EQ(WatchRepository::filters_for(*watches.get(fixed_ids[0])).date_end, "2024-12-30");
}

TEST_F(SearchPageTest, ClosingTheWindowDuringASearchAsksThenStopsIt)
{
    // The stall keeps the search running through both attempts to close, so that each one meets
    // work in progress.
    registry.script(Endpoint::Sirene, 1, Answer::stall(std::chrono::seconds(60)));
    auto window = std::make_unique<MainWindow>(conn);
    window->show();
    find_widget<QPushButton>(*window->search, "searchButton")->click();
    ASSERT_TRUE(wait_until(
        [&] { return find_widget<QLabel>(*window->search, "searchStatus")->text().contains("1000 / 2500"); }));

    // Answering no must refuse the close and leave the search going, which the second attempt
    // needs.
    seams.dialogs->answers = {false};
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->search->work_running());
    EXPECT_EQ(seams.dialogs->last("question")->title, "Travail en cours");

    seams.dialogs->answers = {true};
    // The loop also passes when the thread object has already been deleted; what it excludes is a
    // thread still running after the close.
    EXPECT_TRUE(window->close());
    // The search's thread, a child of its page, has ended.
    for (const auto* thread : window->search->findChildren<QThread*>()) EXPECT_FALSE(thread->isRunning());
    // The window is destroyed before the count, so a save made during its destruction would be
    // caught as well.
    window.reset();
    EXPECT_EQ(stored_companies(), 0);
}

}  // namespace
