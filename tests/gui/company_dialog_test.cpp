// The company dialog: its fields and buttons, the BODACC fetch on its worker thread with the
// close refusal, and the timeline.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <gtest/gtest.h>

#include "config/settings.h"
#include "database/repositories/bodacc_repository.h"
#include "database/repositories/company_repository.h"
#include "database/repositories/settings_repository.h"
#include "fake_registry/fake_registry.h"
#include "gui/company/company_page.h"
#include "support/company_dialog_access.h"
#include "support/find_widget.h"
#include "support/gui_fixture.h"
#include "utils/platform.h"

using namespace orsanel;
using namespace orsanel::test;
using fake::Answer;
using fake::Endpoint;

namespace {

// Drives the company dialog against a fake registry and the fixture's database, with the page
// opener, message boxes and modal loop replaced by recorders and hooks in seams. Tests build a
// dialog from a row, usually a changed copy of the one stored in SetUp, find its widgets by object
// name, then look at texts, recorded boxes, opened addresses or stored rows. Fetches run on
// another thread, so a test starts one and waits until the dialog no longer reports it as running
// before it checks results. The environment variable must point at the fake registry before a
// fetch starts.
class CompanyDialogTest : public GuiTest {
protected:
    void SetUp() override
    {
        // Must be set before a test fetches, so that requests reach the local registry. TearDown
        // removes it, since the address means nothing once this fixture's registry is destroyed.
        orsanel::platform::set_env("ORSANEL_BODACC_RECORDS_URL", registry.bodacc_records_url());
        // Keeps the row returned by the upsert rather than the input record, because it carries
        // the database id that announcements are attached to.
        saved = CompanyRepository(conn).upsert_companies({company_record("55210055400013", "Societe Exemple")})[0];
    }
    void TearDown() override { orsanel::platform::unset_env("ORSANEL_BODACC_RECORDS_URL"); }

    std::unique_ptr<CompanyDialog> make_dialog(const Row& company)
    {
        return std::make_unique<CompanyDialog>(company, ProspectRepository(conn));
    }
    // The key is the column name, so "siret" looks up the label "field_siret". The label has to
    // exist because the result is dereferenced; tests that expect a label to be absent call
    // findChild instead.
    QString field(CompanyDialog& dialog, const char* key)
    {
        return find_widget<QLabel>(dialog, (std::string("field_") + key).c_str())->text();
    }
    // QPushButton::click() runs directly connected slots before it returns, so a test can check
    // the effect on its next line. On a disabled button it does nothing.
    void click(CompanyDialog& dialog, const char* name) { find_widget<QPushButton>(dialog, name)->click(); }
    // Counts the events of all companies, which is enough here because a test fetches or stores
    // for one company only.
    std::int64_t stored_events() { return conn->scalar("SELECT count(*) FROM bodacc_events").as_int(); }
    // The BODACC answer with these records, sent after a pause.
    static Answer slow_bodacc(const std::vector<Json>& records, int ms)
    {
        // total_count is taken from the same vector as results, so the answer is always a complete
        // single page.
        Answer answer = Answer::json(200, Json{{"total_count", records.size()}, {"results", records}});
        answer.stall_before = std::chrono::milliseconds(ms);
        return answer;
    }

