// The copy dialog driven as a user drives it: "Copier", the progress, "Annuler", the result said in
// the dialog. Both stores are local files here; the server side opens the same way.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "config/settings.h"
#include "database/database.h"
#include "gui/common/daily_backup.h"
#include "gui/settings/copy_store_dialog.h"
#include "services/backup_service.h"
#include "support/find_widget.h"
#include "support/store_contents.h"
#include "support/test_environment.h"
#include "utils/helpers.h"

namespace fs = std::filesystem;
using namespace orsanel;
using orsanel::test::dump_store;
using orsanel::test::find_widget;

namespace {

// Holds the worker inside the opening of the target until released, so that a click lands while
// the copy is under way.
class Gate {
public:
    // Called on the thread that opens the target. It first publishes `reached_`, then sleeps until
    // `open()` sets `open_`. The wait tests the flag itself, so a spurious wakeup does not let the
    // copy go on, and a gate that is already open lets the caller through at once.
    void wait()
    {
        std::unique_lock lock(mutex_);
        reached_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    // Polled from the test's thread while the worker sleeps in `wait()`. That is possible because
    // the condition variable gives up the mutex during its wait.
    bool reached()
    {
        std::lock_guard lock(mutex_);
        return reached_;
    }
    // The gate stays open after this: there is no way to close it again, so a test that needs
    // another pause needs another Gate.
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool reached_ = false;
    bool open_ = false;
};

// Each test starts from a filled local store and a target that has its tables but no copied data.
// The dumps taken in SetUp are the two reference states: `expected` after a finished copy, `empty`
// after a copy that must leave nothing.
class CopyStoreDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test::make_temp_dir("copydialog");
        auto local = Database(dir / "local.db").connect();
        test::fill_every_table(*local);
        // The reference is the scrubbed dump and not the raw one, so a copy that carried over the
        // values altered by the scrubbing would fail the comparison.
        expected = test::with_keys_scrubbed(dump_store(*local));
        auto target = Database(dir / "server.db").connect();
        // The dump is taken from a target that was just opened, so whatever the opening itself
        // puts in the store counts as part of the empty state.
        empty = dump_store(*target);
    }

    // The target as the dialog opens it, held at `gate` when given.
    StoreOpener target(Gate* gate = nullptr)
    {
        StoreOpener opener = local_store(dir / "server.db");
        if (gate) {
            // The capture copies the original `open` before the assignment replaces it. The new
            // function therefore calls the real opener and not itself.
            opener.open = [gate, open = opener.open] {
                // The pause comes before the real opening, so while the gate is shut the copy has
                // no connection to the target and cannot have written to it.
                gate->wait();
                return open();
            };
        }
        return opener;
    }

    test::StoreDump target_rows()
    {
        // A separate read-only connection sees what was really stored in the file, and the check
        // itself cannot change the target.
        auto conn = Connection::open(dir / "server.db", Connection::OpenMode::ReadOnly);
        return dump_store(*conn);
    }

    static void wait_idle(CopyStoreDialog& dialog)
    {
        // The macro runs the event loop between two checks, so that what the worker sends to the
        // dialog can be delivered. A plain sleep here would block those deliveries.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.running(), 60000);
    }

    fs::path dir;
    test::StoreDump expected;
    test::StoreDump empty;
};

}  // namespace

