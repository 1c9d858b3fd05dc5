/*
 * Exports the reminders of the listed prospects to an iCalendar file that the user chooses. A
 * click builds the calendar once with an empty key just to count its events, asks for a path,
 * obtains the store's key, then builds the calendar again with that key and writes it. The key
 * step goes through the window's store writer when there is one and runs in place otherwise. Both
 * ways end in the same `finish` callback, which reports a failed key step or goes on to the
 * writing. The page's rows are held by reference, so the file reflects the list as it stands when
 * `finish` runs.
 */
#include "gui/prospects/reminder_export.h"

#include <exception>
#include <memory>

#include <QUuid>

#include "config/settings.h"
#include "database/repositories/settings_repository.h"
#include "gui/common/failure_text.h"
#include "gui/common/page_helpers.h"
#include "gui/common/store_writer.h"
#include "gui/common/ui_seams.h"
#include "utils/clock.h"
#include "utils/helpers.h"
#include "utils/logger.h"

namespace orsanel {

namespace {

const QString TITLE = QStringLiteral("Exporter les rappels");

// The key of the store, made and kept the first time; a key already kept (by another window or
// desktop meanwhile) is the one used.
std::string ensure_calendar_key(SettingsRepository& settings_repo)
{
    // The value is trimmed before the test, so a stored key made of blanks counts as none and is
    // replaced by a new one.
    std::string key = trim(settings_repo.get(ReminderExportButton::CALENDAR_KEY_SETTING, ""));
    if (!key.empty()) return key;
    key = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    settings_repo.set(ReminderExportButton::CALENDAR_KEY_SETTING, key);
    return key;
}

}  // namespace

ReminderExportButton::ReminderExportButton(ProspectRepository repository, const Rows& rows, QWidget* parent)
    : QPushButton(QStringLiteral("Exporter les rappels (.ics)"), parent), repository_(std::move(repository)), rows_(rows)
{
    setObjectName(QStringLiteral("exportRemindersButton"));
    setToolTip(QStringLiteral("Les rappels des prospects affiches, dans un fichier que les agendas importent"));
    connect(this, &QPushButton::clicked, this, &ReminderExportButton::export_reminders);
}

ReminderCalendar ReminderExportButton::_calendar(const std::string& key) const
{
    // Both the rows and the time are read at the call: the counting pass and the final pass may
    // differ if the list changed between them.
    return reminder_calendar(rows_, key, current_time());
}

void ReminderExportButton::export_reminders()
{
    // Counted first: without a reminder there is no file to choose.
    const ReminderCalendar probe = _calendar("");
    // The empty key of this first calendar never reaches a file; only its event count is used.
    if (probe.events == 0) {
        dialogs().information(this, TITLE,
                              QStringLiteral("Aucun des %1 prospect(s) affiche(s) n'a de rappel : aucun fichier cree.")
                                  .arg(rows_.size()));
        return;
    }
    std::string folder = path_utf8(settings::EXPORT_DIR());
    try {
        // An empty stored folder is ignored like a missing one, so the configured default stays
        // proposed.
        const std::string chosen = SettingsRepository(repository_.conn).get("export_dir", folder);
        if (!chosen.empty()) folder = chosen;
    } catch (const std::exception&) {
        // The default folder is proposed.
    }
    const QString start = QString::fromStdString(folder) + QStringLiteral("/rappels_prospects_") +
                          current_time().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".ics");
    const auto chosen = dialogs().get_save_file_name(this, TITLE, start, QStringLiteral("Calendrier iCalendar (*.ics)"));
    // Leaving here, before the key step, means that a cancelled dialog creates no key in the
    // store.
    if (!chosen || chosen->trimmed().isEmpty()) return;
    QString name = *chosen;
    // "rappels" becomes "rappels.ics", while "RAPPELS.ICS" is kept because the test ignores case.
    if (!name.endsWith(QStringLiteral(".ics"), Qt::CaseInsensitive)) name += QStringLiteral(".ics");
    const std::filesystem::path path = path_from_utf8(name.toStdString());

    // The key is read, or made once and kept, before the file is written: on the window's
    // writer when there is one (the store may be held by a worker's save), else at once.
    auto key = std::make_shared<std::string>();
    // With a writer this may run after export_reminders() has returned, so the path is copied and
    // the key is shared with `make_key`, which fills it first.
    auto finish = [this, key, path](std::exception_ptr error) {
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                get_logger()->error("Export des rappels impossible : {}", e.what());
                dialogs().critical(this, TITLE, QStringLiteral("Impossible d'exporter les rappels : ") + failure_text(e));
            }
            return;
        }
        _write(_calendar(*key), path);
    };
    auto make_key = [key](const std::shared_ptr<Connection>& conn) {
        SettingsRepository own(conn);
        // Read and made in one transaction: two first exports at once keep one key.
        auto guard = conn->lock();
        Transaction transaction(*conn);
        *key = ensure_calendar_key(own);
        transaction.commit();
    };
    if (StoreWriter* writer = store_writer()) {
        writer->submit(this, make_key, finish);
        return;
    }
    // Without a writer the exception is caught and passed on by hand, so that `finish` gets a
    // failure in the same form in both cases.
    std::exception_ptr error;
    try {
        make_key(repository_.conn);
    } catch (...) {
        error = std::current_exception();
    }
    finish(error);
}

void ReminderExportButton::_write(const ReminderCalendar& calendar, const std::filesystem::path& path)
{
    // After a failed write the method returns early: `exported` is not emitted and no success
    // message shows.
    try {
        write_reminder_calendar(calendar, path);
    } catch (const std::exception& error) {
        get_logger()->error("Export des rappels impossible : {}", error.what());
        dialogs().critical(this, TITLE,
                           QStringLiteral("Impossible d'ecrire le fichier %1 : %2")
                               .arg(QString::fromStdString(path_utf8(path)), failure_text(error)));
        return;
    }
    QString text = QStringLiteral("%1 rappel(s) exporte(s) dans %2.").arg(calendar.events).arg(QString::fromStdString(path_utf8(path)));
    if (calendar.skipped > 0)
        text += QStringLiteral("\n%1 prospect(s) sans rappel lisible laisse(s) de cote.").arg(calendar.skipped);
    dialogs().information(this, TITLE, text);
    emit exported(calendar.events);
}

}  // namespace orsanel