    // A fixture member rather than a local of the tests, so it outlives the dialogs they create
    // and can still answer a fetch that is running.
    fake::FakeRegistry registry;
    // Tests copy this row and change the copy to try other values. The dialog shows the row it is
    // given, so those variations need no write to the database.
    Row saved;
};

TEST_F(CompanyDialogTest, FieldsTitleAndCopyButtons)
{
    auto dialog = make_dialog(saved);
    EXPECT_EQ(dialog->windowTitle(), "Societe Exemple");
    EXPECT_EQ(field(*dialog, "siret"), "55210055400013");
    EXPECT_EQ(field(*dialog, "is_headquarters"), "oui");
    EXPECT_EQ(field(*dialog, "trade_name"), "");
    EXPECT_EQ(find_widget<QTabWidget>(*dialog, "companyTabs")->count(), 3);
    EXPECT_EQ(find_widget<QTabWidget>(*dialog, "companyTabs")->tabText(1), "BODACC");
    EXPECT_EQ(find_widget<QLabel>(*dialog, "bodaccStatus")->text(), "0 annonce(s) enregistree(s)");
    EXPECT_TRUE(find_widget<QTableWidget>(*dialog, "bodaccTable")->selectedItems().isEmpty());

    click(*dialog, "copySiretButton");
    EXPECT_EQ(QApplication::clipboard()->text(), "55210055400013");
    // The SIREN is the first nine digits of the SIRET: 55210055400013 gives 552100554.
    click(*dialog, "copySirenButton");
    EXPECT_EQ(QApplication::clipboard()->text(), "552100554");
    click(*dialog, "officialPageButton");
    // An ASSERT, because the next check indexes the first opened address.
    ASSERT_EQ(seams.opener->opened.size(), 1u);
    EXPECT_EQ(seams.opener->opened[0].toString(),
              "https://annuaire-entreprises.data.gouv.fr/etablissement/55210055400013");

    // An empty legal name makes the title fall back to a generic one, and a zero headquarters flag
    // shows as an empty field, not as "non".
    Row nameless = saved;
    nameless.set("legal_name", "");
    nameless.set("is_headquarters", 0);
    auto other = make_dialog(nameless);
    EXPECT_EQ(other->windowTitle(), "Fiche entreprise");
    EXPECT_EQ(field(*other, "is_headquarters"), "");
}

TEST_F(CompanyDialogTest, MaskedUnitSaysSoAndTheNaf2025CodeShowsWithItsLabel)
{
    // The ordinary row has neither the notice nor the NAF 2025 label: those widgets are not
    // created at all, hence findChild and a null check rather than an empty text.
    auto plain = make_dialog(saved);
    EXPECT_EQ(plain->findChild<QLabel*>("maskedNotice"), nullptr);
    EXPECT_EQ(plain->findChild<QLabel*>("field_naf_2025_code"), nullptr);

    // Only the name and the two NAF codes differ from the ordinary row; the test sets no separate
    // "masked" flag.
    Row masked = saved;
    masked.set("legal_name", "Entreprise non diffusible");
    masked.set("naf_code", "62.01Z");
    masked.set("naf_2025_code", "62.10Y");
    auto dialog = make_dialog(masked);
    EXPECT_EQ(dialog->windowTitle(), "Entreprise non diffusible");
    auto* notice = find_widget<QLabel>(*dialog, "maskedNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->text().contains("l'INSEE masque")) << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains("a la demande de son proprietaire"));
    EXPECT_EQ(field(*dialog, "naf_2025_code"), QString::fromUtf8("62.10Y - Activités de programmation informatique"));
}

TEST_F(CompanyDialogTest, CodesSpeakInTheSummaryAndTheFieldsToolTips)
{
    struct Case {
        const char* name;
        Row company;
        const char* summary;
        // The visible label keeps the bare code, while the tips below carry its meaning.
        std::vector<std::pair<const char*, const char*>> fields;  // key, text shown
        std::vector<std::pair<const char*, const char*>> tips;
    };
    Row closed = saved;
    closed.set("legal_form", "5498");
    closed.set("employee_range", "11");
    closed.set("status", "F");
    closed.set("is_headquarters", 0);
    // Corsican department codes contain a letter, so the department has to be handled as text and
    // not as a number.
    closed.set("department", "2B");
    closed.set("address", "12 BD VOLTAIRE");
    // The tooltip's street type is read from this nested record, not parsed out of the address:
    // "BD" here adds the second line "BD - Boulevard".
    closed.set("raw_source", Json{{"adresseEtablissement", {{"typeVoieEtablissement", "BD"}}}});
    // Codes without a known label must appear as they are. The empty legal form is dropped from
    // the summary together with its separator, giving three parts, "ZZ | C | siege", instead of
    // four.
    Row odd = saved;
    odd.set("legal_form", "");
    odd.set("employee_range", "ZZ");
    odd.set("status", "C");
    odd.set("address", "1 XYZ DES LILAS");
    odd.set("raw_source", Json{{"adresseEtablissement", {{"typeVoieEtablissement", "XYZ"}}}});
    const Case cases[] = {
        {"active head office",
         saved,
         "SAS, societe par actions simplifiee | 0 salarie | active | siege",
         {{"legal_form", "5710"}, {"employee_range", "00"}, {"status", "A"}},
         {{"legal_form", "5710 - SAS, societe par actions simplifiee"},
          {"employee_range", "00 - 0 salarie"},
          {"status", "A - active"},
          {"department", "69 - Rhone"},
          {"address", ""}}},
        // An older legal form shows as its code; the street type comes from the record as received.
        {"closed secondary establishment",
         closed,
         "5498 | 10 a 19 salaries | fermee | etablissement secondaire",
         {{"legal_form", "5498"}, {"status", "F"}, {"address", "12 BD VOLTAIRE"}},
         {{"legal_form", "5498"},
          {"employee_range", "11 - 10 a 19 salaries"},
          {"status", "F - fermee"},
          {"department", "2B - Haute-Corse"},
          {"address", "12 BD VOLTAIRE\nBD - Boulevard"}}},
        {"codes no list knows",
         odd,
         "ZZ | C | siege",
         {{"employee_range", "ZZ"}},
         {{"legal_form", ""}, {"employee_range", "ZZ"}, {"status", "C"}, {"address", ""}}},
    };
    // The case name goes into the failure messages, since the cases share the same checks.
    for (const auto& c : cases) {
        auto dialog = make_dialog(c.company);
        EXPECT_EQ(find_widget<QLabel>(*dialog, "companySummary")->text(), c.summary) << c.name;
        for (const auto& [key, text] : c.fields) EXPECT_EQ(field(*dialog, key), text) << c.name << " " << key;
        // A known code gives "code - label" and an unknown one just the code. The address has a
        // tip only when its street type is known, so "XYZ" leaves it empty.
        for (const auto& [key, tip] : c.tips) {
            EXPECT_EQ(find_widget<QLabel>(*dialog, (std::string("field_") + key).c_str())->toolTip(), tip)
                << c.name << " " << key;
        }
    }
}

TEST_F(CompanyDialogTest, ProspectButtonsAndOneRowExport)
{
    // Stores a different export folder in the settings table. The export below must still land in
    // settings::EXPORT_DIR(), and the last check shows that this other folder is not even created.
    SettingsRepository(conn).set("export_dir", (dir / "ailleurs").string());
    auto dialog = make_dialog(saved);
    // Adding twice must be harmless: both clicks report success, yet a single prospect is stored.
    for (int i = 0; i < 2; ++i) click(*dialog, "addProspectButton");
    EXPECT_EQ(seams.dialogs->last("information")->text, "Entreprise ajoutee aux prospects.");
    EXPECT_EQ(seams.dialogs->count("information"), 2u);
    EXPECT_EQ(ProspectRepository(conn).list().size(), 1u);
    // The timeline shows the new prospect at once.
    bool prospect_row = false;
    auto* history = find_widget<QTableWidget>(*dialog, "historyTable");
    ASSERT_TRUE(history);
    for (int r = 0; r < history->rowCount(); ++r) {
        // The second column holds the kind of event. The flag accumulates over the rows, so the
        // position of the prospect entry does not matter.
        prospect_row |= history->item(r, 1)->text() == "Prospect";
    }
    EXPECT_TRUE(prospect_row);
    // The second removal finds nothing left to remove and still ends with the same message,
    // without an error.
    for (int i = 0; i < 2; ++i) click(*dialog, "removeProspectButton");
    EXPECT_EQ(seams.dialogs->last("information")->text, "Entreprise retiree des prospects.");
    EXPECT_TRUE(ProspectRepository(conn).list().empty());

    click(*dialog, "exportButton");
    const auto expected = settings::EXPORT_DIR() / "entreprise_55210055400013.xlsx";
    EXPECT_TRUE(std::filesystem::exists(expected));
    EXPECT_EQ(seams.dialogs->last("information")->text, "Export cree : " + QString::fromStdString(expected.string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "ailleurs"));
}

TEST_F(CompanyDialogTest, AMaskedUnitIsNotAddedToTheProspectsAndTheBoxSaysWhy)
{
    // Same SIREN as the saved company but another establishment number, so this is a separate row
    // and the one from SetUp stays as it was.
    Row record = company_record("55210055400021", "Entreprise non diffusible");
    const Row masked = CompanyRepository(conn).upsert_companies({record})[0];
    auto dialog = make_dialog(masked);
    click(*dialog, "addProspectButton");
    ASSERT_TRUE(seams.dialogs->last("warning").has_value());
    EXPECT_EQ(seams.dialogs->last("warning")->title, "Prospects");
    // Compared with the exception's own text, so the wording can change in one place without
    // breaking this test.
    EXPECT_EQ(seams.dialogs->last("warning")->text.toStdString(), MaskedUnitRefused().what());
    EXPECT_EQ(seams.dialogs->count("information"), 0u);
    EXPECT_EQ(seams.dialogs->count("critical"), 0u);
    EXPECT_TRUE(ProspectRepository(conn).list().empty());
}

TEST_F(CompanyDialogTest, ModificationRowsShowTheFieldLabel)
{
    // The same SIRET with a new name updates the stored company, and that change is what the
    // timeline reports. It has to happen before the dialog is built; the dialog still receives the
    // older row, so the entry comes from the database.
    Row renamed = company_record("55210055400013", "Nouveau Nom");
    CompanyRepository(conn).upsert_companies({renamed});
    auto dialog = make_dialog(saved);
    bool found = false;
    auto* history = find_widget<QTableWidget>(*dialog, "historyTable");
    ASSERT_TRUE(history);
    for (int r = 0; r < history->rowCount(); ++r) {
        if (history->item(r, 1)->text() != "Modification") continue;
        // The timeline shows the French label of the changed column, not its name "legal_name".
        EXPECT_EQ(history->item(r, 2)->text(), "Raison sociale");
        // Without this flag the test would pass on a timeline that has no modification row at all.
        found = true;
    }
    EXPECT_TRUE(found);
}

TEST_F(CompanyDialogTest, FetchStoresAnnouncementsOnceAndRefusesToCloseMeanwhile)
{
    auto records = fake::generate_bodacc_records("552100554", 3, 11);
    // Serves two of the three generated records first, so that the later fetch mixes two known
    // announcements with one new one.
    registry.set_bodacc_records({records[1], records[2]});
    auto dialog = make_dialog(saved);
    dialog->show();
    CompanyDialogTestAccess::fetch_bodacc(*dialog);
    ASSERT_TRUE(wait_until([&] { return !CompanyDialogTestAccess::fetching(*dialog); }));
    EXPECT_EQ(find_widget<QLabel>(*dialog, "bodaccStatus")->text(), "Actualisation terminee : 2 annonce(s) trouvee(s).");
    EXPECT_EQ(stored_events(), 2);

    // Three found, two of them already stored: each is listed once.
    registry.set_bodacc_records(records);
    // The following checks run straight after the click, with no wait between, so they see the
    // dialog while the fetch is still in progress.
    find_widget<QPushButton>(*dialog, "bodaccRefreshButton")->click();
    EXPECT_FALSE(find_widget<QPushButton>(*dialog, "bodaccRefreshButton")->isEnabled());
    EXPECT_EQ(find_widget<QLabel>(*dialog, "bodaccStatus")->text(), "Interrogation BODACC en cours...");
    // Calls the fetch directly because the disabled button would swallow a click; this exercises
    // the dialog's own guard. The request count of 2 below, one per completed fetch, confirms that
    // nothing more was sent.
    CompanyDialogTestAccess::fetch_bodacc(*dialog);  // a second fetch starts nothing
    ASSERT_TRUE(wait_until([&] { return !CompanyDialogTestAccess::fetching(*dialog); }));
    // The message counts what the registry returned, 3, and not what was new, 1.
    EXPECT_EQ(find_widget<QLabel>(*dialog, "bodaccStatus")->text(), "Actualisation terminee : 3 annonce(s) trouvee(s).");
    EXPECT_EQ(find_widget<QTableWidget>(*dialog, "bodaccTable")->rowCount(), 3);
    EXPECT_EQ(stored_events(), 3);
    EXPECT_EQ(registry.request_count(Endpoint::Bodacc), 2u);
    // The first row is selected once a fetch ends, so the open button has a target without the
    // user choosing a row.
    EXPECT_EQ(find_widget<QTableWidget>(*dialog, "bodaccTable")->currentRow(), 0);

    // Close is refused while a fetch runs, then accepted.
    registry.script(Endpoint::Bodacc, 2, slow_bodacc(records, 1500));
    CompanyDialogTestAccess::fetch_bodacc(*dialog);
    // QWidget::close() returns false when the close event is ignored, and the dialog then stays
    // visible.
    EXPECT_FALSE(dialog->close());
    EXPECT_EQ(seams.dialogs->last("information")->text, "Attendez la fin de l'actualisation BODACC.");
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_TRUE(wait_until([&] { return !CompanyDialogTestAccess::fetching(*dialog); }));
    EXPECT_TRUE(dialog->close());
}

TEST_F(CompanyDialogTest, OpenAnnouncementUsesItsAddress)
{
    registry.set_bodacc_records(fake::generate_bodacc_records("552100554", 1, 3));
    auto dialog = make_dialog(saved);
    // With no announcement listed there is nothing selected, and the click must open nothing.
    click(*dialog, "bodaccOpenButton");
    EXPECT_TRUE(seams.opener->opened.empty());
    CompanyDialogTestAccess::fetch_bodacc(*dialog);
    ASSERT_TRUE(wait_until([&] { return !CompanyDialogTestAccess::fetching(*dialog); }));
    // No row is selected by the test: the button relies on the selection made when the fetch
    // ended.
    click(*dialog, "bodaccOpenButton");
    ASSERT_EQ(seams.opener->opened.size(), 1u);
    EXPECT_EQ(seams.opener->opened[0].toString().toStdString(), CompanyDialogTestAccess::bodacc_rows(*dialog)[0].text("source_url"));
}

TEST_F(CompanyDialogTest, FailedFetchShowsTheClientMessageAndStoresNothing)
{
    Row bad = saved;
    // A SIREN has nine digits, so "123" is refused before anything is sent, as the zero request
    // count at the end shows.
    bad.set("siren", "123");
    auto dialog = make_dialog(bad);
    CompanyDialogTestAccess::fetch_bodacc(*dialog);
    ASSERT_TRUE(wait_until([&] { return !CompanyDialogTestAccess::fetching(*dialog); }));
    auto box = seams.dialogs->last("critical");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title, "BODACC indisponible");
    EXPECT_FALSE(box->text.isEmpty());
    // The "en cours" text has to go after a failure, and the button below must be enabled again so
    // that the user can retry.
    EXPECT_TRUE(find_widget<QLabel>(*dialog, "bodaccStatus")->text().isEmpty());
    EXPECT_TRUE(find_widget<QPushButton>(*dialog, "bodaccRefreshButton")->isEnabled());
    EXPECT_EQ(stored_events(), 0);
    EXPECT_EQ(registry.request_count(Endpoint::Bodacc), 0u);
}

TEST_F(CompanyDialogTest, DialogDismissedDuringAFetchStoresItsResultThenGoes)
{
    // The 800 ms pause makes sure the dialog is dismissed before the answer arrives.
    registry.script(Endpoint::Bodacc, 0, slow_bodacc(fake::generate_bodacc_records("552100554", 2, 5), 800));
    QWidget parent;
    // Stands in for the modal loop: it starts the fetch, then returns at once as if the user had
    // dismissed the dialog. The cast holds because open_modal below opens a CompanyDialog.
    seams.modal = [](QDialog& d) {
        CompanyDialogTestAccess::fetch_bodacc(static_cast<CompanyDialog&>(d));
        return int(QDialog::Rejected);  // as the Escape key would
    };
    CompanyDialog::open_modal(saved, ProspectRepository(conn), &parent);
    // The dialog outlives open_modal while its fetch runs, and stays a child of the parent. It
    // disappears only afterwards, and by then both events must be stored.
    EXPECT_EQ(parent.findChildren<CompanyDialog*>().size(), 1);
    ASSERT_TRUE(wait_until([&] { return parent.findChildren<CompanyDialog*>().isEmpty(); }));
    EXPECT_EQ(stored_events(), 2);
}

}  // namespace