TEST_F(CopyStoreDialogTest, CopiesOnClickAndSaysTheResult)
{
    std::unique_ptr<CopyStoreDialog> dialog(CopyStoreDialog::local_to_server(dir / "local.db", target()));
    dialog->show();
    EXPECT_EQ(dialog->windowTitle(), "Copier ma base locale vers le serveur");
    auto* start = find_widget<QPushButton>(*dialog, "copyStartButton");
    auto* cancel = find_widget<QPushButton>(*dialog, "copyCancelButton");
    auto* close = find_widget<QPushButton>(*dialog, "copyCloseButton");
    auto* progress = find_widget<QProgressBar>(*dialog, "copyProgress");
    auto* status = find_widget<QLabel>(*dialog, "copyStatus");
    ASSERT_TRUE(start && cancel && close && progress && status);
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    // With either property set, Return pressed in the dialog could start the copy without a
    // deliberate click on the button.
    EXPECT_FALSE(start->isDefault() || start->autoDefault());
    EXPECT_EQ(target_rows(), empty) << "something was copied before the click";

    QTest::mouseClick(start, Qt::LeftButton);
    // Read right after the click, before the wait below: the buttons must change as soon as the
    // copy starts and not when its first progress arrives.
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_FALSE(close->isEnabled());
    wait_idle(*dialog);
    // The text is polled because it may be set a little after `running()` turns false. The first
    // 16 characters are exactly "Copie terminee :".
    QTRY_COMPARE(status->text().left(16), QStringLiteral("Copie terminee :"));
    // The total is the sum of the details: 1234 + 2 + 700 + 600 + 600 + 3 + 600 + 50 + 20 + 10 +
    // 524 = 4343. Changing what `fill_every_table` writes changes these numbers too.
    EXPECT_EQ(status->text(),
              "Copie terminee : 4343 lignes copiees : 1234 entreprises, 2 veilles, 700 resultats de veille, 600 "
              "prospects, 600 entrees du journal, 3 listes, 600 prospects dans des listes, 50 changements, 20 "
              "annonces BODACC, 10 alertes, 524 parametres.");
    EXPECT_EQ(progress->value(), progress->maximum());
    EXPECT_EQ(target_rows(), expected);
    // Done once: a second copy would only be refused.
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_TRUE(close->isEnabled());
}

// "Annuler" during the copy, and closing the dialog during the copy, stop it; the target keeps
// no row. A target that holds rows is refused and says what it holds.
TEST_F(CopyStoreDialogTest, CancelAndRefusalLeaveTheTargetUnchanged)
{
    // Both rounds use the same target file. The second one relies on the first having left it
    // empty, which is checked at the end of each round.
    for (const bool by_closing : {false, true}) {
        SCOPED_TRACE(by_closing ? "closing the dialog" : "Annuler");
        // Declared before the dialog so that it is destroyed after it: the opener keeps a bare
        // pointer to this gate.
        Gate gate;
        std::unique_ptr<CopyStoreDialog> dialog(CopyStoreDialog::local_to_server(dir / "local.db", target(&gate)));
        dialog->show();
        QTest::mouseClick(find_widget<QPushButton>(*dialog, "copyStartButton"), Qt::LeftButton);
        // Without this wait the click could land before the worker has started opening the target,
        // and the test would not cover a copy under way.
        QTRY_VERIFY_WITH_TIMEOUT(gate.reached(), 30000);
        if (by_closing) {
            dialog->close();
        } else {
            QTest::mouseClick(find_widget<QPushButton>(*dialog, "copyCancelButton"), Qt::LeftButton);
        }
        EXPECT_EQ(find_widget<QLabel>(*dialog, "copyStatus")->text(), "Annulation en cours...");
        EXPECT_TRUE(dialog->isVisible()) << "closed while its copy still ran";
        // The cancellation can only finish once the worker leaves the gate, so it is opened before
        // waiting for the end.
        gate.open();
        wait_idle(*dialog);
        QTRY_COMPARE(find_widget<QLabel>(*dialog, "copyStatus")->text(),
                     QStringLiteral("Copie annulee : la base cible n'a pas ete modifiee."));
        EXPECT_EQ(target_rows(), empty);
        // Another try is possible.
        EXPECT_TRUE(find_widget<QPushButton>(*dialog, "copyStartButton")->isEnabled());
    }

    {
        // One row is enough for a refusal, and the message below reports it as "1 liste". The
        // block closes this connection before the dialog opens the target.
        auto conn = Connection::open(dir / "server.db");
        conn->exec_script("INSERT INTO tags (name, created_at) VALUES ('Deja la', '2024-01-01 00:00:00');");
    }
    // Taken after the insert, because `empty` no longer describes the target.
    const auto before = target_rows();
    std::unique_ptr<CopyStoreDialog> dialog(CopyStoreDialog::local_to_server(dir / "local.db", target()));
    dialog->show();
    QTest::mouseClick(find_widget<QPushButton>(*dialog, "copyStartButton"), Qt::LeftButton);
    wait_idle(*dialog);
    QTRY_COMPARE(find_widget<QLabel>(*dialog, "copyStatus")->text(),
                 QStringLiteral("Copie impossible : La base cible n'est pas vide : 1 liste. Rien n'a ete copie : "
                                "choisissez une base vide."));
    EXPECT_EQ(target_rows(), before);
}

