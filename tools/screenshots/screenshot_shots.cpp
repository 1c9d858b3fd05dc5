/*
 * Fills the demo store and describes the pictures to take of the program. The demo data goes
 * through the repositories and one direct insert on the context's connection. The pictures are
 * returned as named closures that do nothing until the caller runs them, so the store must be
 * filled in between. A closure drives the shared main window through object names and tab indexes,
 * lets background work finish, then writes one or more PNG files. Window and store carry over from
 * one picture to the next, so the order of the list matters and several closures put back the tab
 * or data they changed.
 */
#include "screenshot_shots.h"

#include <algorithm>

#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLabel>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTabWidget>
#include <QMessageBox>
#include <QTableWidget>

#include "config/settings.h"
#include "database/repositories/company_repository.h"
#include "database/repositories/prospect_repository.h"
#include "database/repositories/watch_repository.h"
#include "gui/prospects/bulk_action_dialog.h"
#include "gui/company/company_page.h"
#include "gui/dashboard/dashboard_page.h"
#include "gui/common/main_window.h"
#include "gui/companies/companies_page.h"
#include "gui/common/multi_select.h"
#include "gui/prospects/prospects_page.h"
#include "gui/search/search_page.h"
#include "gui/settings/copy_store_dialog.h"
#include "gui/settings/settings_page.h"
#include "gui/common/ui_seams.h"
#include "gui/common/conflict_question.h"
#include "gui/prospects/prospect_table.h"
#include "gui/common/record_table_model.h"
#include "gui/watches/watch_dialog.h"
#include "gui/watches/watches_page.h"
#include "database/search_filters.h"
#include "utils/helpers.h"

namespace orsanel::shots {

// Needs a store that already holds companies, since results, prospects and alerts all hang on the
// ids of existing rows. The order inside is fixed too: results need the watch ids, and alerts are
// attached to companies read back from the prospect list.
void fill_demo(DemoContext& c)
{
    CompanyRepository companies(c.conn);
    ProspectRepository prospects(c.conn);
    WatchRepository watches(c.conn);
    const Rows listed = companies.list_companies(60);

    // These filters only describe the watch. Its results are recorded by hand further down from
    // the listed companies, so they need not match the department or the activity code.
    SearchFilters lyon;
    lyon.departments = {"69"};
    lyon.naf_codes = {"62.01Z"};
    const auto lyon_id = watches.create("Veille Lyon informatique", lyon);
    SearchFilters france;
    const auto france_id = watches.create("Veille France", france);
    // One watch of each period: sliding over a month, and fixed on a period now over.
    SearchFilters month;
    // The 30 days are passed to create as a separate argument and the dates of the filters stay
    // unset, whereas the next watch carries its period in date_start and date_end.
    month.departments = {"33"};
    watches.create("Veille Gironde 30 jours", month, 30);
    SearchFilters autumn;
    const QDate today = QDate::currentDate();
    // Both dates count back from today, so the period is over on whatever day the tool runs. On 30
    // June of a common year it spans 2 March to 31 May.
    autumn.date_start = iso_date(today.addDays(-120));
    autumn.date_end = iso_date(today.addDays(-30));
    autumn.departments = {"44"};
    watches.create("Veille Nantes automne", autumn);
    std::vector<std::int64_t> found;
    // Keeps at most 40 ids in listing order: 60 listed companies give 40 ids, 30 give 30.
    for (size_t i = 0; i < listed.size() && i < 40; ++i) found.push_back(listed[i].integer("id"));
    // Some results already seen, the later ones new: the page shows both kinds of rows.
    watches.record_results(france_id, {found.begin(), found.begin() + std::min<size_t>(found.size(), 25)});
    // Has to sit between the two recordings for the same watch. With 40 ids, the first 25 are
    // recorded and marked seen here, and the next call brings 15 more that stay new. Marked after
    // both, no row would be left as new.
    watches.mark_results_seen(france_id);
    // Passes the full list, so the ids recorded above come a second time; the mix of rows relies
    // on those keeping their seen state.
    watches.record_results(france_id, found);
    watches.record_results(lyon_id, {found.begin(), found.begin() + 8});

    const char* statuses[] = {"nouveau", "a contacter", "contacte", "interesse", "non interesse", "client"};
    // Looks at the first 24 listed companies at most. Masked units are skipped without a
    // replacement, so fewer than 24 prospects may come out.
    for (size_t i = 0; i < 24 && i < listed.size(); ++i) {
        const auto id = listed[i].integer("id");
        // A unit in partial diffusion cannot be a prospect: the demo keeps to the others.
        if (!ProspectRepository::is_masked_unit(listed[i])) prospects.add(id);
    }
    // Read back because add takes a company id while set_status and add_activity need the prospect
    // id. A row carries both: "prospect_id" is used in this loop and "id" as the company for the
    // alerts.
    const Rows rows = prospects.list();
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto pid = rows[i].integer("prospect_id");
        // Deals the statuses out in turn: row 0 gets "nouveau", row 5 "client", row 6 "nouveau"
        // again. The 6 must stay equal to the length of the array, and at least six prospects are
        // needed to show every status.
        prospects.set_status(pid, statuses[i % 6]);
        // Rows 0, 4, 8 and so on get a call in their journal, so 24 prospects give 6 entries.
        if (i % 4 == 0) prospects.add_activity(pid, "appel", "Premier contact telephonique");
    }

