#include "app/application.h"

#include <iostream>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

#include "app/copy_store_command.h"
#include "app/store_startup.h"
#include "config/settings.h"
#include "config/store_config.h"
#include "database/database.h"
#include "database/database_error.h"
#include "gui/common/after_first_paint.h"
#include "gui/common/daily_backup.h"
#include "gui/common/main_window.h"
#include "gui/settings/copy_store_dialog.h"
#include "gui/settings/settings_page.h"
#include "gui/common/ui_seams.h"
#include "database/repositories/settings_repository.h"
#include "services/backup_service.h"
#include "services/scheduled_run.h"
#include "services/scheduler_service.h"
#include "services/sirene_pacer.h"
#include "services/store_probe.h"
#include "utils/credential_store.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/platform.h"
#include "utils/platform.h"

namespace orsanel {

namespace {

bool has_display()
{
#if defined(Q_OS_LINUX)
    auto set = [](const char* name) {
        const auto v = platform::get_env(name);
        return v && !v->empty();
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
#else
    return true;
#endif
}

bool can_show_boxes()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// The fatal path: the log, then the box without owner window, then exit code 1.
int fatal(const QString& message, const StartupHooks& hooks)
{
    get_logger()->error("Erreur fatale\n{}", message.toStdString());
    if (hooks.fatal_box) {
        hooks.fatal_box(message);
    } else if (can_show_boxes()) {
        // A box nobody can see would block forever: without a screen the log is the only report.
        message_box(nullptr, QMessageBox::Critical, QStringLiteral("Erreur"), message, QMessageBox::Ok)->exec();
    }
    return 1;
}

int fatal(const std::exception& error, const StartupHooks& hooks)
{
    return fatal(QString::fromStdString(error.what()), hooks);
}

// The database, or a DatabaseError whose message, for a file the program cannot use as it is,
// names the newest backup that would put the data back.
Database open_database()
{
    try {
        return Database();
    } catch (const DatabaseError& error) {
        if (!Database::advises_recovery(error.code())) throw;
        std::string message = error.what();
        try {
            const auto backups = BackupService().list_backups();
            const auto newest = std::find_if(backups.begin(), backups.end(), [](const BackupEntry& entry) {
                return entry.valid;
            });
            message += newest == backups.end()
                           ? " Aucune sauvegarde valide n'a ete trouvee."
                           : " La derniere sauvegarde valide est \"" + path_utf8(newest->path) + "\".";
        } catch (const std::exception&) {
            // The folder cannot be read: the message above still says where the copies are.
        }
        throw DatabaseError(message, error.code());
    }
}

// Runs the window until it closes. A failing daily backup takes the fatal path once its worker
// has stopped; the program then ends as soon as the user's own work is finished (a running
// search or watch run, an open dialog), so that nothing they did is lost.
int run_window(QApplication& app, MainWindow& window, DailyBackup& daily, const StartupHooks& hooks)
{
    bool reported = false;
    QObject::connect(&daily, &DailyBackup::progress, &window, &MainWindow::show_background_status);
    QObject::connect(&daily, &DailyBackup::succeeded, &window, [&window](const QString& path) {
        window.show_background_status(QStringLiteral("Sauvegarde quotidienne disponible : ") +
                                      QFileInfo(path).fileName());
        // The backups tab was listed before today's copy existed.
        window.settings_page->refresh_backups();
    });
    QObject::connect(&daily, &DailyBackup::failed, &window, [&](const QString& message) {
        reported = true;
        window.show_background_status(
            QStringLiteral("Sauvegarde quotidienne impossible : l'application se fermera des que le travail en cours "
                           "sera termine."));
        fatal(message, hooks);
        auto* closer = new QTimer(&window);
        QObject::connect(closer, &QTimer::timeout, &window, [&app, &window, closer] {
            if (window.work_running() || QApplication::activeModalWidget()) return;
            closer->stop();
            app.exit(1);
        });
        closer->start(100);
    });
    window.set_background_work_probe([&daily] { return daily.running(); });

    window.show();
    // The copy, reading the whole file, starts once the window has painted, so that the first paint
    // does not share the processors and the disk with it.
    new AfterFirstPaint(&window, [&daily] { daily.start(); }, MainWindow::BACKGROUND_START_MS);
    if (hooks.after_window_shown) hooks.after_window_shown(&window);
    const int code = app.exec();
    // A window closed before the copy began still leaves today's copy behind; the copy goes on
    // after the window closed: its thread is never cut short.
    daily.start();
    daily.wait();
    if (auto failure = daily.failure()) return reported ? 1 : fatal(*failure, hooks);
    return code;
}

}  // namespace

void install_french_translations(QApplication& app)
{
    // Qt's own texts (OK/Annuler, Oui/Non, the calendar) in French, like the rest of the window.
    static QTranslator qt_french;
    if (qt_french.load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        app.installTranslator(&qt_french);
    }
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
}

bool is_scheduled_mode(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--run-scheduled") return true;
    }
    return false;
}

int app_main(int argc, char** argv, const StartupHooks& hooks)
{
    settings::ensure_directories();
    setup_logging();
    auto log = get_logger();
    log->info("Demarrage application");

    // The administrators' copy to a server: a command of its own, without window or Qt application.
    if (auto url = copy_store_target(argc, argv)) return copy_store_main(*url, std::cout, std::cerr);

    const bool scheduled = is_scheduled_mode(argc, argv);

    // The scheduled mode needs no window: without a display it uses the offscreen platform.
    if (!has_display()) platform::set_env("QT_QPA_PLATFORM", "offscreen");

    // In scheduled mode Qt sees only the program name, so it reads none of the arguments.
    int qt_argc = scheduled ? 1 : argc;
    std::vector<char*> qt_argv(argv, argv + argc);
    qt_argv.push_back(nullptr);
    // Tests drive the start-up in a process that already has its application object.
    std::unique_ptr<QApplication> owned_app;
    if (!QApplication::instance()) owned_app = std::make_unique<QApplication>(qt_argc, qt_argv.data());
    QApplication& app = *qobject_cast<QApplication*>(QApplication::instance());

    install_french_translations(app);

    if (std::filesystem::exists(settings::APP_ICON_PATH())) {
        app.setWindowIcon(QIcon(QString::fromStdU16String(settings::APP_ICON_PATH().u16string())));
    }

    try {
        // The team's server when this user chose one; its failure is offered a retry or the local
        // file in the window, and ends the scheduled run with its message.
        const std::function<std::optional<Database>()> open_server = [log]() -> std::optional<Database> {
            auto server = resolve_store_choice();
            if (!server) return std::nullopt;
            log->info("Base partagee {} (choisie par {})", server->description, server->origin);
            try {
                return open_server_database(*server);
            } catch (const std::exception&) {
                // The engine tells libpq's words; the probe tells which of the causes a user can
                // act on it was (no server there, the password, TLS, the rights), in French.
                const ProbeResult why = probe_store(*server, default_probe_options());
                if (!why.usable()) throw StoreConfigError(why.message);
                throw;
            }
        };
        std::function<StoreFailureChoice(const std::string&)> ask;
        if (!scheduled) ask = [](const std::string& message) { return ask_store_failure(nullptr, message); };
        auto opened = open_store_at_startup(open_server, open_database, ask);
        if (!opened) {
            log->info("Demarrage abandonne : la base partagee est indisponible");
            return 1;
        }
        Database& db = opened->db;
        // The desktops of a team share the key's quota: its record goes to the server.
        if (db.address().is_postgres()) SirenePacer::shared().use_server(db.address());
        auto conn = db.connect();
        SettingsRepository app_settings(conn);

        if (scheduled) return run_scheduled(db, conn, app_settings);

        try {
            migrate_legacy_api_key_at_startup(app_settings);
        } catch (const CredentialStoreError& error) {
            log->warn("Stockage securise indisponible, conservation du repli local : {}", error.what());
        } catch (const DatabaseError& error) {
            // A reader of the team's server: the old key stays in the shared settings until a
            // user who may write starts.
            if (error.sqlstate() != "42501" && error.sqlstate() != "25006") throw;
            log->warn("Ancienne cle API laissee dans la base partagee : {}", error.what());
        }

        if (app_settings.get("schedule_enabled", "0") == "1") {
            try {
                SchedulerService().configure(true, app_settings.get("schedule_time", "08:00"));
            } catch (const SchedulerError& error) {
                log->warn("Planification Windows non actualisee : {}", error.what());
            }
        }

        MainWindow window(conn);
        // The copy goes to the server saved in "Base partagee" (or named by ORSANEL_DATABASE_URL),
        // with the password kept for it; its schema is made there when the database is empty.
        window.settings_page->set_copy_to_server_handler([&window] {
            std::optional<ServerConnection> server;
            try {
                server = resolve_store_choice();
            } catch (const std::exception& error) {
                dialogs().warning(&window, QStringLiteral("Base partagee"), QString::fromStdString(error.what()));
                return;
            }
            if (!server) {
                dialogs().information(&window, QStringLiteral("Base partagee"),
                                      QStringLiteral("Choisissez d'abord \"Serveur PostgreSQL\", remplissez ses champs "
                                                     "et enregistrez-les : la copie va vers ce serveur."));
                return;
            }
            CopyStoreDialog::open_local_to_server(
                &window, {server->description, [address = StoreAddress::postgres(server->conninfo, server->password)] {
                              return Database(address).connect();
                          }});
        });
        if (opened->fallback_reason) {
            auto* fallback = new QLabel(QString::fromLatin1(FALLBACK_STATUS));
            fallback->setObjectName(QStringLiteral("storeFallbackStatus"));
            fallback->setToolTip(QString::fromStdString(*opened->fallback_reason));
            window.statusBar()->addPermanentWidget(fallback);
        }
        DailyBackup daily(db.address(), hooks.daily_backup_gate);
        return run_window(app, window, daily, hooks);
    } catch (const std::exception& error) {
        return fatal(error, hooks);
    }
}

}  // namespace orsanel
