// The settings tab "Base partagee" driven by its widgets: the choice written to store.json and
// the password to the credential store, the TLS modes a remote host leaves, a damaged file, the
// certificate chooser, and "Tester la connexion" against a real server while the window stays
// responsive.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include "config/settings.h"
#include "config/store_config.h"
#include "database/repositories/settings_repository.h"
#include "gui/settings/settings_page.h"
#include "support/find_widget.h"
#include "support/gui_fixture.h"
#ifndef _WIN32
#include "support/pg_test_server.h"
#endif
#include "support/memory_credential_backend.h"
#include "support/scoped_credential_backend.h"
#include "support/scoped_env.h"
#include "support/test_environment.h"
#include "utils/credential_store.h"
#include "utils/helpers.h"

namespace fs = std::filesystem;

namespace orsanel {
namespace {

using test::find_widget;

// The settings page is driven through its widgets, found by object name, and the results are read
// from store.json, an in-memory credential store and the recorded dialogs. A test first prepares
// the file or the fakes, then builds a page with make_page, since the page shows the stored choice
// when it is created; it then fills fields and clicks. The fixture removes store.json before and
// after each test, so a page starts on the local database unless the test writes a file. The
// password variables of the environment are neutralised, so that a connection test uses what was
// typed in the page.
class StoreTabTest : public test::GuiTest {
protected:
    StoreTabTest()
    {
        // Tests write store.json directly as well as through the page, so its directory has to
        // exist beforehand.
        fs::create_directories(store_config_path().parent_path());
        fs::remove(store_config_path());
    }
    ~StoreTabTest() override { fs::remove(store_config_path()); }

    // Calling this again after a save gives a page built from the stored state, which is how a
    // test checks that a choice survives.
    std::unique_ptr<SettingsPage> make_page() { return std::make_unique<SettingsPage>(SettingsRepository(conn)); }

    // Widgets are looked up by object name, so renaming one in the page means updating the tests
    // that use it.
    template <typename T>
    T* w(SettingsPage& page, const char* name)
    {
        return find_widget<T>(page, name);
    }

    // Selects the server first, as a user must, because the server fields are disabled while the
    // local database is chosen. The TLS mode is left alone: the host decides which modes remain,
    // so a test that wants a particular mode sets it after this call.
    void fill_server(SettingsPage& page, const std::string& host, int port, const std::string& user,
                     const std::string& password, const std::string& database = "orsanel")
    {
        w<QRadioButton>(page, "storeServerRadio")->setChecked(true);
        w<QLineEdit>(page, "storeHost")->setText(QString::fromStdString(host));
        w<QLineEdit>(page, "storePort")->setText(QString::number(port));
        w<QLineEdit>(page, "storeDatabase")->setText(QString::fromStdString(database));
        w<QLineEdit>(page, "storeUser")->setText(QString::fromStdString(user));
        w<QLineEdit>(page, "storePassword")->setText(QString::fromStdString(password));
        // Without a system bundle the certificate field would stay empty. The file written here
        // has only a PEM header, so it can stand as a path to save but not verify a real
        // connection.
        if (!system_root_certificates()) {
            // Windows keeps no bundle of root certificates as a file: the user names one.
            const fs::path root = test::make_temp_dir("root") / "root.crt";
            test::write_file(root, "-----BEGIN CERTIFICATE-----\n");
            w<QLineEdit>(page, "storeRootCert")->setText(QString::fromStdString(path_utf8(root)));
        }
    }

    QStringList enabled_modes(SettingsPage& page)
    {
        auto* combo = w<QComboBox>(page, "storeTlsMode");
        // A combo box has no enabled state per entry; that flag sits on the items of its standard
        // model. The data of each entry is read rather than its label, so the result holds mode
        // names such as verify-full.
        auto* model = qobject_cast<QStandardItemModel*>(combo->model());
        QStringList modes;
        for (int i = 0; i < combo->count(); ++i) {
            if (model->item(i)->isEnabled()) modes << combo->itemData(i).toString();
        }
        return modes;
    }