    // What a morning's check would have found: a closure, a move and a judgment, one already seen.
    struct DemoAlert {
        const char* kind;
        const char* detail;
        // Age of the event, turned into a date relative to the current day when the alert is
        // inserted.
        int days_ago;
        // Stored as is_new, 1 for an alert not seen yet and 0 for one already seen.
        bool fresh;
    };
    const DemoAlert alerts[] = {
        {"Fermeture", "Etablissement ferme dans le repertoire Sirene", 0, true},
        {"Procedure collective",
         "Procedures collectives - Avis initial : Jugement d'ouverture d'une procedure de redressement judiciaire", 1, true},
        {"Demenagement", "Adresse : 12 RUE DE LA PAIX -> 5 AVENUE FOCH ; Code postal : 69003 -> 69006", 3, true},
        {"Changement de nom", "Raison sociale : ATELIER MARTIN -> MARTIN ET FILS", 9, false},
    };
    for (size_t i = 0; i < std::size(alerts) && i < rows.size(); ++i) {
        // SQLite's date() takes the age as a modifier text: 3 gives "-3 day", and 0 gives "-0
        // day", which leaves the current UTC date. The event key holds the loop index, so the demo
        // alerts have distinct keys.
        c.conn->execute("INSERT INTO prospect_alerts (company_id, event_key, kind, occurred_on, detail, is_new, created_at) "
                        "VALUES (?, ?, ?, date('now', ?), ?, ?, datetime('now'))",
                        {rows[i * 2].integer("id"), "demo:" + std::to_string(i), alerts[i].kind,
                         "-" + std::to_string(alerts[i].days_ago) + " day", alerts[i].detail, alerts[i].fresh ? 1 : 0});
    }
}

