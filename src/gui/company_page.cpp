/*
 * Runs a company's dialog with three tabs: its fields and actions, its BODACC announcements, and
 * its timeline. The constructor builds the tabs, then fills the two tables from the store. A
 * refresh queries BODACC on a second thread; the results come back to the dialog's thread, are
 * stored, and both tables are read again. `thread` is non-null for as long as a fetch is under
 * way, and it decides whether a new fetch may start, whether closing is refused and whether the
 * destructor has to wait. A dialog dismissed in the middle of a fetch is hidden, and deletes
 * itself once the fetch has been cleared away.
 */
#include "gui/company_page.h"

#include <exception>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include "config/settings.h"
#include "exports/excel_export.h"
#include "exports/file_name.h"
#include "gui/failure_text.h"
#include "gui/keyboard.h"
#include "gui/page_helpers.h"
#include "gui/store_writer.h"
#include "gui/ui_seams.h"
#include "services/bodacc_service.h"
#include "services/sirene_service.h"
#include "utils/helpers.h"
#include "utils/naf_codes.h"
#include "utils/logger.h"

namespace orsanel {

namespace {

// `key` is both the column read from the company row and the end of the value widget's object
// name, as in "field_siret". `label` is decoded as Latin-1.
struct FieldRow {
    const char* key;
    const char* label;
};

// The order here is the order of the form. `naf_2025_code` comes after `naf_code` because it is
// compared with it and dropped when equal.
constexpr FieldRow FIELDS[] = {
    {"legal_name", "Raison sociale"}, {"trade_name", "Nom commercial"}, {"siren", "SIREN"},
    {"siret", "SIRET"},               {"creation_date", "Date creation"}, {"activity_start_date", "Debut activite"},
    {"naf_code", "Code APE"},         {"naf_label", "Activite APE"},     {"naf_2025_code", "Code NAF 2025"},
    {"address", "Adresse"},
    {"postal_code", "Code postal"},   {"city", "Commune"},               {"department", "Departement"},
    {"region", "Region"},             {"status", "Statut"},              {"legal_form", "Forme juridique"},
    {"employee_range", "Tranche effectif"}, {"is_headquarters", "Siege"},
};

void log_failure(const char* action, const std::exception& error)
{
    get_logger()->error("{} : {}", action, error.what());
}

}  // namespace

// Runs on the fetch thread, and the service is created and destroyed there. Each outcome ends in
// `finished` or `failed`, and fetch_bodacc ties the thread's end to these two signals; an
// exception let through would leave the thread without its quit.
void BodaccWorker::run()
{
    try {
        BodaccService service;
        emit finished(service.search_by_siren(siren.toStdString()));
    } catch (const std::exception& error) {
        emit failed(QString::fromStdString(error.what()));
    } catch (...) {
        emit failed(QStringLiteral("Erreur inconnue"));
    }
}

// The parameters end in an underscore and are moved from, so the body and the later initialisers
// read the members `company` and `prospects`. Both repositories take the connection from the
// member `prospects`, which must therefore be declared before them.
CompanyDialog::CompanyDialog(Row company_, ProspectRepository prospects_, QWidget* parent)
    : QDialog(parent),
      company(std::move(company_)),
      prospects(std::move(prospects_)),
      company_repository(prospects.conn),
      bodacc_repository(prospects.conn)
{
    // The worker's `finished` signal carries Rows from one thread to another. Qt has to know the
    // type to copy it into a queued call.
    qRegisterMetaType<orsanel::Rows>();
    setObjectName(QStringLiteral("companyDialog"));
    const QString name = qtext(company.text("legal_name"));
    setWindowTitle(name.isEmpty() ? QStringLiteral("Fiche entreprise") : name);
    resize(860, 620);

    auto* layout = new QVBoxLayout(this);
    tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("companyTabs"));
    tabs->addTab(_company_tab(), QStringLiteral("Entreprise"));
    tabs->addTab(_bodacc_tab(), QStringLiteral("BODACC"));
    tabs->addTab(_history_tab(), QStringLiteral("Historique"));
    layout->addWidget(tabs);