namespace {

TEST_F(CompanyDialogTest, ADismissedFetchEndsWithoutTheEventLoopSoTheProgramCanExit)
{
    registry.script(Endpoint::Bodacc, 0, slow_bodacc(fake::generate_bodacc_records("552100554", 2, 5), 300));
    // Held by pointer so that the test chooses when the parent, and the dialog it owns, are
    // destroyed.
    auto parent = std::make_unique<QWidget>();
    seams.modal = [](QDialog& d) {
        CompanyDialogTestAccess::fetch_bodacc(static_cast<CompanyDialog&>(d));
        return int(QDialog::Rejected);
    };
    CompanyDialog::open_modal(saved, ProspectRepository(conn), parent.get());
    auto dialogs = parent->findChildren<CompanyDialog*>();
    ASSERT_EQ(dialogs.size(), 1);
    // The fetch's thread, a child of the dialog's BODACC tab.
    auto* thread = dialogs[0]->findChild<QThread*>();
    ASSERT_TRUE(thread);
    // The window closed: no event loop runs any more, yet the fetch's thread ends on its own,
    // and the dialog's destructor (with its parent's) returns.
    EXPECT_TRUE(thread->wait(20000));
    // Deleting the parent deletes the dialog and the thread object below it. Qt aborts the program
    // when a QThread is destroyed while running, which is why the wait comes first.
    parent.reset();
    EXPECT_EQ(stored_events(), 0);  // nobody was left to store it
}

TEST_F(CompanyDialogTest, AnExportThatCannotReplaceItsFileSaysSoInFrench)
{
    // A folder has the workbook's name.
    const auto workbook = settings::EXPORT_DIR() / "entreprise_55210055400013.xlsx";
    // The export tests share this file name. A workbook left there would prevent the folder of the
    // same name from being created.
    std::filesystem::remove(workbook);  // an earlier export of the same company
    std::filesystem::create_directories(workbook);
    auto dialog = make_dialog(saved);
    click(*dialog, "exportButton");
    ASSERT_TRUE(seams.dialogs->last("critical"));
    const QString text = seams.dialogs->last("critical")->text;
    EXPECT_TRUE(text.contains("le fichier " + QString::fromStdString(workbook.string()) + " ne peut pas etre remplace"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("un dossier porte ce nom")) << text.toStdString();
    EXPECT_EQ(seams.dialogs->count("information"), 0u);
    // Frees the name again, as another test exports the same company to this path.
    std::filesystem::remove_all(workbook);
}

TEST_F(CompanyDialogTest, AStoredSiretThatClimbsOutOfAFolderStillExportsInsideTheExportFolder)
{
    // Stored before the registry's identifiers were checked.
    Row climbing = saved;
    // The separators become underscores and the dots stay, so "../../x/TRAVERSAL" gives
    // "entreprise_.._.._x_TRAVERSAL.xlsx", one plain file name inside the export folder.
    climbing.set("siret", Value(std::string("../../x/TRAVERSAL")));
    // The folder that the two leading ".." would reach from the export folder; it must not come
    // into existence.
    const auto outside = settings::EXPORT_DIR().parent_path().parent_path() / "x";
    auto dialog = make_dialog(climbing);
    click(*dialog, "exportButton");
    const auto expected = settings::EXPORT_DIR() / "entreprise_.._.._x_TRAVERSAL.xlsx";
    EXPECT_TRUE(std::filesystem::exists(expected));
    EXPECT_EQ(seams.dialogs->last("information")->text, "Export cree : " + QString::fromStdString(expected.string()));
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_FALSE(std::filesystem::exists(outside / "TRAVERSAL.xlsx"));
}

TEST_F(CompanyDialogTest, OnlyWebAddressesOfAnnouncementsAreOpened)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://www.bodacc.fr/pages/annonces-commerciales-detail/?q.id=id:A202400011234", true},
        {"HTTP://www.bodacc.fr/annonce/A1", true},
        {"file://serveur/partage/piege.exe", false},   // a shared folder on Windows
        {"file:///C:/Windows/System32/calc.exe", false},
        {"javascript:alert(1)", false},
        {"ms-settings:privacy", false},
        {"https:///sans-hote", false},
        {"\\\\serveur\\partage\\piege.exe", false},
        {"www.bodacc.fr/annonce/A1", false},
    };
    Rows events;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Distinct source ids keep the nine events from being merged as duplicates. The days run
        // from 10 to 18, so they are valid two-digit dates.
        events.push_back(Row{{"source_id", Value("E" + std::to_string(i))},
                             {"publication_date", Value("2024-01-" + std::to_string(10 + i))},
                             {"event_type", Value("Vente")},
                             {"title", Value("Vente")},
                             {"description", Value("")},
                             {"source_url", Value(cases[i].first)},
                             {"raw_source", Value(Json::object())}});
    }
    // Must come before the dialog is built, because the test starts no fetch and the table is
    // filled from what is already stored.
    BodaccRepository(conn).upsert_events(saved.integer("id"), events);
    auto dialog = make_dialog(saved);
    auto* table = find_widget<QTableWidget>(*dialog, "bodaccTable");
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rowCount(), static_cast<int>(cases.size()));
    std::size_t opened = 0;
    for (int r = 0; r < table->rowCount(); ++r) {
        // The table may list events in another order than the cases, so the first column's user
        // data gives the index into the dialog's own rows.
        const auto index = static_cast<std::size_t>(table->item(r, 0)->data(Qt::UserRole).toInt());
        const std::string url = CompanyDialogTestAccess::bodacc_rows(*dialog)[index].text("source_url");
        // The expected result is found again by address, which requires the addresses in the list
        // to be unique.
        const auto found = std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.first == url; });
        ASSERT_NE(found, cases.end()) << url;
        const bool web = found->second;
        // Taken before the click, so that the checks below measure what this one row added.
        const std::size_t warnings = seams.dialogs->count("warning");
        table->selectRow(r);
        click(*dialog, "bodaccOpenButton");
        if (web) {
            // The expected total grows only for web addresses, so a refused row is checked against
            // an unchanged count.
            ASSERT_EQ(seams.opener->opened.size(), ++opened) << url;
            EXPECT_EQ(seams.opener->opened.back(), QUrl(QString::fromStdString(url))) << url;
            EXPECT_EQ(seams.dialogs->count("warning"), warnings) << url;
        } else {
            EXPECT_EQ(seams.opener->opened.size(), opened) << url;
            ASSERT_EQ(seams.dialogs->count("warning"), warnings + 1) << url;
            EXPECT_EQ(seams.dialogs->last("warning")->title, "BODACC");
            EXPECT_TRUE(seams.dialogs->last("warning")->text.startsWith(
                "Lien de l'annonce refuse : seules les adresses web (https:// ou http://) sont ouvertes."))
                << seams.dialogs->last("warning")->text.toStdString();
        }
    }
    // Confirms that the loop really met both accepted addresses.
    EXPECT_EQ(opened, 2u);
}

}  // namespace