// Only builds the list; a closure runs when the caller invokes its take. The shots that add
// prospects from a multi-selection stand after the pictures of the prospects page, which therefore
// show just what fill_demo prepared. A new shot that changes data belongs late in the list or must
// undo its change.
std::vector<Shot> all_shots()
{
    std::vector<Shot> shots;
    // Makes the shot of a plain page. Index and name are captured by value because the closure
    // outlives this call; name is a bare pointer, so it must be a string literal or something that
    // lives as long.
    auto page = [](int index, const char* name) {
        return Shot{name, [index, name](DemoContext& c) {
                        c.window.set_page(index);
                        save(&c.window, c.out, name);
                    }};
    };
    shots.push_back(page(0, "dashboard"));
    shots.push_back(Shot{"dashboard_pipeline", [](DemoContext& c) {
                             c.window.set_page(0);
                             auto* tabs = c.window.dashboard->findChild<QTabWidget*>("dashboardTabs");
                             tabs->setCurrentIndex(3);
                             save(&c.window, c.out, "dashboard_pipeline");
                             // The dashboard is one widget shared by the shots, so a tab left open
                             // here would also appear in later pictures of that page.
                             tabs->setCurrentIndex(0);
                         }});
    shots.push_back(Shot{"dashboard_alerts", [](DemoContext& c) {
                             c.window.set_page(0);
                             auto* tabs = c.window.dashboard->findChild<QTabWidget*>("dashboardTabs");
                             // Takes the last tab by count, so tabs inserted before it do not
                             // shift the target.
                             tabs->setCurrentIndex(tabs->count() - 1);
                             // Keeps events running until the table has a row, so that the picture
                             // is not of an empty list. The result is ignored: if no row comes
                             // within the 60 seconds of wait_for, the picture is taken all the
                             // same.
                             wait_for([&] { return c.window.dashboard->findChild<QTableWidget*>(QStringLiteral("alertsTable"))->rowCount() > 0; });
                             save(&c.window, c.out, "dashboard_alerts");
                             tabs->setCurrentIndex(0);
                         }});
    shots.push_back(page(1, "search"));
    shots.push_back(Shot{"company_dialog", [](DemoContext& c) {
                             const auto* results = c.window.search->findChild<QTableView*>("searchResults");
                             // The cast is unchecked, so the view must hold a RecordTableModel
                             // directly. Putting a proxy model in between would make this line
                             // undefined behaviour.
                             const Row* record = static_cast<RecordTableModel*>(results->model())->record_at(0);
                             // Without a first result there is no company to open, and the shot
                             // ends without writing a file.
                             if (!record) return;
                             CompanyDialog dialog(*record, c.window.prospects, &c.window);
                             shoot_dialog(&dialog, c.out, "company_dialog");
                             auto* tabs = dialog.findChild<QTabWidget*>(QStringLiteral("companyTabs"));
                             auto* refresh = dialog.findChild<QPushButton*>(QStringLiteral("bodaccRefreshButton"));
                             tabs->setCurrentIndex(1);
                             // Shown again because shoot_dialog hid it after the first picture.
                             // show() returns at once, unlike exec(), so the code can go on
                             // pressing buttons while the dialog is open.
                             dialog.show();
                             refresh->click();
                             // The button comes back once the fetch has ended and been stored.
                             wait_for([&] { return refresh->isEnabled(); });
                             save(&dialog, c.out, "company_dialog_bodacc");
                             tabs->setCurrentIndex(2);
                             save(&dialog, c.out, "company_dialog_history");
                             dialog.hide();
                         }});
    shots.push_back(Shot{"picker_naf", [](DemoContext& c) {
                             MultiSelectDialog dialog("Choisir les activites APE", naf_options(), {"62.01Z", "62.02A"},
                                                      &c.window);
                             // Typed in before the dialog is shown, so the pause inside save also
                             // covers the dialog's reaction to the text.
                             dialog.search->setText("informatique");
                             shoot_dialog(&dialog, c.out, "picker_naf");
                         }});
    shots.push_back(Shot{"picker_departments", [](DemoContext& c) {
                             MultiSelectDialog dialog("Choisir les departements", department_options(), {"69"}, &c.window);
                             dialog.search->setText("rhone");
                             shoot_dialog(&dialog, c.out, "picker_departments");
                         }});
    shots.push_back(page(2, "watches"));
    shots.push_back(Shot{"watches_run_all", [](DemoContext& c) {
                             c.window.set_page(2);
                             auto* page = c.window.watches;
                             page->findChild<QPushButton*>("runAllWatchesButton")->click();
                             // The click only starts the checks; the event loop has to turn until
                             // the page reports no work, or the picture would show a run half
                             // done.
                             wait_for([&] { return !page->work_running(); });
                             // The pointer over the fourth result, once shown: what the view announces when a
                             // mouse enters it.
                             auto* results = page->findChild<QTableView*>("resultTable");
                             // Row index 3 is the fourth result, so the model must hold at least
                             // four rows before that index is valid.
                             wait_for([&] { return results->model()->rowCount() > 3; });
                             // Emitting the view's own signal shows the hover state without moving
                             // a real pointer, which would depend on where the window lies on the
                             // screen.
                             emit results->entered(results->model()->index(3, 1));
                             save(&c.window, c.out, "watches_run_all");
                             // Ends the hover staged above, so it does not stay on for later
                             // pictures of this page. sendEvent delivers at once and takes no
                             // ownership, which is why the event can live on the stack.
                             QEvent leave(QEvent::Leave);
                             QApplication::sendEvent(results->viewport(), &leave);
                         }});
    shots.push_back(Shot{"watch_dialog", [](DemoContext& c) {
                             c.window.set_page(2);
                             // Depends on a watch being selected on the page. With no selection,
                             // or if the id is no longer in the store, the shot returns without a
                             // picture.
                             const auto id = c.window.watches->selected_watch_id();
                             if (!id) return;
                             const auto watch = c.window.watch_repository.get(*id);
                             if (!watch) return;
                             WatchEditDialog dialog(*watch, &c.window);
                             shoot_dialog(&dialog, c.out, "watch_dialog");
                             // Both periods of the same watch.
                             dialog.findChild<QRadioButton*>("watchPeriodSliding")->click();
                             shoot_dialog(&dialog, c.out, "watch_dialog_sliding");
                             dialog.findChild<QRadioButton*>("watchPeriodFixed")->click();
                             shoot_dialog(&dialog, c.out, "watch_dialog_fixed");
                         }});
    shots.push_back(Shot{"watch_name", [](DemoContext& c) {
                             // The question of "Enregistrer comme veille", for a search that reaches
                             // today and for one that ended.
                             c.window.set_page(1);
                             const QDate today = QDate::currentDate();
                             // Two passes over the same question: 0 keeps the end date of the
                             // search form, 1 moves it into the past. They write
                             // "watch_name_sliding" and "watch_name_fixed", so no file carries the
                             // name of the shot itself.
                             for (int ended : {0, 1}) {
                                 // Collected afresh in each pass, so the end date set for the
                                 // second case cannot leak into the other.
                                 SearchFilters filters = c.window.search->collect_filters();
                                 // Two days back puts the end before today: on 10 June the search
                                 // ends on 8 June.
                                 if (ended) filters.date_end = iso_date(today.addDays(-2));
                                 QInputDialog dialog(&c.window);
                                 dialog.setWindowTitle(QStringLiteral("Nouvelle veille"));
                                 dialog.setLabelText(watch_name_label(filters, today));
                                 dialog.setTextValue(QStringLiteral("Veille France"));
                                 shoot_dialog(&dialog, c.out, ended ? "watch_name_fixed" : "watch_name_sliding");
                             }
                         }});
    shots.push_back(Shot{"prospects", [](DemoContext& c) {
                             c.window.set_page(3);
                             ProspectsPage& page = *c.window.prospects_page;
                             page.findChild<QTabWidget*>(QStringLiteral("viewTabs"))->setCurrentIndex(0);
                             // A prospect chosen, so that the detail panel shows its fields and journal.
                             auto* table = page.findChild<QTableWidget*>(QStringLiteral("prospectTable"));
                             // An empty table has no row 0; the page is then pictured without a
                             // selection.
                             if (table->rowCount() > 0) table->selectRow(0);
                             save(&c.window, c.out, "prospects");
                         }});
    shots.push_back(Shot{"save_changes", [](DemoContext& c) {
                             // The question asked when the user leaves a prospect with unsaved changes.
                             c.window.set_page(3);
                             ProspectsPage& page = *c.window.prospects_page;
                             page.findChild<QTabWidget*>(QStringLiteral("viewTabs"))->setCurrentIndex(0);
                             auto* table = page.findChild<QTableWidget*>(QStringLiteral("prospectTable"));
                             if (table->rowCount() > 0) table->selectRow(0);
                             // Read from the detail form after the row is selected, since it is
                             // the selection that fills this field. Taken earlier, it could be the
                             // name of another prospect or none.
                             QString name = page.findChild<QLineEdit*>(QStringLiteral("field_legal_name"))->text();
                             auto box = save_changes_box(
                                 &c.window, QStringLiteral("Prospect"),
                                 QStringLiteral("Les modifications du prospect %1 ne sont pas enregistrees.").arg(name));
                             // The box is shown and hidden but never executed, so no answer comes
                             // back and nothing is saved or dropped.
                             shoot_dialog(box.get(), c.out, "save_changes");
                         }});
    shots.push_back(Shot{"prospects_team", [](DemoContext& c) {
                             // The owner column as a server shows it (the demo store is a local
                             // file, which hides it): a few prospects given to two users.
                             c.conn->execute("UPDATE prospects SET assigned_to = CASE id % 3 WHEN 0 THEN 'alice' "
                                             "WHEN 1 THEN 'bruno' ELSE '' END");
                             c.window.set_page(3);
                             ProspectsPage& page = *c.window.prospects_page;
                             page.findChild<QTabWidget*>(QStringLiteral("viewTabs"))->setCurrentIndex(0);
                             auto* table = page.findChild<ProspectTable*>(QStringLiteral("prospectTable"));
                             table->set_team(true);
                             // The update above went straight to the store, so the page has to
                             // reload to show the owners. Team mode is switched on before the
                             // reload.
                             page.refresh();
                             table->scrollToItem(table->item(0, 13));
                             if (table->rowCount() > 0) table->selectRow(0);
                             save(&c.window, c.out, "prospects_team");
                             // Undoes the three changes of this shot, the mode, the owners and the
                             // loaded rows, so later pictures show the local store again.
                             table->set_team(false);
                             c.conn->execute("UPDATE prospects SET assigned_to = ''");
                             page.refresh();
                         }});
    shots.push_back(Shot{"conflict", [](DemoContext& c) {
                             // "Modification concurrente" after a save of a prospect someone else saved first.
                             c.window.set_page(3);
                             // Made by hand with sample values, so the box can be pictured without
                             // provoking a real conflict between two users.
                             const VersionConflict conflict("le prospect ALPHA CONSEIL", Row(), 4, "bruno",
                                                            "2027-01-02T11:42:10");
                             auto box = message_box(&c.window, QMessageBox::Warning,
                                                    QStringLiteral("Modification concurrente"),
                                                    conflict_text(conflict, {QStringLiteral("Statut"), QStringLiteral("Notes")}),
                                                    QMessageBox::NoButton);
                             // The box starts with NoButton so that just these choices appear.
                             // QMessageBox adds an OK button by itself when it is shown with none,
                             // so at least one choice must be added.
                             for (const QString& choice : conflict_choices()) box->addButton(choice, QMessageBox::ActionRole);
                             shoot_dialog(box.get(), c.out, "conflict");
                         }});
    shots.push_back(Shot{"prospects_board", [](DemoContext& c) {
                             c.window.set_page(3);
                             auto* tabs = c.window.prospects_page->findChild<QTabWidget*>(QStringLiteral("viewTabs"));
                             tabs->setCurrentIndex(1);
                             save(&c.window, c.out, "prospects_board");
                             tabs->setCurrentIndex(0);
                         }});
    shots.push_back(Shot{"prospects_score", [](DemoContext& c) {
                             // The qualification tab: the criteria that made the score.
                             c.window.set_page(3);
                             ProspectsPage& page = *c.window.prospects_page;
                             page.findChild<QTabWidget*>(QStringLiteral("viewTabs"))->setCurrentIndex(0);
                             auto* table = page.findChild<QTableWidget*>(QStringLiteral("prospectTable"));
                             if (table->rowCount() > 0) table->selectRow(0);
                             auto* details = page.findChild<QTabWidget*>(QStringLiteral("detailsTabs"));
                             // Tab 1 of the details, opened after a prospect is chosen; the first
                             // tab is put back below for the later shots.
                             details->setCurrentIndex(1);
                             save(&c.window, c.out, "prospects_score");
                             details->setCurrentIndex(0);
                         }});
    shots.push_back(Shot{"screen", [](DemoContext& c) {
                             // The whole screen with the board: the window, its status line and the six
                             // columns within it.
                             c.window.set_page(3);
                             auto* tabs = c.window.prospects_page->findChild<QTabWidget*>(QStringLiteral("viewTabs"));
                             tabs->setCurrentIndex(1);
                             // Grabs the primary screen rather than the widget, so whatever else
                             // is on that screen is in the picture too.
                             save_screen(c.out, "screen");
                             tabs->setCurrentIndex(0);
                         }});
    shots.push_back(Shot{"prospects_bulk", [](DemoContext& c) {
                             BulkActionDialog dialog(3, &c.window);
                             shoot_dialog(&dialog, c.out, "prospects_bulk");
                         }});
    shots.push_back(page(4, "exports"));
    shots.push_back(page(5, "settings"));
    // Makes the shot of one settings tab. The closure keeps copies of the index and the name, on
    // the same terms as page above.
    auto settings_tab = [](int tab, const char* name) {
        return Shot{name, [tab, name](DemoContext& c) {
                        c.window.set_page(5);
                        SettingsPage& page = *c.window.settings_page;
                        auto* tabs = page.findChild<QTabWidget*>(QStringLiteral("settingsTabs"));
                        // Tab 2 lists the backups. If the list is empty, one manual and one daily
                        // backup are made first so that both kinds have a row; a list that already
                        // has rows is left as it is.
                        if (tab == 2 && page.findChild<QTableWidget*>(QStringLiteral("backupTable"))->rowCount() == 0) {
                            BackupService backups(c.conn->path(), settings::BACKUP_DIR());
                            backups.create_manual_backup(c.conn);
                            backups.create_daily_backup(c.conn);
                            // The table was filled before the backups existed, so it must be read
                            // again.
                            page.refresh_backups();
                        }
                        tabs->setCurrentIndex(tab);
                        save(&c.window, c.out, name);
                        tabs->setCurrentIndex(0);
                    }};
    };
    // Many at once: rows made prospects from a multi-selection, tinted, and a new selection.
    auto select_rows = [](QTableView* table, int first, int last) {
        // The Select flag adds to the current selection, so the old one has to go first.
        table->clearSelection();
        // The range names column 0 only and the Rows flag widens it to full rows. Both ends are
        // included: 1 to 4 selects four rows.
        table->selectionModel()->select(QItemSelection(table->model()->index(first, 0), table->model()->index(last, 0)),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    // Shared by the three lists that can add prospects: select rows, press the add button, wait
    // for the status line, then select other rows. The helper is captured by value because the
    // closures run after all_shots has returned.
    auto add_then_select = [select_rows](DemoContext& c, QWidget* page, const char* table_name, const char* button,
                                         const char* status, const char* name) {
        auto* table = page->findChild<QTableView*>(QString::fromLatin1(table_name));
        // The selections below reach row 8, so the list must be well filled before they are made.
        wait_for([&] { return table->model()->rowCount() > 12; });
        select_rows(table, 1, 4);
        auto* label = page->findChild<QLabel*>(QString::fromLatin1(status));
        page->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        // Waits for the words the page writes in its status line. They must match the program's
        // text exactly, or the wait runs to its time limit and the shot goes on regardless.
        wait_for([&] { return label->text().contains(QStringLiteral("prospect(s) ajoute(s)")); });
        // Overlaps the first selection: rows 3 and 4 were just added and are selected again, while
        // 1 and 2 stay outside. The picture thus shows added rows both with and without the
        // selection colour.
        select_rows(table, 3, 8);
        QElapsedTimer shown;
        shown.start();
        // A pause of 400 ms made with wait_for, so that events and repaints go on during it, which
        // a plain sleep would block.
        wait_for([&] { return shown.elapsed() > 400; });
        save(&c.window, c.out, name);
    };
    shots.push_back(Shot{"search_multi", [add_then_select](DemoContext& c) {
                             c.window.set_page(1);
                             add_then_select(c, c.window.search, "searchResults", "searchAddProspects", "searchStatus",
                                             "search_multi");
                         }});
    shots.push_back(Shot{"watches_multi", [add_then_select](DemoContext& c) {
                             c.window.set_page(2);
                             add_then_select(c, c.window.watches, "resultTable", "addProspectsButton", "watchStatus",
                                             "watches_multi");
                         }});
    shots.push_back(Shot{"companies", [add_then_select](DemoContext& c) {
                             c.window.set_page(6);
                             // By name: the demo's prospects are its newest companies.
                             auto* table = c.window.companies_page->findChild<QTableView*>("companyTable");
                             // Must come before the helper, which picks rows by position: sorting
                             // afterwards would change which companies lie at those positions.
                             table->sortByColumn(0, Qt::AscendingOrder);
                             add_then_select(c, c.window.companies_page, "companyTable", "companyAddProspects",
                                             "companyStatus", "companies");
                         }});
    shots.push_back(settings_tab(1, "settings_automation"));
    shots.push_back(settings_tab(2, "settings_backups"));
    // The copy to the server, before and after: a local file stands for the server here.
    shots.push_back(Shot{"copy_store", [](DemoContext& c) {
                             // Placed beside the backup folder, not in it, so the copy does not
                             // lie among the backups.
                             const auto target = settings::BACKUP_DIR().parent_path() / "serveur_demo.db";
                             StoreOpener server = local_store(target);
                             // Changes only the text that describes the target; the copy still
                             // goes to the local file opened above.
                             server.description = "le serveur \"postgresql://orsanel@serveur.equipe.fr/orsanel\"";
                             std::unique_ptr<CopyStoreDialog> dialog(
                                 CopyStoreDialog::local_to_server(c.conn->path(), server, &c.window));
                             shoot_dialog(dialog.get(), c.out, "copy_store");
                             // The first picture left the dialog hidden, so it is shown again
                             // before the copy starts and stays open until the result is saved.
                             dialog->show();
                             dialog->start_copy();
                             wait_for([&] { return !dialog->running(); });
                             save(dialog.get(), c.out, "copy_store_done");
                             dialog->hide();
                         }});
    shots.push_back(settings_tab(3, "settings_store_local"));
    // The server's form filled in, and the answer of "Tester la connexion" from a port where
    // nothing listens; nothing is saved.
    shots.push_back({"settings_store_server", [](DemoContext& c) {
                         c.window.set_page(5);
                         SettingsPage& page = *c.window.settings_page;
                         auto* tabs = page.findChild<QTabWidget*>(QStringLiteral("settingsTabs"));
                         tabs->setCurrentIndex(3);
                         page.findChild<QRadioButton*>(QStringLiteral("storeServerRadio"))->setChecked(true);
                         page.findChild<QLineEdit*>(QStringLiteral("storeHost"))->setText(QStringLiteral("127.0.0.1"));
                         page.findChild<QLineEdit*>(QStringLiteral("storePort"))->setText(QStringLiteral("9"));
                         page.findChild<QLineEdit*>(QStringLiteral("storeDatabase"))->setText(QStringLiteral("orsanel"));
                         page.findChild<QLineEdit*>(QStringLiteral("storeUser"))->setText(QStringLiteral("alice"));
                         page.findChild<QLineEdit*>(QStringLiteral("storePassword"))->setText(QStringLiteral("demo"));
                         auto* test = page.findChild<QPushButton*>(QStringLiteral("testConnectionButton"));
                         test->click();
                         // The button is enabled again once the test has ended, so the answer is
                         // on the page when the picture is taken.
                         wait_for([test] { return test->isEnabled(); });
                         save(&c.window, c.out, "settings_store_server");
                         // Puts the choice back to the local store, so the page is not left on the
                         // server form.
                         page.findChild<QRadioButton*>(QStringLiteral("storeLocalRadio"))->setChecked(true);
                         tabs->setCurrentIndex(0);
                     }});
    return shots;
}

}  // namespace orsanel::shots