    // These two write into tables and a label that _bodacc_tab and _history_tab create, so they
    // come after the tabs are built.
    load_bodacc();
    load_history();
    // Return right after the dialog opens must not add the company to the prospects.
    return_presses_focused_button(this);
    tab_leaves_views(this);
    // Focus begins on the tab bar, so no action button holds it when the dialog opens.
    tabs->tabBar()->setFocus();
}

// `thread` is null when no fetch is under way. The wait has to happen in this body: the QThread is
// a child of the dialog, destroyed right after it, and Qt does not allow a running QThread to be
// destroyed.
CompanyDialog::~CompanyDialog()
{
    // Only the parent's destruction can get here during a fetch; its thread must end first.
    // What it brings is not stored: nobody is left to show it.
    if (thread) thread->wait();
}

void CompanyDialog::open_modal(const Row& company, const ProspectRepository& prospects, QWidget* parent)
{
    auto* dialog = new CompanyDialog(company, prospects, parent);
    run_modal(*dialog);
    // No event loop runs between this test and the setting of the flag, so the queued
    // _clear_bodacc_worker cannot slip in between and miss it.
    if (dialog->fetching()) {
        // Dismissed by a route that cannot be refused (Escape): finish and store the fetch first.
        dialog->hide();
        dialog->delete_when_idle_ = true;
    } else {
        delete dialog;
    }
}

// An id of 0 makes load_bodacc and load_history show empty tables without a query, and
// on_bodacc_results store nothing.
std::int64_t CompanyDialog::company_id() const { return company.integer("id"); }

QWidget* CompanyDialog::_company_tab()
{
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    if (company.text("legal_name") == SireneService::MASKED_NAME) {
        auto* notice = new QLabel(QStringLiteral(
            "Diffusion partielle : l'INSEE masque le nom et l'adresse de cette entreprise a la demande de son "
            "proprietaire."));
        notice->setObjectName(QStringLiteral("maskedNotice"));
        notice->setWordWrap(true);
        layout->addWidget(notice);
    }
    auto* form = new QFormLayout;
    for (const auto& field : FIELDS) {
        QString text;
        if (std::string_view(field.key) == "is_headquarters") {
            // A company that is not the head office keeps the row, with a blank value.
            text = company.get(field.key).truthy() ? QStringLiteral("oui") : QString();
        } else if (std::string_view(field.key) == "naf_2025_code") {
            // Shown with its label, unless it is already the APE code above.
            const std::string code = company.text(field.key);
            // Leaves the whole row out, since no widget has been made yet. If naf_code is
            // "12.34X", a 2025 code of "12.34X" or "" is skipped; "56.78Y" shows as "56.78Y -
            // Conseil" when its label is "Conseil", and as "56.78Y" when it has none.
            if (code.empty() || code == company.text("naf_code")) continue;
            const std::string label = naf_label_for_code(code);
            text = qtext(label.empty() ? code : code + " - " + label);
        } else {
            text = display_text(company.get(field.key));
        }
        auto* value = plain_label(text);
        value->setObjectName(QStringLiteral("field_") + QString::fromLatin1(field.key));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setWordWrap(true);
        auto* label = new QLabel(QString::fromLatin1(field.label));
        // Set by hand because QFormLayout makes this link itself only for labels passed as text.
        label->setBuddy(value);
        form->addRow(label, value);
    }
    layout->addLayout(form);
    layout->addLayout(_buttons());
    layout->addStretch(1);
    return tab;
}