// What the settings page's button opens: the local file DB_PATH into the server, over the page,
// gone once closed.
TEST_F(CopyStoreDialogTest, TheButtonsDialogCopiesTheLocalFileAndGoesWhenClosed)
{
    {
        // This is another file than the fixture's `local.db`, filled by the same function, so
        // `expected` is valid for it too.
        auto local = Database(settings::DB_PATH()).connect();
        test::fill_every_table(*local);
    }
    QWidget page;
    page.show();
    // The dialog belongs to the page and goes away by itself when closed. The QPointer turns null
    // at that moment, where a unique_ptr would delete it a second time.
    QPointer<CopyStoreDialog> dialog = CopyStoreDialog::open_local_to_server(&page, target());
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->parentWidget(), &page);
    QTest::mouseClick(find_widget<QPushButton>(*dialog, "copyStartButton"), Qt::LeftButton);
    wait_idle(*dialog);
    EXPECT_EQ(target_rows(), expected);
    QTest::mouseClick(find_widget<QPushButton>(*dialog, "copyCloseButton"), Qt::LeftButton);
    // Polled because the deletion may wait for the event loop to run again after the click.
    QTRY_VERIFY(dialog.isNull());
}

// A backup restored into the empty target through the same dialog.
TEST_F(CopyStoreDialogTest, RestoresABackupIntoTheEmptyTarget)
{
    auto local = Connection::open(dir / "local.db");
    // The dialog below is given the backup's path and not `local.db`, so the rows that reach the
    // target come through the backup file.
    const fs::path backup = BackupService(dir / "local.db", dir / "backups").create_manual_backup(local);
    std::unique_ptr<CopyStoreDialog> dialog(CopyStoreDialog::backup_to_server(backup, target()));
    dialog->show();
    EXPECT_EQ(dialog->windowTitle(), "Restaurer une sauvegarde sur le serveur");
    QTest::mouseClick(find_widget<QPushButton>(*dialog, "copyStartButton"), Qt::LeftButton);
    wait_idle(*dialog);
    QTRY_COMPARE(find_widget<QLabel>(*dialog, "copyStatus")->text().left(16), QStringLiteral("Copie terminee :"));
    EXPECT_EQ(target_rows(), expected);
}

// The daily backup reads the store it is given (in team mode, the server), not its file.
TEST_F(CopyStoreDialogTest, DailyBackupReadsTheStoreItIsGiven)
{
    // This store is created without the test data. A backup that read it instead of the given
    // source would not match `expected`.
    const fs::path other = dir / "other.db";
    { Database{other}; }
    DailyBackup daily(other);
    daily.set_source([this] { return Connection::open(dir / "local.db", Connection::OpenMode::ReadWrite); });
    QString made;
    QObject::connect(&daily, &DailyBackup::succeeded, [&](const QString& path) { made = path; });
    daily.start();
    // Stops on either outcome, so a failed backup is reported at once by the next line instead of
    // using up the whole 60 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!made.isEmpty() || daily.failure(), 60000);
    ASSERT_FALSE(daily.failure()) << daily.failure()->toStdString();
    auto copy = Connection::open(path_from_utf8(made.toStdString()), Connection::OpenMode::ReadOnly);
    // The comparison uses the scrubbed dump here as well, so the backup is held to the same
    // content as a copy to the server.
    EXPECT_EQ(dump_store(*copy), expected);
}