    // Shared with the backend below, so a test can inspect what was stored or make writes fail. It
    // must be declared first, because the backend is initialised from it.
    std::shared_ptr<test::MemoryCredentialBackend> memory = std::make_shared<test::MemoryCredentialBackend>();
    test::ScopedCredentialBackend backend{memory};
    test::ScopedEnv no_url{settings::DATABASE_URL_ENV, std::nullopt};
    // libpq takes a password from this variable when none is given, which could hide a wrong or
    // missing one in the page.
    test::ScopedEnv no_env_password{"PGPASSWORD", std::nullopt};
    // Points libpq away from the password file of the user running the tests, for the same reason.
    test::ScopedEnv no_password_file{"PGPASSFILE", path_utf8(test::process_temp_dir() / "no-pgpass")};
};

TEST_F(StoreTabTest, LocalByDefaultWithTheServerFieldsIdle)
{
    auto page = make_page();
    auto* tabs = w<QTabWidget>(*page, "settingsTabs");
    // The tab is found through its widget, so the check does not depend on its position among the
    // others.
    EXPECT_EQ(tabs->tabText(tabs->indexOf(w<QWidget>(*page, "storeTab"))), "Base partagee");
    EXPECT_TRUE(w<QRadioButton>(*page, "storeLocalRadio")->isChecked());
    EXPECT_EQ(w<QRadioButton>(*page, "storeLocalRadio")->text(), "Base locale (ce poste)");
    EXPECT_EQ(w<QRadioButton>(*page, "storeServerRadio")->text(), "Serveur PostgreSQL");
    EXPECT_FALSE(w<QWidget>(*page, "storeServerFields")->isEnabled());
    EXPECT_FALSE(w<QPushButton>(*page, "testConnectionButton")->isEnabled());
    EXPECT_EQ(w<QLabel>(*page, "storeNextStartNote")->text(), "La nouvelle base sera utilisee au prochain demarrage d'Orsanel.");
    EXPECT_EQ(w<QLineEdit>(*page, "storePassword")->echoMode(), QLineEdit::Password);
    auto* copy = w<QPushButton>(*page, "copyToServerButton");
    EXPECT_EQ(copy->text(), "Copier ma base locale vers le serveur");
    EXPECT_FALSE(copy->isEnabled());
    // The copy button stays disabled, with a tooltip saying why, until a handler is installed.
    EXPECT_EQ(copy->toolTip(), StoreTab::COPY_NOT_READY_TIP);

    int copies = 0;
    // Installing the handler is enough to enable the button; the single click must then call it
    // once.
    page->set_copy_to_server_handler([&copies] { ++copies; });
    ASSERT_TRUE(copy->isEnabled());
    copy->click();
    EXPECT_EQ(copies, 1);

    w<QRadioButton>(*page, "storeServerRadio")->setChecked(true);
    EXPECT_TRUE(w<QWidget>(*page, "storeServerFields")->isEnabled());
    EXPECT_TRUE(w<QPushButton>(*page, "testConnectionButton")->isEnabled());
}

TEST_F(StoreTabTest, ARemoteHostLeavesOnlyVerifyFull)
{
    auto page = make_page();
    // A loopback host leaves all six modes available, the starting point for the change of host
    // below.
    fill_server(*page, "127.0.0.1", 5432, "alice", "");
    auto* combo = w<QComboBox>(*page, "storeTlsMode");
    EXPECT_EQ(enabled_modes(*page),
              (QStringList{"verify-full", "verify-ca", "require", "prefer", "allow", "disable"}));
    // Picks a mode that a remote host does not allow, so that the next step has a selection to
    // correct.
    combo->setCurrentIndex(combo->findData(QStringLiteral("disable")));

    // Changing the text is enough: the modes follow the host as it is edited, without saving.
    w<QLineEdit>(*page, "storeHost")->setText(QStringLiteral("db.example.com"));
    EXPECT_EQ(enabled_modes(*page), QStringList{"verify-full"});
    // The selection has to move as well, otherwise the combo box would keep a mode that is now
    // disabled and a save could use it.
    EXPECT_EQ(combo->currentData().toString(), "verify-full");

    // The IPv6 loopback address counts as local too, so the list goes back from one mode to six.
    w<QLineEdit>(*page, "storeHost")->setText(QStringLiteral("::1"));
    EXPECT_EQ(enabled_modes(*page).size(), 6);
}

TEST_F(StoreTabTest, SaveWritesTheChoiceAndKeepsThePasswordInTheCredentialStore)
{
    auto page = make_page();
    // The quote and the space in the password check that it is stored unchanged, with no quoting
    // added and nothing cut off.
    fill_server(*page, "db.example.com", 6432, "alice", "pa' ss");
    w<QPushButton>(*page, "saveStoreButton")->click();

    const StoreConfig saved = read_store_config();
    EXPECT_EQ(saved.kind, StoreConfig::Kind::Server);
    EXPECT_EQ(saved.host, "db.example.com");
    EXPECT_EQ(saved.port, 6432);
    EXPECT_EQ(saved.database, "orsanel");
    EXPECT_EQ(saved.user, "alice");
    // The test never picks a mode; a remote host leaves only this one.
    EXPECT_EQ(saved.sslmode, "verify-full");
    // The password must not appear anywhere in the file; it belongs in the credential store,
    // checked on the next line.
    EXPECT_EQ(test::read_file(store_config_path()).find("pa' ss"), std::string::npos);
    EXPECT_EQ(memory->stored(SERVICE_NAME, DATABASE_PASSWORD_ACCOUNT), std::optional<std::string>("pa' ss"));
    const QString expected = "Choix de la base enregistre. La nouvelle base sera utilisee au prochain demarrage d'Orsanel.";
    EXPECT_EQ(seams.dialogs->last("information")->text, expected);
    EXPECT_EQ(w<QLabel>(*page, "settingsStatus")->text(), expected);

    // A new page shows what was saved, the password masked.
    auto again = make_page();
    EXPECT_TRUE(w<QRadioButton>(*again, "storeServerRadio")->isChecked());
    EXPECT_EQ(w<QLineEdit>(*again, "storeHost")->text(), "db.example.com");
    EXPECT_EQ(w<QLineEdit>(*again, "storePort")->text(), "6432");
    // text() returns the real content whatever the echo mode, so this shows that the password was
    // read back from the credential store.
    EXPECT_EQ(w<QLineEdit>(*again, "storePassword")->text(), "pa' ss");

    // Back to the local file: the server's fields stay for next time, the password too.
    w<QRadioButton>(*again, "storeLocalRadio")->setChecked(true);
    w<QPushButton>(*again, "saveStoreButton")->click();
    EXPECT_EQ(read_store_config().kind, StoreConfig::Kind::Local);
    // Only the kind changes: the host is kept, so returning to the server later needs no retyping.
    EXPECT_EQ(read_store_config().host, "db.example.com");
}

TEST_F(StoreTabTest, RefusedChoicesAreNotWritten)
{
    auto page = make_page();
    // The last argument empties the database name. Each step below repairs the previous field and
    // breaks another, so one refusal is tested at a time.
    fill_server(*page, "db.example.com", 5432, "alice", "secret", "");
    w<QPushButton>(*page, "saveStoreButton")->click();
    EXPECT_EQ(seams.dialogs->last("warning")->text, "Indiquez le nom de la base.\n\nLe choix n'a pas ete enregistre.");
    EXPECT_FALSE(fs::exists(store_config_path()));
    // A refused choice must not leave its password behind in the credential store.
    EXPECT_EQ(memory->stored(SERVICE_NAME, DATABASE_PASSWORD_ACCOUNT), std::nullopt);

    w<QLineEdit>(*page, "storeDatabase")->setText(QStringLiteral("orsanel"));
    // Text that is not a number gets the same message as a port out of range.
    w<QLineEdit>(*page, "storePort")->setText(QStringLiteral("54x"));
    w<QPushButton>(*page, "saveStoreButton")->click();
    EXPECT_EQ(seams.dialogs->last("warning")->text, "Le port doit etre compris entre 1 et 65535.");
    EXPECT_FALSE(fs::exists(store_config_path()));

    w<QLineEdit>(*page, "storePort")->setText(QStringLiteral("5432"));
    // The database and the port are valid by now, so the missing certificate is the only reason
    // left to refuse.
    w<QLineEdit>(*page, "storeRootCert")->setText(QStringLiteral("/nonexistent/root.crt"));
    w<QPushButton>(*page, "saveStoreButton")->click();
    EXPECT_EQ(seams.dialogs->last("warning")->text,
              "Certificat racine introuvable : \"/nonexistent/root.crt\".\n\nLe choix n'a pas ete enregistre.");
    EXPECT_FALSE(fs::exists(store_config_path()));
}

TEST_F(StoreTabTest, CredentialStoreUnavailableSavesTheChoiceAndSaysSo)
{
    // Set before the save, so the choice can be written but its password cannot.
    memory->fail_writes = true;
    auto page = make_page();
    fill_server(*page, "db.example.com", 5432, "alice", "secret");
    w<QPushButton>(*page, "saveStoreButton")->click();
    // The two parts are independent: the failure to store the password does not undo the choice
    // already made.
    EXPECT_EQ(read_store_config().host, "db.example.com");
    const auto warning = seams.dialogs->last("warning");
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->text.startsWith("Choix de la base enregistre sans le mot de passe : Impossible d'enregistrer "
                                         "le mot de passe du serveur : service indisponible."))
        << warning->text.toStdString();
    // The warning explains the failure without showing the password that could not be stored.
    EXPECT_FALSE(warning->text.contains("secret"));
}

TEST_F(StoreTabTest, DamagedFileIsShownAndReplacedBySaving)
{
    // This is well-formed JSON, yet it is refused because it contains a password. It has to be
    // written before the page is built.
    test::write_file(store_config_path(), "{\"kind\": \"server\", \"password\": \"hunter2\"}");
    auto page = make_page();
    auto* error = w<QLabel>(*page, "storeFileError");
    // The page is never shown in this test, so isVisible() would be false in any case; isHidden()
    // tells whether the label itself was hidden.
    EXPECT_FALSE(error->isHidden());
    EXPECT_TRUE(error->text().contains("il contient un mot de passe")) << error->text().toStdString();
    EXPECT_FALSE(error->text().contains("hunter2"));
    // The file says server, but a refused file is not followed: the page falls back to the local
    // choice.
    EXPECT_TRUE(w<QRadioButton>(*page, "storeLocalRadio")->isChecked());
    w<QPushButton>(*page, "saveStoreButton")->click();
    // Saving replaces the damaged file with a valid one, so the error no longer applies and the
    // label goes away.
    EXPECT_TRUE(error->isHidden());
    EXPECT_EQ(read_store_config().kind, StoreConfig::Kind::Local);
}

TEST_F(StoreTabTest, RootCertificateChosenThroughTheSeam)
{
    auto page = make_page();
    w<QRadioButton>(*page, "storeServerRadio")->setChecked(true);
    // The queued input is the path the fake chooser returns when the button is clicked.
    seams.dialogs->inputs.push_back(QStringLiteral("/srv/team/root.crt"));
    w<QPushButton>(*page, "storeRootCertButton")->click();
    EXPECT_EQ(w<QLineEdit>(*page, "storeRootCert")->text(), "/srv/team/root.crt");
    seams.dialogs->inputs.push_back(std::nullopt);  // cancelled: the field keeps its text
    w<QPushButton>(*page, "storeRootCertButton")->click();
    EXPECT_EQ(w<QLineEdit>(*page, "storeRootCert")->text(), "/srv/team/root.crt");
}

#ifndef _WIN32
// The run's server starts with the Linux tools.
TEST_F(StoreTabTest, TestConnectionRunsOffTheInterfaceThread)
{
    // A new database is still empty, which the success message further down relies on.
    const std::string db = test::PgTestServer::database_of(test::PgTestServer::fresh_database());
    auto page = make_page();
    fill_server(*page, "127.0.0.1", test::PgTestServer::port(), "postgres", "wrong", db);
    auto* combo = w<QComboBox>(*page, "storeTlsMode");
    // Has to come after fill_server: the loopback host it enters is what makes this mode
    // available.
    combo->setCurrentIndex(combo->findData(QStringLiteral("disable")));
    auto* button = w<QPushButton>(*page, "testConnectionButton");
    auto* result = w<QLabel>(*page, "storeProbeResult");

    // The interface thread keeps turning while the probe runs.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(1);
    button->click();
    // click() has returned but the event loop has not run since, so the page must already show a
    // test in progress. The disabled button also prevents a second test from starting meanwhile.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(result->text(), "Test de la connexion en cours...");
    // The button being enabled again is the sign that the probe has ended and its result is on the
    // label.
    ASSERT_TRUE(test::wait_until([&] { return button->isEnabled(); }));
    EXPECT_TRUE(result->text().startsWith("Authentification refusee : le mot de passe est incorrect"))
        << result->text().toStdString();
    // The ticker fires only when the event loop runs, so a count of zero would mean that the
    // interface was blocked.
    EXPECT_GT(ticks, 0);

    // The same page is tested again with only the password corrected: the probe uses what the
    // fields hold now, not a saved choice.
    w<QLineEdit>(*page, "storePassword")->setText(QString::fromStdString(test::PgTestServer::admin_password()));
    button->click();
    ASSERT_TRUE(test::wait_until([&] { return button->isEnabled(); }));
    // The message announces the schema for the next start; the probe reports an empty database.
    EXPECT_TRUE(result->text().endsWith("la base est vide, le schema sera cree au demarrage."))
        << result->text().toStdString();
    EXPECT_FALSE(fs::exists(store_config_path())) << "a test saves nothing";

    // A plain connection to a remote host cannot even be asked for: the mode follows the host.
    w<QLineEdit>(*page, "storeHost")->setText(QStringLiteral("192.0.2.1"));
    // The mode chosen by hand earlier is replaced as soon as the host changes; no connection is
    // attempted here.
    EXPECT_EQ(combo->currentData().toString(), "verify-full");
}

#endif

}  // namespace
}  // namespace orsanel