// The row is returned without a parent; its widgets are adopted by the tab once _company_tab adds
// it to the tab's layout.
QLayout* CompanyDialog::_buttons()
{
    auto* row = new QHBoxLayout;
    auto add = [this, row](const char* text, const char* name, auto slot) {
        auto* button = new QPushButton(QString::fromLatin1(text));
        button->setObjectName(QString::fromLatin1(name));
        connect(button, &QPushButton::clicked, this, slot);
        row->addWidget(button);
    };
    add("Ajouter aux prospects", "addProspectButton", [this] { add_prospect(); });
    add("Retirer des prospects", "removeProspectButton", [this] { remove_prospect(); });
    add("Copier SIREN", "copySirenButton", [this] { QApplication::clipboard()->setText(qtext(company.text("siren"))); });
    add("Copier SIRET", "copySiretButton", [this] { QApplication::clipboard()->setText(qtext(company.text("siret"))); });
    add("Exporter", "exportButton", [this] { export_one(); });
    add("Fiche officielle", "officialPageButton", [this] {
        url_opener().open(QUrl(QString::fromLatin1(COMPANY_DIRECTORY_URL) + QStringLiteral("/etablissement/") +
                               qtext(company.text("siret"))));
    });
    // _prospect_write uses this label for its waiting text, so it has to exist before the first
    // click.
    write_status = new QLabel;
    write_status->setObjectName(QStringLiteral("companyWriteStatus"));
    row->addWidget(write_status, 1);
    return row;
}

QWidget* CompanyDialog::_bodacc_tab()
{
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    auto* top = new QHBoxLayout;
    bodacc_refresh_btn = new QPushButton(QStringLiteral("Actualiser BODACC"));
    bodacc_refresh_btn->setObjectName(QStringLiteral("bodaccRefreshButton"));
    auto* open_button = new QPushButton(QStringLiteral("Ouvrir l'annonce"));
    open_button->setObjectName(QStringLiteral("bodaccOpenButton"));
    bodacc_status = new QLabel;
    bodacc_status->setObjectName(QStringLiteral("bodaccStatus"));
    top->addWidget(bodacc_refresh_btn);
    top->addWidget(open_button);
    top->addStretch(1);
    top->addWidget(bodacc_status);
    layout->addLayout(top);

    bodacc_table = new QTableWidget(0, 4);
    bodacc_table->setObjectName(QStringLiteral("bodaccTable"));
    bodacc_table->setHorizontalHeaderLabels(
        {QStringLiteral("Publication"), QStringLiteral("Type"), QStringLiteral("Titre"), QStringLiteral("Description")});
    bodacc_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    bodacc_table->horizontalHeader()->setStretchLastSection(true);
    bodacc_table->horizontalHeader()->resizeSection(0, 100);
    bodacc_table->horizontalHeader()->resizeSection(1, 170);
    bodacc_table->horizontalHeader()->resizeSection(2, 220);
    bodacc_table->verticalHeader()->hide();
    bodacc_table->setWordWrap(true);
    bodacc_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    bodacc_table->setSelectionMode(QAbstractItemView::SingleSelection);
    bodacc_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With sorting on, Qt may move a row as soon as an item is set in the sorted column, and
    // load_bodacc would put the rest of that row's cells elsewhere.
    bodacc_table->setSortingEnabled(false);
    layout->addWidget(bodacc_table, 1);

    connect(bodacc_refresh_btn, &QPushButton::clicked, this, &CompanyDialog::fetch_bodacc);
    connect(open_button, &QPushButton::clicked, this, &CompanyDialog::open_bodacc_source);
    // The cell's position is ignored: a double click also makes the row current, and
    // open_bodacc_source reads the current row.
    connect(bodacc_table, &QTableWidget::cellDoubleClicked, this, [this] { open_bodacc_source(); });
    return tab;
}

