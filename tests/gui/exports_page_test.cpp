// The exports page driven by its buttons: the workbooks read back with openpyxl, the report's
// workbook and PDF read back, the export folder fixed at build time, and a folder that cannot be
// written.
#include <filesystem>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <gtest/gtest.h>

#include "config/settings.h"
#include "database/repositories/company_repository.h"
#include "database/repositories/prospect_repository.h"
#include "database/repositories/settings_repository.h"
#include "gui/exports/exports_page.h"
#include "support/file_readers.h"
#include "support/find_widget.h"
#include "support/gui_fixture.h"
#include "support/test_environment.h"
#include "utils/clock.h"
#include "utils/helpers.h"

namespace fs = std::filesystem;
using namespace orsanel;
using namespace orsanel::test;
using nlohmann::json;

namespace orsanel {

// The folder the page writes to, fixed when it was built.
class ExportsPageTestAccess {
public:
    // Returns a reference to the page's own member, so it must be used while that page is still
    // alive.
    static const std::filesystem::path& export_dir(const ExportsPage& page) { return page.export_dir_; }
};

}  // namespace orsanel

namespace {

// The export folder is a setting that the page reads when it is built. A test that needs another
// folder therefore changes the setting before calling `make_page()`.
class ExportsPageTest : public GuiTest {
protected:
    void SetUp() override
    {
        // The report's file names contain this day and time, and its periods are counted back from
        // it.
        set_clock([] { return QDateTime(QDate(2024, 5, 31), QTime(8, 0)); });
        // The name holds a space on purpose of the path checks below, and the folder is not
        // created here: the page has to do it when it first writes.
        export_dir = dir / "exports voulus";
        SettingsRepository(conn).set("export_dir", path_utf8(export_dir));
    }

    std::unique_ptr<ExportsPage> make_page()
    {
        return std::make_unique<ExportsPage>(CompanyRepository(conn), ProspectRepository(conn));
    }

    // Saves companies as a search would, and returns their ids in the given order.
    std::vector<std::int64_t> save_companies(const std::vector<Row>& records)
    {
        // The order of the ids relies on the repository returning the saved rows in the order it
        // was given them.
        Rows saved = CompanyRepository(conn).upsert_companies(records);
        std::vector<std::int64_t> ids;
        for (const auto& row : saved) ids.push_back(row.integer("id"));
        return ids;
    }

    // Reads one column below the header, which is why it starts at row 1. A sheet without any row
    // gives an empty list.
    static std::vector<std::string> column(const json& sheet, size_t index)
    {
        std::vector<std::string> values;
        for (size_t r = 1; r < sheet["rows"].size(); ++r) {
            const json& cell = sheet["rows"][r][index];
            // `dump()` gives the JSON form, so a text keeps its quotes: Recente is read as
            // "\"Recente\"". An empty cell becomes an empty string.
            values.push_back(cell["value"].is_null() ? std::string() : cell["value"].dump());
        }
        return values;
    }

