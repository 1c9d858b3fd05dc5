// The user's writes never make the window wait: while another connection holds the write lock
// (a worker's save, the daily task), adding a prospect, saving a detail and moving a card return
// at once, show that they are pending, then go through in order once the lock is free; a restore
// waits for them.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "gui/company/company_page.h"
#include "gui/common/main_window.h"
#include "gui/settings/settings_page.h"
#include "gui/common/store_writer.h"
#include "support/find_widget.h"
#include "support/prospects_fixture.h"
#include "support/settings_page_access.h"

using namespace orsanel;
using namespace orsanel::test;

namespace {

using StoreWriterTest = ProspectsTest;

TEST_F(StoreWriterTest, WritesWaitElsewhereWhileAnotherWriterHoldsTheStore)
{
    const qint64 alpha = add_prospect({.name = "Alpha", .score = 80});
    const Row other = CompanyRepository(conn).upsert_companies({company_record("99999999900099", "Nouvelle")})[0];
    MainWindow window(conn);
    window.set_page(3);
    select_in_table(*window.prospects_page, {"Alpha"});

    // A worker's long save holds the write lock.
    auto holder = Connection::open(conn->path(), Connection::OpenMode::ReadWrite);
    holder->execute("BEGIN IMMEDIATE");

    CompanyDialog dialog(other, window.prospects, &window);
    find_widget<QPushButton>(dialog, "addProspectButton")->click();
    EXPECT_EQ(find_widget<QLabel>(dialog, "companyWriteStatus")->text(), "Ajout aux prospects en attente...");
    find_widget<QLineEdit>(*window.prospects_page, "nextAction")->setText("Rappeler jeudi");
    find_widget<ProspectDetail>(*window.prospects_page, "detailsTabs")->save_current();
    find_widget<QTabWidget>(*window.prospects_page, "viewTabs")->setCurrentIndex(1);
    auto* nouveau = column(*window.prospects_page, "nouveau");
    nouveau->setCurrentRow(0);
    find_widget<ProspectBoard>(*window.prospects_page, "kanbanBoard")->move_selected(1, nouveau);

    EXPECT_EQ(window.writer->pending(), 3);
    EXPECT_EQ(window.write_status->text(), "Enregistrement en attente : 3 modification(s)...");
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM prospects").as_int(), 1);
    EXPECT_EQ(stored(alpha, "next_action").as_text(), "");
    // Nothing typed is lost meanwhile, and no restore can slip in under the waiting writes.
    EXPECT_EQ(find_widget<QLineEdit>(*window.prospects_page, "nextAction")->text(), "Rappeler jeudi");
    const auto backup = dir / "copie.db";
    conn->execute("VACUUM INTO ?", {backup.string()});
    SettingsPageTestAccess::restore_path(*window.settings_page, backup);
    ASSERT_TRUE(seams.dialogs->last("warning"));
    EXPECT_EQ(seams.dialogs->last("warning")->text, SettingsPage::WORK_RUNNING_MESSAGE);

    holder->execute("COMMIT");
    ASSERT_TRUE(wait_until([&] { return window.writer->pending() == 0; }));
    EXPECT_EQ(window.write_status->text(), "Modifications enregistrees.");
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM prospects").as_int(), 2);
    EXPECT_EQ(stored(alpha, "next_action").as_text(), "Rappeler jeudi");
    EXPECT_EQ(stored(alpha, "status").as_text(), "a contacter");
    EXPECT_EQ(find_widget<QLabel>(dialog, "companyWriteStatus")->text(), "");
    ASSERT_TRUE(seams.dialogs->last("information"));
    EXPECT_EQ(seams.dialogs->last("information")->text, "Entreprise ajoutee aux prospects.");
    EXPECT_EQ(seams.dialogs->count("critical"), 0u);
}

TEST_F(StoreWriterTest, AFailedWriteIsToldAndTheDetailStaysUnsaved)
{
    const qint64 alpha = add_prospect({.name = "Alpha"});
    MainWindow window(conn);
    window.set_page(3);
    select_in_table(*window.prospects_page, {"Alpha"});
    find_widget<QLineEdit>(*window.prospects_page, "nextAction")->setText("Rappeler");
    // Removed while the save waits.
    auto holder = Connection::open(conn->path(), Connection::OpenMode::ReadWrite);
    holder->execute("BEGIN IMMEDIATE");
    find_widget<ProspectDetail>(*window.prospects_page, "detailsTabs")->save_current();
    EXPECT_FALSE(find_widget<ProspectDetail>(*window.prospects_page, "detailsTabs")->dirty());
    holder->execute("DELETE FROM prospects WHERE id = ?", {alpha});
    holder->execute("COMMIT");
    ASSERT_TRUE(wait_until([&] { return window.writer->pending() == 0; }));
    ASSERT_TRUE(seams.dialogs->last("warning"));
    EXPECT_TRUE(seams.dialogs->last("warning")->text.startsWith("Ce prospect n'existe plus"));
    EXPECT_FALSE(table_names(*window.prospects_page).contains("Alpha"));
}

}  // namespace