QWidget* CompanyDialog::_history_tab()
{
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    history_table = new QTableWidget(0, 4);
    history_table->setObjectName(QStringLiteral("historyTable"));
    history_table->setHorizontalHeaderLabels(
        {QStringLiteral("Date"), QStringLiteral("Source"), QStringLiteral("Evenement"), QStringLiteral("Details")});
    auto* header = history_table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::Interactive);
    header->setSectionResizeMode(3, QHeaderView::Stretch);
    history_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    history_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    history_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    history_table->setWordWrap(true);
    history_table->verticalHeader()->hide();
    layout->addWidget(history_table);
    return tab;
}

void CompanyDialog::add_prospect()
{
    // The id is captured by value, so the closure holds all it needs when the writer runs it
    // later.
    _prospect_write([id = company_id()](ProspectRepository& repo) { repo.add(id); },
                    QStringLiteral("Ajout aux prospects en attente..."), QStringLiteral("Entreprise ajoutee aux prospects."),
                    "Ajout aux prospects impossible");
}

void CompanyDialog::remove_prospect()
{
    _prospect_write([id = company_id()](ProspectRepository& repo) { repo.remove(id); },
                    QStringLiteral("Retrait des prospects en attente..."),
                    QStringLiteral("Entreprise retiree des prospects."), "Retrait des prospects impossible");
}

// Takes the change as a closure over a repository, so that one piece of code serves both the
// writer's connection and the dialog's own repository.
void CompanyDialog::_prospect_write(std::function<void(ProspectRepository&)> write, const QString& waiting,
                                    const QString& done, const char* failure)
{
    // Both routes below end here. It can run after this function has returned, hence the copy of
    // `done`; `failure` is a plain pointer and must be a string literal, as it is in both callers.
    auto finish = [this, done, failure](std::exception_ptr error) {
        write_status->clear();
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const MaskedUnitRefused& refusal) {
                // A rule, not a failure: the repository's own words say why.
                dialogs().warning(this, QStringLiteral("Prospects"), QString::fromUtf8(refusal.what()));
            } catch (const std::exception& e) {
                log_failure(failure, e);
                dialogs().critical(this, QStringLiteral("Prospects"),
                                   QString::fromLatin1(failure) + QStringLiteral(" : ") + QString::fromStdString(e.what()));
            }
            return;
        }
        // The timeline is read again before the success message, so it is already up to date
        // behind the box. A refused or failed write returns earlier and leaves the table alone.
        load_history();
        dialogs().information(this, QStringLiteral("Prospects"), done);
    };
    if (StoreWriter* writer = store_writer()) {
        // The store may be held by a worker's save: the dialog says so and stays usable.
        write_status->setText(waiting);
        // Submitting returns no result; the outcome arrives through `finish`, which also clears
        // the waiting text.
        writer->submit(
            this, [write](const std::shared_ptr<Connection>& conn) {
                ProspectRepository own(conn);
                write(own);
            },
            finish);
        return;
    }
    std::exception_ptr error;
    try {
        write(prospects);
    } catch (...) {
        // The exception is carried as a value, so the direct route reports errors exactly as the
        // writer's route does.
        error = std::current_exception();
    }
    finish(error);
}

void CompanyDialog::export_one()
{
    try {
        const auto path = file_in_folder(settings::EXPORT_DIR(), "entreprise_" + company.text("siret") + ".xlsx");
        // The export takes a list, here of one company, and returns the path that the message
        // shows. For SIRET "12345678900011" the file name asked for is
        // "entreprise_12345678900011.xlsx".
        auto written = export_companies({company}, path);
        dialogs().information(this, QStringLiteral("Export"),
                              QStringLiteral("Export cree : ") + QString::fromStdString(path_utf8(written)));
    } catch (const std::exception& error) {
        log_failure("Export impossible", error);
        dialogs().critical(this, QStringLiteral("Export"), QStringLiteral("Impossible d'exporter : ") + failure_text(error));
    }
}