    fs::path export_dir;
};

TEST_F(ExportsPageTest, EachModeWritesItsWorkbookAndSaysSo)
{
    // Given neither in date order nor in reverse, so the sheet's order (May, March, January) can
    // only come from sorting by creation date, newest first.
    const auto ids = save_companies({company_record("11111111100011", "Ancienne", "Brest", "2024-01-10"),
                                     company_record("22222222200022", "Recente", "Lyon", "2024-05-20"),
                                     company_record("33333333300033", "Moyenne", "Nantes", "2024-03-02")});
    ProspectRepository prospects(conn);
    prospects.add(ids[2]);
    // Has no condition because there is a single prospect. The status differs from the company's
    // own state, so the check of column 12 can tell which of the two was written.
    conn->execute("UPDATE prospects SET status = 'client'");

    auto page = make_page();
    EXPECT_EQ(find_widget<QComboBox>(*page, "exportMode")->currentText(), "Tous les resultats");
    EXPECT_TRUE(find_widget<QLabel>(*page, "exportStatus")->text().isEmpty());

    struct Case {
        // Position in the mode list; 0 is the choice the page starts with.
        int mode_index;
        const char* file;
        std::vector<std::string> names;  // legal names, in sheet order
    };
    const std::vector<Case> cases{
        {0, "orsanel_all.xlsx", {"\"Recente\"", "\"Moyenne\"", "\"Ancienne\""}},
        {1, "orsanel_prospects.xlsx", {"\"Moyenne\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        find_widget<QComboBox>(*page, "exportMode")->setCurrentIndex(c.mode_index);
        find_widget<QPushButton>(*page, "exportExcelButton")->click();

        const fs::path written = export_dir / c.file;
        ASSERT_TRUE(fs::exists(written));
        EXPECT_EQ(find_widget<QLabel>(*page, "exportStatus")->text(), QString("Dernier export : ") + c.file);
        // Each round shows its own box, and the comparison with this round's path makes sure the
        // last one is not left from the round before.
        auto box = seams.dialogs->last("information");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->title, "Export");
        EXPECT_EQ(box->text, QString::fromStdString("Fichier cree : " + path_utf8(written)));

        json book = read_workbook(written);
        ASSERT_EQ(book.size(), 1u);
        EXPECT_EQ(book[0]["name"], "Entreprises");
        EXPECT_EQ(book[0]["rows"][0][0]["value"], "Raison sociale");
        // A column added to or removed from the workbook changes this count, and may also move the
        // status column read at index 12 below.
        EXPECT_EQ(book[0]["rows"][0].size(), 15u);
        EXPECT_EQ(column(book[0], 0), c.names);
        // The status column is the company's administrative state, never the prospect's.
        for (const auto& state : column(book[0], 12)) EXPECT_EQ(state, "\"A\"");
    }
    EXPECT_EQ(seams.dialogs->count("critical"), 0u);
}

TEST_F(ExportsPageTest, ExportingAgainReplacesTheFileAndAnEmptyStoreGivesAnEmptySheet)
{
    auto page = make_page();
    find_widget<QPushButton>(*page, "exportExcelButton")->click();
    const fs::path written = export_dir / "orsanel_all.xlsx";
    ASSERT_TRUE(fs::exists(written));
    // With no company the sheet has no row at all, not even the header. Once one is saved, the
    // second export has two rows: the header and the company.
    EXPECT_TRUE(read_workbook(written)[0]["rows"].empty());
    EXPECT_EQ(seams.dialogs->last("information")->text, QString::fromStdString("Fichier cree : " + path_utf8(written)));

    save_companies({company_record("44444444400044", "Nouvelle")});
    find_widget<QPushButton>(*page, "exportExcelButton")->click();
    json book = read_workbook(written);
    ASSERT_EQ(book[0]["rows"].size(), 2u);
    EXPECT_EQ(book[0]["rows"][1][0]["value"], "Nouvelle");
    // Only the finished workbook is in the folder: no temporary file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(export_dir), fs::directory_iterator()), 1);
}

// The query numbers the companies from 0 to 10000, number i being created i days after 2000-01-01.
// Number 0 is thus the oldest, and the limit of 10000 must drop that one and no other.
TEST_F(ExportsPageTest, AllCompaniesMeansTheTenThousandLatestCreations)
{
    // 10001 companies created one day apart; the oldest one is left out.
    conn->execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
        "INSERT INTO companies (siren, siret, legal_name, creation_date, first_seen_at, last_seen_at) "
        "SELECT printf('%09d', i), printf('%014d', i), 'Societe ' || i, date('2000-01-01', '+' || i || ' day'), "
        "'2024-05-01 10:00:00', '2024-05-01 10:00:00' FROM n");
    auto page = make_page();
    find_widget<QPushButton>(*page, "exportExcelButton")->click();
    json book = read_workbook(export_dir / "orsanel_all.xlsx");
    const auto names = column(book[0], 0);
    ASSERT_EQ(names.size(), 10000u);
    // Newest first: the sheet runs from number 10000 down to number 1, which is exactly 10000
    // rows.
    EXPECT_EQ(names.front(), "\"Societe 10000\"");
    EXPECT_EQ(names.back(), "\"Societe 1\"");
}

TEST_F(ExportsPageTest, ReportForTheChosenPeriodIsWrittenAndNamed)
{
    // Counted back from May 31, the first company is 11 days old and the second 120. The first is
    // inside the 30 and 90 day periods but outside the 7 day one, and the second is outside all
    // three.
    save_companies({company_record("55555555500055", "Creee en mai", "Brest", "2024-05-20"),
                    company_record("66666666600066", "Creee en fevrier", "Brest", "2024-02-01")});
    auto page = make_page();
    EXPECT_EQ(find_widget<QComboBox>(*page, "reportPeriod")->currentText(), "30 derniers jours");

    struct Case {
        // Position in the period list, which runs 7, 30, 90 days; the page starts on the middle
        // one.
        int period_index;
        int days;
        int new_companies;
    };
    for (const Case c : {Case{1, 30, 1}, Case{0, 7, 0}, Case{2, 90, 1}}) {
        SCOPED_TRACE(c.days);
        find_widget<QComboBox>(*page, "reportPeriod")->setCurrentIndex(c.period_index);
        find_widget<QPushButton>(*page, "generateReportButton")->click();
        // For the first case the name is rapport_veille_30j_2024-05-31_08-00. The clock does not
        // move between the rounds, so the number of days alone keeps the three reports from
        // replacing each other.
        const std::string base = "rapport_veille_" + std::to_string(c.days) + "j_2024-05-31_08-00";
        const fs::path workbook = export_dir / (base + ".xlsx");
        const fs::path pdf = export_dir / (base + ".pdf");
        ASSERT_TRUE(fs::exists(workbook));
        ASSERT_TRUE(fs::exists(pdf));
        // The label gives the bare file names, while the box below gives the full paths.
        EXPECT_EQ(find_widget<QLabel>(*page, "exportStatus")->text(), QString::fromStdString("Rapports crees : " + base + ".xlsx et " + base + ".pdf"));
        auto box = seams.dialogs->last("information");
        EXPECT_EQ(box->title, "Rapport");
        EXPECT_EQ(box->text,
                  QString::fromStdString("Rapports crees :\n" + path_utf8(workbook) + "\n" + path_utf8(pdf)));

        json book = read_workbook(workbook);
        ASSERT_EQ(book.size(), 6u);
        EXPECT_EQ(book[0]["name"], "Synthese");
        EXPECT_EQ(book[0]["rows"][2][0]["value"], "Entreprises creees sur " + std::to_string(c.days) + " jours");
        // The figure expected for 30, 7 and 90 days is 1, 0 and 1.
        EXPECT_EQ(book[0]["rows"][2][1]["value"], c.new_companies);
        const std::string text = pdf_text(pdf);
        EXPECT_NE(text.find("Periode : " + std::to_string(c.days) + " jours"), std::string::npos) << text;
        EXPECT_EQ(pdf_page_count(pdf), 1);
    }
}

TEST_F(ExportsPageTest, AFolderThatCannotBeWrittenIsToldAndChangesNothing)
{
    // A file stands where the export folder should be created.
    write_file(dir / "occupe", "pas un dossier");
    // Replaces the fixture's folder before the page is built. No folder can be created under a
    // path whose parent is an ordinary file.
    SettingsRepository(conn).set("export_dir", path_utf8(dir / "occupe" / "exports"));
    save_companies({company_record("77777777700077", "Societe")});
    auto page = make_page();
    // Set by hand so that a failed export which cleared or rewrote the status would be noticed.
    find_widget<QLabel>(*page, "exportStatus")->setText("Dernier export : precedent.xlsx");

    find_widget<QPushButton>(*page, "exportExcelButton")->click();
    auto box = seams.dialogs->last("critical");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title, "Export");
    // The message is checked by its beginning and its end, leaving out the folder's path in
    // between.
    EXPECT_TRUE(box->text.startsWith("Impossible d'exporter : le dossier ")) << box->text.toStdString();
    EXPECT_TRUE(box->text.contains("ne peut pas etre ecrit (un fichier occupe la place d'un dossier du chemin)."))
        << box->text.toStdString();

