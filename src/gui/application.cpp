/*
 * Starts the application, either with its window or as an unattended scheduled run. app_main()
 * prepares folders, logging, the Qt platform and the French texts, then opens the database. A
 * scheduled run branches off there and returns its own exit code; an interactive start goes on to
 * the key migration, the daily backup and the scheduler, then shows the window and enters the
 * event loop. A standard exception from the database step onwards ends in fatal(), which gives
 * exit code 1.
 */
#include "gui/application.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QMessageBox>

#include "config/settings.h"
#include "database/database.h"
#include "gui/main_window.h"
#include "database/repositories/settings_repository.h"
#include "services/backup_service.h"
#include "services/scheduled_run.h"
#include "services/scheduler_service.h"
#include "utils/credential_store.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/platform.h"

namespace orsanel {

namespace {

bool has_display()
{
#if defined(Q_OS_LINUX)
    // A variable that is set but empty counts as absent.
    auto set = [](const char* name) {
        const auto v = platform::get_env(name);
        return v && !v->empty();
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
#else
    return true;
#endif
}

// Asks the platform Qt really loaded, so the application object must exist by now.
bool can_show_boxes()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

int fatal(const std::exception& error)
{
    get_logger()->error("Erreur fatale\n{}", error.what());
    // A box nobody can see would block forever: without a screen the log is the only report.
    if (can_show_boxes()) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Erreur"), QString::fromStdString(error.what()),
                        QMessageBox::Ok);
        box.exec();
    }
    return 1;
}

}  // namespace

void install_french_translations(QApplication& app)
{
    // Qt's own texts (OK/Annuler, Oui/Non, the calendar) in French, like the rest of the window.
    static QTranslator qt_french;
    // Qt does not take ownership of a translator, so the static keeps it alive as long as the
    // application. If the file cannot be loaded, Qt's texts stay untranslated but dates and
    // numbers still follow the French locale.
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

    const bool scheduled = is_scheduled_mode(argc, argv);

    // The scheduled mode needs no window: without a display it uses the offscreen platform.
    if (!has_display()) platform::set_env("QT_QPA_PLATFORM", "offscreen");

    // In scheduled mode Qt sees only the program name, so it reads none of the arguments.
    int qt_argc = scheduled ? 1 : argc;
    // QApplication keeps a reference to the count and uses the array for its whole life. Both are
    // declared before owned_app, so they are destroyed after it.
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

    // The application object lives outside this block, so fatal() can still show its box after the
    // window and the connection have been unwound.
    try {
        Database db;
        auto conn = db.connect();
        SettingsRepository app_settings(conn);

        if (scheduled) return run_scheduled(db, conn, app_settings);

        // A credential store failure is only logged and the start goes on; other exceptions from
        // the migration reach the outer handler.
        try {
            migrate_legacy_api_key_at_startup(app_settings);
        } catch (const CredentialStoreError& error) {
            log->warn("Stockage securise indisponible, conservation du repli local : {}", error.what());
        }

        // Nothing catches a backup failure here, so it goes to fatal() and the window does not
        // open.
        auto backup = BackupService(db.path()).create_daily_backup(conn);
        log->info("Sauvegarde quotidienne disponible : {}", path_utf8(backup));

        // Registers the schedule again with the saved time, 08:00 when none is stored. When it is
        // disabled, the scheduler is not called at all.
        if (app_settings.get("schedule_enabled", "0") == "1") {
            try {
                SchedulerService().configure(true, app_settings.get("schedule_time", "08:00"));
            } catch (const SchedulerError& error) {
                log->warn("Planification Windows non actualisee : {}", error.what());
            }
        }

        MainWindow window(conn);
        window.show();
        // The hook runs before the event loop, so work it posts to the loop starts once exec()
        // runs.
        if (hooks.after_window_shown) hooks.after_window_shown(&window);
        return app.exec();
    } catch (const std::exception& error) {
        return fatal(error);
    }
}

}  // namespace orsanel