// Replaces bodacc_rows and the table together. open_bodacc_source relies on the two matching, so
// neither should be changed alone.
void CompanyDialog::load_bodacc()
{
    const auto id = company_id();
    bodacc_rows = id != 0 ? bodacc_repository.list_for_company(id) : Rows{};
    bodacc_table->setRowCount(static_cast<int>(bodacc_rows.size()));
    int r = 0;
    for (const auto& row : bodacc_rows) {
        int c = 0;
        for (const char* key : {"publication_date", "event_type", "title", "description"}) {
            auto* item = new QTableWidgetItem(qtext(row.text(key)));
            // The first cell keeps the row's index in bodacc_rows: with three announcements the
            // cells carry 0, 1 and 2. This is how a table row leads back to its `source_url`,
            // which has no column.
            if (c == 0) item->setData(Qt::UserRole, r);
            bodacc_table->setItem(r, c++, item);
        }
        ++r;
    }
    // Heights are worked out from the wrapped text, so the cells must be filled first.
    bodacc_table->resizeRowsToContents();
    bodacc_status->setText(QStringLiteral("%1 annonce(s) enregistree(s)").arg(bodacc_rows.size()));
    // Makes the first announcement current, so the open button has something to act on without a
    // click in the table.
    if (!bodacc_rows.empty()) bodacc_table->selectRow(0);
}

// Goes from the current row to the index stored in its first cell, and from there to the
// announcement's link. With no current row, an index out of range or an empty link, it returns
// without a message.
void CompanyDialog::open_bodacc_source()
{
    const int row = bodacc_table->currentRow();
    if (row < 0) return;
    auto* first = bodacc_table->item(row, 0);
    if (!first) return;
    bool ok = false;
    const int index = first->data(Qt::UserRole).toInt(&ok);
    if (!ok || index < 0 || index >= static_cast<int>(bodacc_rows.size())) return;
    const std::string url = bodacc_rows[static_cast<size_t>(index)].text("source_url");
    if (url.empty()) return;
    // The address comes from the registry: only a web page is opened, never a file or a program.
    if (!BodaccService::_web_link(url)) {
        const QString shown = qtext(url);
        dialogs().warning(this, QStringLiteral("BODACC"),
                          QStringLiteral("Lien de l'annonce refuse : seules les adresses web (https:// ou http://) "
                                         "sont ouvertes.\n") +
                              (shown.size() > 120 ? shown.left(120) + QStringLiteral("...") : shown));
        return;
    }
    url_opener().open(QUrl(qtext(url)));
}

void CompanyDialog::load_history()
{
    const auto id = company_id();
    // Reading again replaces the whole table; an id of 0 empties it without a query.
    const Rows rows = id != 0 ? company_repository.company_history(id) : Rows{};
    history_table->setRowCount(static_cast<int>(rows.size()));
    int r = 0;
    for (const auto& row : rows) {
        QString title = qtext(row.text("title"));
        if (row.text("source") == "Modification") {
            // A "Modification" carries a field's name as its title. The label replaces it when
            // there is one; otherwise the name itself stays. The length is passed too, so the
            // label needs no terminating zero.
            if (auto label = CompanyRepository::tracked_field_label(row.text("title"))) {
                title = QString::fromUtf8(label->data(), static_cast<int>(label->size()));
            }
        }
        history_table->setItem(r, 0, new QTableWidgetItem(qtext(row.text("occurred_at"))));
        history_table->setItem(r, 1, new QTableWidgetItem(qtext(row.text("source"))));
        history_table->setItem(r, 2, new QTableWidgetItem(title));
        history_table->setItem(r, 3, new QTableWidgetItem(qtext(row.text("description"))));
        ++r;
    }
    history_table->resizeRowsToContents();
}