    // The report goes through the same unwritable folder but must answer with its own title and
    // opening words.
    find_widget<QPushButton>(*page, "generateReportButton")->click();
    box = seams.dialogs->last("critical");
    EXPECT_EQ(box->title, "Rapport");
    EXPECT_TRUE(box->text.startsWith("Impossible de generer le rapport : le dossier ")) << box->text.toStdString();

    EXPECT_EQ(find_widget<QLabel>(*page, "exportStatus")->text(), "Dernier export : precedent.xlsx");
    EXPECT_EQ(seams.dialogs->count("information"), 0u);
    // The file in the way must still be there: the page may not remove it to make room for its
    // folder.
    EXPECT_TRUE(fs::is_regular_file(dir / "occupe"));
}

TEST_F(ExportsPageTest, AWorkbookThatCannotBeReplacedIsNamedNotItsFolder)
{
    save_companies({company_record("77777777700077", "Societe")});
    // A folder has the workbook's name (as a workbook open in another program, it cannot be replaced).
    const fs::path workbook = export_dir / "orsanel_all.xlsx";
    // The inner folder keeps the obstacle from being empty, since an empty folder could be removed
    // without a trace. This call also creates the export folder itself, so the failure concerns
    // the workbook alone.
    fs::create_directories(workbook / "dedans");
    auto page = make_page();
    find_widget<QPushButton>(*page, "exportExcelButton")->click();
    auto box = seams.dialogs->last("critical");
    ASSERT_TRUE(box);
    // The whole text is compared because it has to name the file and give the reason; blaming the
    // folder would send the user to the wrong place.
    EXPECT_EQ(box->text, "Impossible d'exporter : le fichier " + QString::fromStdString(path_utf8(workbook)) +
                             " ne peut pas etre remplace : un dossier porte ce nom. Fermez-le (ou liberez ce nom), puis "
                             "recommencez.");
    EXPECT_TRUE(fs::is_directory(workbook / "dedans"));
    // Nothing left behind under a temporary name.
    int entries = 0;
    // The one entry expected is the folder bearing the workbook's name, so an unfinished file left
    // beside it would make two.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(export_dir)) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(ExportsPageTest, TheFolderIsTheOneOfTheStartAndOpensWithoutBeingCreated)
{
    auto page = make_page();
    // Changed after the page was built, so this page must go on using the earlier folder for both
    // opening and exporting.
    SettingsRepository(conn).set("export_dir", path_utf8(dir / "choisi plus tard"));

    find_widget<QPushButton>(*page, "openExportFolderButton")->click();
    ASSERT_EQ(seams.opener->opened.size(), 1u);
    EXPECT_EQ(seams.opener->opened[0], QUrl::fromLocalFile(QString::fromStdString(path_utf8(export_dir))));
    // Opening only passes the address on. The folder appears with the export below, the first
    // action that has something to write.
    EXPECT_FALSE(fs::exists(export_dir));

    find_widget<QPushButton>(*page, "exportExcelButton")->click();
    EXPECT_TRUE(fs::exists(export_dir / "orsanel_all.xlsx"));
    EXPECT_FALSE(fs::exists(dir / "choisi plus tard"));

    // An empty setting means the default folder.
    SettingsRepository(conn).set("export_dir", "");
    // Needs a new page, since the one above keeps the folder it was built with. The temporary page
    // lives until the comparison is done, which keeps the returned reference valid.
    EXPECT_EQ(ExportsPageTestAccess::export_dir(*make_page()), settings::EXPORT_DIR());
}

}  // namespace