// Starts one fetch and returns at once. The connections below carry it to its end: results or
// error to the dialog, then the worker's deletion, the thread's end and _clear_bodacc_worker.
void CompanyDialog::fetch_bodacc()
{
    // One fetch at a time: a second start would overwrite `thread` and `worker` while they are in
    // use.
    if (thread) return;
    bodacc_status->setText(QStringLiteral("Interrogation BODACC en cours..."));
    bodacc_refresh_btn->setEnabled(false);

    // Taken before the thread starts and released in _clear_bodacc_worker, so it spans the storing
    // of the results as well as the query.
    writing_ = WritingWork::begin();
    thread = new QThread(this);
    // Created without a parent, because Qt does not move an object that has one to another thread.
    worker = new BodaccWorker(qtext(company.text("siren")));
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &BodaccWorker::run);
    // The dialog lives in another thread than the worker, so this call and the next are queued,
    // and the store and widgets are touched on the dialog's thread only.
    connect(worker, &BodaccWorker::finished, this, &CompanyDialog::on_bodacc_results);
    connect(worker, &BodaccWorker::failed, this, &CompanyDialog::on_bodacc_error);
    // Quitting straight from the worker's thread lets the destructor wait for the thread once
    // the event loop has ended (the window closed after the dialog was dismissed).
    connect(worker, &BodaccWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
    connect(worker, &BodaccWorker::failed, thread, &QThread::quit, Qt::DirectConnection);
    // The worker lives in the fetch thread. Its deletion is still carried out when that thread
    // finishes, even though quit has been asked for first.
    connect(worker, &BodaccWorker::finished, worker, &QObject::deleteLater);
    connect(worker, &BodaccWorker::failed, worker, &QObject::deleteLater);
    // Queued to the dialog after the result or error, which was emitted earlier, so the results
    // are handled before the cleanup. It also resets `thread` before the QThread is deleted by the
    // next connection.
    connect(thread, &QThread::finished, this, &CompanyDialog::_clear_bodacc_worker);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// Stores the announcements, then rebuilds both tables from the store rather than from the list
// received. If storing fails, the tables stay as they were and the failure takes the same path as
// a failed query.
void CompanyDialog::on_bodacc_results(const Rows& announcements)
{
    const auto id = company_id();
    try {
        if (id != 0) bodacc_repository.upsert_events(id, announcements);
    } catch (const std::exception& error) {
        on_bodacc_error(QString::fromStdString(error.what()));
        return;
    }
    load_bodacc();
    load_history();
    // Comes after load_bodacc, which writes its own text to this label. The number is what the
    // fetch found, and may differ from the number of stored announcements in the table.
    bodacc_status->setText(
        QStringLiteral("Actualisation terminee : %1 annonce(s) trouvee(s).").arg(announcements.size()));
}

// Serves both a failed query and a failed store. The status is cleared first because it still says
// that the query is running.
void CompanyDialog::on_bodacc_error(const QString& message)
{
    bodacc_status->clear();
    // A dialog already dismissed has nobody to tell; its failure is only logged.
    if (delete_when_idle_) {
        get_logger()->error("BODACC indisponible : {}", message.toStdString());
        return;
    }
    dialogs().critical(this, QStringLiteral("BODACC indisponible"), message);
}

// Last step of a fetch, on the dialog's thread. Resetting `thread` is what allows a new fetch,
// lets the dialog close and spares the destructor its wait; the objects themselves are freed by
// their own deleteLater.
void CompanyDialog::_clear_bodacc_worker()
{
    worker = nullptr;
    thread = nullptr;
    bodacc_refresh_btn->setEnabled(true);
    // Its announcements are stored by now (queued before the thread's end).
    writing_.reset();
    emit bodacc_idle();
    // deleteLater only schedules the deletion, so the slots called by bodacc_idle and the rest of
    // this one still have a live dialog.
    if (delete_when_idle_) deleteLater();
}

// Refuses to close while a fetch runs. A dismissal that does not pass through here is dealt with
// in open_modal, which keeps the hidden dialog alive.
void CompanyDialog::closeEvent(QCloseEvent* event)
{
    if (thread) {
        dialogs().information(this, QStringLiteral("BODACC"), QStringLiteral("Attendez la fin de l'actualisation BODACC."));
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace orsanel
