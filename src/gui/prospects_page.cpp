/*
 * Runs the prospects screen: a sortable table with a detail form and a journal, and a board, both
 * shown from the one list `rows`. refresh() reads that list and `_show_rows` rebuilds the board at
 * once but the table only when it is in sight; until then `table_pending_` says that its cells
 * still point into an earlier list. Saves, journal entries and board moves pass through `_write`,
 * while the bulk actions call the repository directly. Unsaved edits are found by comparing the
 * form with `detail_loaded_`. The registry check and the background score recalculation each have
 * their own thread and report back on the GUI thread.
 */
#include "gui/prospects_page.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include <QBrush>
#include <QColor>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include "config/settings.h"
#include "database/repositories/alert_repository.h"
#include "database/repositories/settings_repository.h"
#include "exports/excel_export.h"
#include "exports/staged_file.h"
#include "gui/bulk_action_dialog.h"
#include "gui/company/company_page.h"
#include "gui/failure_text.h"
#include "gui/keyboard.h"
#include "gui/page_helpers.h"
#include "gui/reminder_field.h"
#include "gui/sortable_table_widget_item.h"
#include "gui/store_writer.h"
#include "gui/ui_seams.h"
#include "gui/view_state.h"
#include "gui/writing_work.h"
#include "utils/clock.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/validators.h"

namespace orsanel {

namespace {

// Row field shown by each table column, in the order of HEADERS.
constexpr const char* COLUMN_FIELDS[] = {"legal_name", "siret",        "creation_date",  "address", "postal_code",
                                         "city",       "naf_code",     "prospect_score", "prospect_priority",
                                         "prospect_status", "next_action", "reminder_at", "last_contact_at"};
// Index of `prospect_score` in COLUMN_FIELDS, counted from 0, and of "Score" in HEADERS. It must
// follow when a column is inserted before it, or _fill_table() would give a number to the wrong
// column.
constexpr int SCORE_COLUMN = 7;
// Starting widths that show a whole SIRET, a date and time, and the start of a name and an
// address; the user resizes from there.
constexpr int COLUMN_WIDTHS[] = {230, 130, 115, 210, 60, 130, 80, 60, 80, 110, 190, 150, 150};

// One read-only line of the company tab. The key names the widget (`siren` gives `field_siren`)
// and is how _fill_detail() finds it again in `company_fields`.
struct CompanyField {
    const char* key;
    const char* label;
};

// Each key here is filled by _fill_detail(), most from the row column of the same name. `naf`,
// `is_headquarters` and `company_status` are composed or read there separately, so a key added
// here needs its line there too.
constexpr CompanyField COMPANY_FIELDS[] = {
    {"legal_name", "Raison sociale"},       {"trade_name", "Nom commercial"},   {"siren", "SIREN"},
    {"siret", "SIRET"},                     {"creation_date", "Date creation"}, {"activity_start_date", "Debut activite"},
    {"naf", "Activite APE"},                {"address", "Adresse"},             {"postal_code", "Code postal"},
    {"city", "Commune"},                    {"department", "Departement"},      {"region", "Region"},
    {"legal_form", "Forme juridique"},      {"employee_range", "Tranche effectif"}, {"is_headquarters", "Siege"},
    {"company_status", "Etat entreprise"},
};

// Reads each value by pointer and length, so the values need not end with a null character.
template <typename Values>
QStringList texts_of(const Values& values)
{
    QStringList list;
    for (auto value : values) list << QString::fromUtf8(value.data(), static_cast<int>(value.size()));
    return list;
}

// The first entry carries empty data, which refresh() hands to the repository as "no filter"; the
// others carry their value as both text and data. _show_rows() relies on this layout when it takes
// an index above 0 as a filter in use.
QComboBox* filter_combo(const QString& all_text, const QStringList& values, const char* name, const QString& accessible)
{
    auto* combo = new QComboBox;
    combo->setObjectName(QString::fromLatin1(name));
    combo->setAccessibleName(accessible);
    combo->addItem(all_text, QString());
    for (const auto& value : values) combo->addItem(value, value);
    return combo;
}

QString row_text(const Row& row, const char* key) { return display_text(row.get(key)); }

// A row on screen may name a prospect removed meanwhile (from the company dialog): the write
// would change nothing, so the user is told instead. The check and the write are one
// transaction, so that a removal cannot land between them.
void on_existing_prospect(ProspectRepository& repository, qint64 prospect_id, const std::function<void()>& write)
{
    // The lock is declared before the transaction and therefore released after it has ended. An
    // exception from the check or from `write` skips the commit.
    auto guard = repository.conn->lock();
    Transaction transaction(*repository.conn);
    if (!repository.has_prospect(prospect_id)) throw ProspectNotFound();
    write();
    transaction.commit();
}

// What a user reads when a file cannot be written where the settings point.
QString export_failure_text(const std::exception& error, const std::filesystem::path& folder)
{
    // The folder is fine, the workbook of that name is not: the file is named.
    if (dynamic_cast<const FileReplaceError*>(&error)) return QStringLiteral("Impossible d'exporter : ") + failure_text(error);
    // Other file system errors are blamed on the folder, which the user can change in the
    // settings. An exception of neither kind shows its own message.
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        return QStringLiteral("Impossible d'ecrire dans le dossier d'export %1. Choisissez un autre dossier dans les "
                              "parametres.")
            .arg(QString::fromStdString(path_utf8(folder)));
    }
    return QString::fromStdString(error.what());
}

// The whole-row scroll area of a detail tab.
QScrollArea* scrolled(QWidget* content)
{
    // The scroll area becomes the owner of `content` through setWidget(), so callers need not keep
    // or delete it.
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(content);
    return area;
}

}  // namespace

// HEADERS, COLUMN_FIELDS and COLUMN_WIDTHS are parallel lists of 13 entries: the same index must
// mean the same column in all three. The table takes its column count from this one and its cell
// values from COLUMN_FIELDS.
const QStringList ProspectsPage::HEADERS = {
    QStringLiteral("Entreprise"), QStringLiteral("SIRET"),     QStringLiteral("Date creation"),
    QStringLiteral("Adresse"),    QStringLiteral("CP"),        QStringLiteral("Ville"),
    QStringLiteral("Code APE"),   QStringLiteral("Score"),     QStringLiteral("Priorite"),
    QStringLiteral("Statut"),     QStringLiteral("Prochaine action"), QStringLiteral("Rappel"),
    QStringLiteral("Dernier contact")};

// Builds the widgets, then connects them, then reads the list. The order matters:
// _build_table_view() creates the detail tabs that are disabled further down, and the first
// reading needs the filters, the board and the table to exist. `building_` stays true until the
// end, which makes that first reading fill the table and the detail whatever tab is current.
ProspectsPage::ProspectsPage(ProspectRepository repository_, QWidget* parent, FirstLoad first_load)
    : QWidget(parent), repository(std::move(repository_))
{
    setObjectName(QStringLiteral("prospectsPage"));
    // The scores come before the refresh() at the end, so that the first list shown already holds
    // the new values.
    if (first_load == FirstLoad::Now) {
        try {
            repository.recalculate_scores();
        } catch (const std::exception& error) {
            // The stored scores stay as they were; the page still opens.
            get_logger()->error("Recalcul des scores impossible : {}", error.what());
        }
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(page_title(QStringLiteral("Prospects")));

    status_filter = filter_combo(QStringLiteral("Tous les statuts"), texts_of(ProspectRepository::STATUSES),
                                 "statusFilter", QStringLiteral("Filtrer par statut"));
    priority_filter = filter_combo(QStringLiteral("Toutes les priorites"), texts_of(ProspectRepository::PRIORITIES),
                                   "priorityFilter", QStringLiteral("Filtrer par priorite"));
    // It starts with its "all" entry alone; _rebuild_tag_filter() fills in the lists from the
    // store at each reading.
    tag_filter = filter_combo(QStringLiteral("Toutes les listes"), {}, "tagFilter", QStringLiteral("Filtrer par liste"));
    // Long list names must not squeeze the search field.
    tag_filter->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    tag_filter->setMinimumContentsLength(12);
    search_text = new QLineEdit;
    search_text->setObjectName(QStringLiteral("searchText"));
    search_text->setPlaceholderText(QStringLiteral("Entreprise, ville, SIREN ou SIRET"));
    search_text->setAccessibleName(QStringLiteral("Rechercher un prospect"));
    search_text->setClearButtonEnabled(true);
    search_text->setToolTip(search_text->placeholderText());
    due_only = new QCheckBox(QStringLiteral("Relances dues"));
    due_only->setObjectName(QStringLiteral("dueOnly"));
    refresh_btn = new QPushButton(QStringLiteral("Actualiser"));
    refresh_btn->setObjectName(QStringLiteral("refreshButton"));
    delete_btn = new QPushButton(QStringLiteral("Supprimer la selection"));
    delete_btn->setObjectName(QStringLiteral("dangerButton"));
    auto* filters = new QHBoxLayout;
    filters->addWidget(status_filter);
    filters->addWidget(priority_filter);
    filters->addWidget(tag_filter);
    filters->addWidget(search_text, 1);
    filters->addWidget(due_only);
    filters->addWidget(refresh_btn);
    filters->addWidget(delete_btn);
    layout->addLayout(filters);

    // fromLatin1() turns each byte into one character, so the labels given here must stay without
    // accents: an accented letter in UTF-8 takes two bytes and would show as two characters.
    auto button = [](const char* text, const char* name) {
        auto* b = new QPushButton(QString::fromLatin1(text));
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    bulk_btn = button("Actions groupees", "bulkButton");
    add_tag_btn = button("Ajouter a une liste", "addTagButton");
    remove_tag_btn = button("Retirer d'une liste", "removeTagButton");
    export_selection_btn = button("Exporter la selection", "exportSelectionButton");
    selection_label = new QLabel(QStringLiteral("0 selectionne"));
    selection_label->setObjectName(QStringLiteral("selectionLabel"));
    auto* bulk_row = new QHBoxLayout;
    bulk_row->addWidget(bulk_btn);
    bulk_row->addWidget(add_tag_btn);
    bulk_row->addWidget(remove_tag_btn);
    bulk_row->addWidget(export_selection_btn);
    bulk_row->addStretch(1);
    bulk_row->addWidget(selection_label);
    layout->addLayout(bulk_row);

    check_now_btn = button("Verifier maintenant", "checkProspectsButton");
    check_now_btn->setToolTip(QStringLiteral("Relit vos prospects dans Sirene et le BODACC et signale ce qui a change"));
    cancel_check_btn = button("Annuler", "cancelCheckButton");
    // There is nothing to cancel yet: check_now() enables this button and disables the other one,
    // and the end of the thread swaps them back.
    cancel_check_btn->setEnabled(false);
    // It may carry a registry's message.
    check_status = plain_label();
    check_status->setObjectName(QStringLiteral("checkStatus"));
    auto* check_row = new QHBoxLayout;
    check_row->addWidget(check_now_btn);
    check_row->addWidget(cancel_check_btn);
    check_row->addWidget(check_status, 1);
    layout->addLayout(check_row);
    connect(check_now_btn, &QPushButton::clicked, this, &ProspectsPage::check_now);
    connect(cancel_check_btn, &QPushButton::clicked, this, &ProspectsPage::cancel_check);

    // Where the prospects will show, a first start says how to make one.
    empty_hint = new QLabel;
    empty_hint->setObjectName(QStringLiteral("prospectsHint"));
    empty_hint->setWordWrap(true);
    // Hidden until _show_rows() knows whether the list is empty, and if so whether the filters are
    // the reason.
    empty_hint->hide();
    layout->addWidget(empty_hint);

    board = new ProspectBoard;
    // _mark_alerted_cards() walks the board's cards through these lists.
    kanban_lists = board->kanban_lists;
    kanban_counts = board->kanban_counts;
    view_tabs = new QTabWidget;
    view_tabs->setObjectName(QStringLiteral("viewTabs"));
    // Adding the first tab makes it current and emits currentChanged. The handler is connected
    // further down, after both tabs are in, so it does not run on a half-built page.
    view_tabs->addTab(_build_table_view(), QStringLiteral("Tableau"));
    view_tabs->addTab(board, QStringLiteral("Kanban"));
    layout->addWidget(view_tabs, 1);

    // The combo boxes and the check box read the list at each change, whereas the search waits for
    // Return: typing a word costs one reading, not one per letter.
    connect(status_filter, &QComboBox::currentIndexChanged, this, &ProspectsPage::refresh);
    connect(priority_filter, &QComboBox::currentIndexChanged, this, &ProspectsPage::refresh);
    connect(tag_filter, &QComboBox::currentIndexChanged, this, &ProspectsPage::refresh);
    connect(due_only, &QCheckBox::toggled, this, &ProspectsPage::refresh);
    connect(search_text, &QLineEdit::returnPressed, this, &ProspectsPage::refresh);
    // The field's clear button empties it: the whole list comes back.
    connect(search_text, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Without the `read_once_` test, emptying the field would start the first reading of a
        // page that is still waiting for it.
        if (text.isEmpty() && read_once_) refresh();
    });
    connect(refresh_btn, &QPushButton::clicked, this, &ProspectsPage::refresh);
    connect(delete_btn, &QPushButton::clicked, this, &ProspectsPage::delete_selected);
    connect(bulk_btn, &QPushButton::clicked, this, &ProspectsPage::bulk_edit);
    connect(add_tag_btn, &QPushButton::clicked, this, &ProspectsPage::add_tag_to_selection);
    connect(remove_tag_btn, &QPushButton::clicked, this, &ProspectsPage::remove_tag_from_selection);
    connect(export_selection_btn, &QPushButton::clicked, this, &ProspectsPage::export_selection);
    // A table left behind while the board was showing is rebuilt before the selection is handled.
    // In the other order _row_at() would return nothing for the pending table, and the detail
    // would be emptied as if no prospect were selected.
    connect(view_tabs, &QTabWidget::currentChanged, this, [this] {
        if (!_kanban_showing() && table_pending_) _rebuild_table();
        _selection_changed();
    });
    connect(board, &ProspectBoard::prospect_moved, this, &ProspectsPage::_kanban_moved);
    connect(board, &ProspectBoard::card_activated, this, [this](QListWidgetItem* card) { _open_kanban_company(card); });
    connect(board, &ProspectBoard::selection_changed, this, &ProspectsPage::_selection_changed);

    // This must come before the first refresh(), which enables the tabs again through
    // _fill_detail() and the buttons through _selection_changed() when there is a prospect to
    // show.
    details_tabs->setEnabled(false);
    for (auto* b : {delete_btn, bulk_btn, add_tag_btn, remove_tag_btn, export_selection_btn}) b->setEnabled(false);

    if (first_load == FirstLoad::Now) refresh();
    building_ = false;
}

// Both threads are children of the page, and Qt aborts the program when a QThread is destroyed
// while running, so each one is waited for before the children go.
ProspectsPage::~ProspectsPage()
{
    // A running check is cut at its next step (nothing of it is saved) and waited for.
    if (check_thread_) {
        // cancel() tells the check to stop, quit() ends the thread's event loop once the worker
        // has returned to it, and wait() blocks until the thread is over. Without the first step,
        // closing would last as long as the whole check.
        check_monitor_->cancel();
        check_thread_->quit();
        check_thread_->wait();
    }
    // The recalculation writes through a connection of its own in one short transaction; it is
    // let finish rather than cut.
    if (score_thread_) score_thread_->wait();
}

// Starts the recalculation at most once in the page's life: `score_thread_` is not reset when the
// thread ends, so a later call returns at once. The result travels in a shared counter that starts
// at -1 and keeps that value when the work throws.
void ProspectsPage::recalculate_scores_in_background()
{
    if (score_thread_) return;
    // Over thousands of prospects joined to their companies the reading alone costs more than a
    // start should; the page shows the stored scores meanwhile.
    auto written = std::make_shared<qint64>(-1);
    // The job holds a copy of the path, the shared counter and the writing marker, but no pointer
    // to the page. It opens its own connection, so the page's one stays free for the GUI thread.
    score_thread_ = QThread::create([path = repository.conn->path(), written, writing = WritingWork::begin()]() mutable {
        try {
            ProspectRepository own(Connection::open(path, Connection::OpenMode::ReadWrite));
            *written = own.recalculate_scores();
        } catch (const std::exception& error) {
            // The stored scores stay as they were.
            get_logger()->error("Recalcul des scores impossible : {}", error.what());
        }
        // The marker was taken on the calling thread before the start. It is dropped here after
        // success and failure alike, since the exception has been caught above.
        writing.reset();
    });
    score_thread_->setObjectName(QStringLiteral("score-recalculation"));
    score_thread_->setParent(this);
    // With the page as receiver this runs on the GUI thread, after the job has ended, so the
    // counter is no longer being written when it is read here.
    connect(score_thread_, &QThread::finished, this, [this, written] {
        // 0 means that no score differed and -1 that the work failed: in both cases the list on
        // screen is still right and is not read again. The closing signal is sent in every case.
        if (*written > 0) {
            if (read_once_) refresh();
            emit changed();
        }
        emit scores_recalculated(*written);
    });
    score_thread_->start();
}

// Builds the table tab: the table above, and below it the detail tabs beside the journal. The
// constructor uses `table` and `details_tabs` right after, so both must be set here.
QWidget* ProspectsPage::_build_table_view()
{
    table = new QTableWidget(0, static_cast<int>(HEADERS.size()));
    table->setObjectName(QStringLiteral("prospectTable"));
    table->setAccessibleName(QStringLiteral("Prospects"));
    table->setHorizontalHeaderLabels(HEADERS);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setStretchLastSection(true);
    for (int c = 0; c < static_cast<int>(std::size(COLUMN_WIDTHS)); ++c) table->setColumnWidth(c, COLUMN_WIDTHS[c]);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Cells cannot be edited in place; a prospect changes through the detail form, where the
    // e-mail address is checked and unsaved edits are tracked.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->setStyleSheet(QStringLiteral("QTableWidget::item:selected { background: #0f766e; color: white; }"));
    // Every row keeps the same height of 26 pixels, so filling a long list does not involve
    // measuring the content of its rows.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setMinimumSectionSize(22);
    table->verticalHeader()->setDefaultSectionSize(26);
    table->setMinimumHeight(100);
    // The user may sort by any column, so a table row number says nothing about a position in
    // `rows`; _row_at() makes the translation.
    table->setSortingEnabled(true);
    table->sortByColumn(0, Qt::AscendingOrder);
    connect(table, &QTableWidget::itemSelectionChanged, this, &ProspectsPage::_selection_changed);
    connect(table, &QTableWidget::cellDoubleClicked, this, [this] { open_company(); });
    on_return(table, [this] { open_company(); });

    details_tabs = new QTabWidget;
    details_tabs->setObjectName(QStringLiteral("detailsTabs"));
    details_tabs->addTab(scrolled(_company_tab()), QStringLiteral("Entreprise"));
    details_tabs->addTab(scrolled(_qualification_tab()), QStringLiteral("Qualification"));

    details_splitter = new QSplitter(Qt::Horizontal);
    details_splitter->setObjectName(QStringLiteral("detailsSplitter"));
    details_splitter->addWidget(details_tabs);
    details_splitter->addWidget(_journal());
    details_splitter->setChildrenCollapsible(false);
    details_splitter->setHandleWidth(6);
    details_splitter->setStretchFactor(0, 1);
    details_splitter->setStretchFactor(1, 1);
    details_splitter->setSizes({680, 500});

    content_splitter = new QSplitter(Qt::Vertical);
    content_splitter->setObjectName(QStringLiteral("contentSplitter"));
    content_splitter->addWidget(table);
    content_splitter->addWidget(details_splitter);
    content_splitter->setChildrenCollapsible(false);
    content_splitter->setHandleWidth(6);
    // With factors 0 and 1, extra window height goes to the detail, and the table keeps its own
    // height until the user drags the handle.
    content_splitter->setStretchFactor(0, 0);
    content_splitter->setStretchFactor(1, 1);
    content_splitter->setSizes({260, 420});

    auto* tab = new QWidget;
    auto* tab_layout = new QVBoxLayout(tab);
    tab_layout->setContentsMargins(0, 0, 0, 0);
    tab_layout->addWidget(content_splitter);
    return tab;
}

// Creates one read-only line per entry of COMPANY_FIELDS and registers it in `company_fields`
// under its key. _fill_detail() writes there, and _settle_unsaved() reads the company's name back
// from there.
QWidget* ProspectsPage::_company_tab()
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->addWidget(section_title(QStringLiteral("Informations entreprise")));
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (const auto& field : COMPANY_FIELDS) {
        auto* edit = new QLineEdit;
        edit->setReadOnly(true);
        edit->setObjectName(QStringLiteral("field_") + QString::fromLatin1(field.key));
        auto* label = new QLabel(QString::fromLatin1(field.label));
        label->setBuddy(edit);
        form->addRow(label, edit);
        company_fields[field.key] = edit;
    }
    level_form_labels(form);
    layout->addLayout(form);
    layout->addStretch(1);
    return content;
}

// Creates the editable form. Its nine values travel as a list of texts through _detail_texts(),
// _set_detail_texts() and `waiting_saves_`, and as named values in _save_detail(). A field added
// here has to be added in each of those methods, or its edits would be neither noticed nor stored.
QWidget* ProspectsPage::_qualification_tab()
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->addWidget(section_title(QStringLiteral("Qualification et prochaine action")));

    score = new QLabel(QStringLiteral("0 / 100"));
    score->setObjectName(QStringLiteral("prospectScore"));
    status = new QComboBox;
    status->setObjectName(QStringLiteral("prospectStatus"));
    status->addItems(texts_of(ProspectRepository::STATUSES));
    priority = new QComboBox;
    priority->setObjectName(QStringLiteral("prospectPriority"));
    priority->addItems(texts_of(ProspectRepository::PRIORITIES));
    // The user's own list names.
    tags_label = plain_label(QStringLiteral("Aucune"));
    tags_label->setObjectName(QStringLiteral("tagsLabel"));
    tags_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tags_label->setWordWrap(true);
    auto line = [](const char* name) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(name));
        return edit;
    };
    contact_name = line("contactName");
    contact_email = line("contactEmail");
    contact_phone = line("contactPhone");
    website = line("website");
    next_action = line("nextAction");
    reminder_enabled = new QCheckBox(QStringLiteral("Programmer un rappel"));
    reminder_enabled->setObjectName(QStringLiteral("reminderEnabled"));
    reminder_at = make_reminder_field(QStringLiteral("reminderAt"));
    notes = new QTextEdit;
    notes->setObjectName(QStringLiteral("notes"));
    // Pasted text loses its formatting on entry, which matches the storage: notes are read back
    // with toPlainText().
    notes->setAcceptRichText(false);
    // Tab leaves the notes as it leaves every other field: a tab character has no use there, and
    // a field that Tab cannot leave traps the keyboard.
    notes->setTabChangesFocus(true);
    notes->setPlaceholderText(QStringLiteral("Notes commerciales"));
    notes->setMaximumHeight(90);
    // An unticked box counts as an empty reminder in _detail_texts() whatever date the field
    // holds, so the field can be used only while the box is ticked.
    connect(reminder_enabled, &QCheckBox::toggled, reminder_at, &QWidget::setEnabled);

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto row = [form](const char* label, QWidget* field) {
        auto* text = new QLabel(QString::fromLatin1(label));
        text->setBuddy(field);
        form->addRow(text, field);
        field->setAccessibleName(QString::fromLatin1(label));
    };
    row("Score", score);
    row("Statut", status);
    row("Priorite", priority);
    row("Listes", tags_label);
    row("Contact", contact_name);
    row("E-mail", contact_email);
    row("Telephone", contact_phone);
    row("Site web", website);
    row("Prochaine action", next_action);
    // The check box carries its own text, so its row has an empty label; the date field gets a
    // labelled row of its own below.
    form->addRow(QString(), reminder_enabled);
    row("Date du rappel", reminder_at);
    row("Notes", notes);
    level_form_labels(form);
    layout->addLayout(form);

    save_btn = new QPushButton(QStringLiteral("Enregistrer le prospect"));
    save_btn->setObjectName(QStringLiteral("saveProspectButton"));
    connect(save_btn, &QPushButton::clicked, this, &ProspectsPage::save_current);
    layout->addWidget(save_btn);
    layout->addStretch(1);
    return content;
}

// Builds the journal shown beside the detail tabs. It follows `detail_id_`, the prospect in the
// form, and not the whole selection of the table.
QWidget* ProspectsPage::_journal()
{
    auto* journal = new QWidget;
    journal->setObjectName(QStringLiteral("journal"));
    auto* layout = new QVBoxLayout(journal);
    layout->addWidget(section_title(QStringLiteral("Historique des echanges")));
    event_type = new QComboBox;
    event_type->setObjectName(QStringLiteral("eventType"));
    event_type->setAccessibleName(QStringLiteral("Type d'echange"));
    // These texts are stored as they stand, as the type of the interaction: changing one here
    // changes what later entries hold, while earlier ones keep the old word.
    event_type->addItems({QStringLiteral("appel"), QStringLiteral("email"), QStringLiteral("rendez-vous"),
                          QStringLiteral("note")});
    add_interaction_btn = new QPushButton(QStringLiteral("Ajouter une interaction"));
    add_interaction_btn->setObjectName(QStringLiteral("addInteractionButton"));
    connect(add_interaction_btn, &QPushButton::clicked, this, &ProspectsPage::add_interaction);
    auto* row = new QHBoxLayout;
    row->addWidget(event_type);
    row->addWidget(add_interaction_btn);
    row->addStretch(1);
    layout->addLayout(row);
    history = new QListWidget;
    history->setObjectName(QStringLiteral("history"));
    history->setAccessibleName(QStringLiteral("Historique des echanges"));
    history->setWordWrap(true);
    history->setSpacing(4);
    layout->addWidget(history, 1);
    return journal;
}

// ---- reading -------------------------------------------------------------------------------

void ProspectsPage::_rebuild_tag_filter()
{
    // The choice is remembered by the entry's data, not its text, because the text includes a
    // count. If "Salon (4)" becomes "Salon (5)", the data "Salon" still finds it.
    const QString remembered = tag_filter->currentData().toString();
    // Read before the combo box is touched: if the reading throws, the filter keeps its entries
    // and its choice.
    const Rows tags = repository.list_tags();
    // Clearing and refilling changes the current index, and each change would call refresh(),
    // which calls this method again.
    QSignalBlocker blocker(tag_filter);
    tag_filter->clear();
    tag_filter->addItem(QStringLiteral("Toutes les listes"), QString());
    // A list that no longer exists falls back to entry 0, "all lists", so the reading that follows
    // is not limited to a name nobody can see in the filter.
    int current = 0;
    for (const auto& tag : tags) {
        const QString name = qtext(tag.text("name"));
        tag_filter->addItem(QStringLiteral("%1 (%2)").arg(name).arg(tag.integer("prospect_count")), name);
        if (name == remembered) current = tag_filter->count() - 1;
    }
    tag_filter->setCurrentIndex(current);
}

// Reads the list with the current filters, then the companies with new alerts, and shows the
// result. It runs on filter changes, after writes and when a check finishes, so it has to keep the
// user's selection, scroll position and unsaved edits. The first two are captured here and
// restored by _rebuild_table(); the edits are protected in load_selected().
void ProspectsPage::refresh()
{
    // While the table still shows the previous reading, remember what the user has in hand in
    // it, by prospect id, so that it survives the rebuild.
    if (!table_pending_) _capture_table_state();
    read_once_ = true;
    try {
        // Done before the list is read, because it may reset the tag filter, and the value used by
        // the query below must be the one left on screen.
        _rebuild_tag_filter();
        Rows fresh = repository.list(status_filter->currentData().toString().toStdString(),
                                     search_text->text().trimmed().toStdString(),
                                     priority_filter->currentData().toString().toStdString(), due_only->isChecked(),
                                     tag_filter->currentData().toString().toStdString());
        rows = std::move(fresh);
        // These are company ids. A row carries both kinds, its company under `id` and its prospect
        // under `prospect_id`, and alerts are matched with the first.
        const auto alerted = AlertRepository(repository.conn).companies_with_new_alerts();
        alerted_companies = std::set<std::int64_t>(alerted.begin(), alerted.end());
    } catch (const std::exception& error) {
        _report_failure(QStringLiteral("Prospects"), error);
        return;
    }
    _show_rows();
}

// Colours each row whose company has a new alert and takes the colour off rows that no longer do.
// ALERT_MARK_ROLE on the first cell remembers which rows were coloured. It runs after the sort,
// row by row as displayed.
void ProspectsPage::_mark_alerted_rows()
{
    static const QBrush marked(QColor(QStringLiteral("#fef3c7")));
    for (int r = 0; r < table->rowCount(); ++r) {
        // Run while the table is filled from `rows`: the first cell's position is read directly.
        QTableWidgetItem* first = table->item(r, 0);
        if (!first) continue;
        const int position = first->data(Qt::UserRole).toInt();
        if (position < 0 || position >= static_cast<int>(rows.size())) continue;
        const bool alerted = alerted_companies.count(rows[static_cast<size_t>(position)].integer("id")) > 0;
        // Rows that are neither alerted now nor coloured before are skipped, which for a long list
        // is less work than painting every cell. A row coloured earlier passes on to have its
        // background cleared.
        if (!alerted && !first->data(ALERT_MARK_ROLE).toBool()) continue;
        for (int c = 0; c < table->columnCount(); ++c) {
            if (QTableWidgetItem* cell = table->item(r, c)) cell->setBackground(alerted ? marked : QBrush());
        }
        first->setData(ALERT_MARK_ROLE, alerted);
        // The tooltip is composed anew and replaces the one set by _fill_table(). That is why the
        // masked explanation is added again, on its own line when there is an alert text before
        // it.
        QString tip = alerted ? QStringLiteral("Nouvelle alerte : voir l'onglet Alertes du tableau de bord") : QString();
        if (first->data(MASKED_MARK_ROLE).toBool())
            tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + ProspectBoard::masked_explanation();
        first->setToolTip(tip);
    }
}

// Adds a line to the text of each alerted card. Since it appends, it must run once on cards
// freshly made by the board's rebuild(): a second pass would add the line twice.
void ProspectsPage::_mark_alerted_cards()
{
    if (alerted_companies.empty()) return;
    // The map points into `rows`, which holds because nothing here changes that list; the pointers
    // must not be kept after the call.
    std::map<qint64, const Row*> alerted_prospects;
    for (const auto& row : rows)
        if (alerted_companies.count(row.integer("id"))) alerted_prospects[row.integer("prospect_id")] = &row;
    for (const auto& [status_name, list] : kanban_lists) {
        for (int r = 0; r < list->count(); ++r) {
            QListWidgetItem* card = list->item(r);
            auto alerted = alerted_prospects.find(KanbanListWidget::card_prospect_id(card));
            if (alerted == alerted_prospects.end()) continue;
            card->setText(card->text() + QStringLiteral("\nNouvelle alerte"));
            QString tip = ProspectBoard::card_tooltip(*alerted->second);
            if (ProspectRepository::is_masked_unit(*alerted->second)) tip += QLatin1Char('\n') + ProspectBoard::masked_explanation();
            card->setToolTip(plain_tooltip(tip + QStringLiteral("\nNouvelle alerte : voir l'onglet Alertes du tableau de bord")));
        }
    }
}

// Starts a check on a new thread unless one is running or no factory has been set. The worker
// reports through signals, its three possible ends stop the thread, and the thread's own end
// resets the page for the next check. `check_thread_` being set is what "running" means here.
void ProspectsPage::check_now()
{
    if (check_thread_ || !check_factory_) return;
    std::shared_ptr<ProspectCheckService> service;
    try {
        // The service is made before the thread, so a failure leaves nothing to undo: no thread
        // exists and the buttons have not changed.
        service = check_factory_();
    } catch (const std::exception& error) {
        check_status->setText(QStringLiteral("Verification impossible : ") + QString::fromStdString(error.what()));
        return;
    }
    // Shared by the page and the worker: cancel_check() and the destructor use it to ask for a
    // stop while the worker is busy and could not handle a queued signal.
    check_monitor_ = std::make_shared<SearchMonitor>();
    check_thread_ = new QThread(this);
    // The worker has no parent because Qt does not move an object with a parent to another thread.
    // Its deletion is tied to the end of the thread instead.
    auto* worker = new ProspectCheckWorker(std::move(service), check_monitor_);
    worker->moveToThread(check_thread_);
    connect(check_thread_, &QThread::started, worker, &ProspectCheckWorker::run);
    // The page is the receiver, so this runs on the GUI thread and may touch widgets although the
    // signal comes from the worker's thread. The stage travels as an int and is turned back into
    // the enum here.
    connect(worker, &ProspectCheckWorker::progress, this, [this](int stage, qint64 received, int wait_seconds) {
        switch (static_cast<SearchProgress::Stage>(stage)) {
        case SearchProgress::Stage::Fetching:
            check_status->setText(QStringLiteral("Verification Sirene : %1 etablissement(s) recu(s)...").arg(received));
            break;
        case SearchProgress::Stage::Waiting:
            check_status->setText(QStringLiteral("Quota Sirene atteint : attente de %1 s...").arg(wait_seconds));
            break;
        case SearchProgress::Stage::Saving:
            check_status->setText(QStringLiteral("Enregistrement des resultats..."));
            break;
        }
    });
    // A partial failure still counts as an end with results: the failures are added to the status
    // text, and the list is read again before the outside world is told.
    connect(worker, &ProspectCheckWorker::finished, this, [this](qint64 new_alerts, const QString& failures) {
        QString text = QStringLiteral("Verification terminee : %1 nouvelle(s) alerte(s).").arg(new_alerts);
        if (!failures.isEmpty()) text += QStringLiteral(" Echec partiel - ") + failures;
        _check_ended(text);
        refresh();
        emit changed();
        emit check_completed(new_alerts);
    });
    connect(worker, &ProspectCheckWorker::cancelled, this,
            [this] { _check_ended(QStringLiteral("Verification annulee : rien n'a ete enregistre.")); });
    connect(worker, &ProspectCheckWorker::failed, this,
            [this](const QString& message) { _check_ended(QStringLiteral("Verification impossible : ") + message); });
    // Each way the worker can end must stop the thread. With one connection missing, the event
    // loop would go on, `check_thread_` would stay set and check_now() would refuse every later
    // check.
    connect(worker, &ProspectCheckWorker::cancelled, check_thread_, &QThread::quit);
    connect(worker, &ProspectCheckWorker::finished, check_thread_, &QThread::quit);
    connect(worker, &ProspectCheckWorker::failed, check_thread_, &QThread::quit);
    connect(check_thread_, &QThread::finished, worker, &QObject::deleteLater);
    connect(check_thread_, &QThread::finished, check_thread_, &QObject::deleteLater);
    // The pointer is cleared here because deleteLater() above destroys the thread object soon
    // after; the button for a new check comes back at the same moment, not when the worker
    // reports.
    connect(check_thread_, &QThread::finished, this, [this] {
        check_thread_ = nullptr;
        check_now_btn->setEnabled(true);
        cancel_check_btn->setEnabled(false);
    });
    check_now_btn->setEnabled(false);
    cancel_check_btn->setEnabled(true);
    check_status->setText(QStringLiteral("Verification des prospects en cours..."));
    check_thread_->start();
}

// Asks the check to stop and returns without waiting. The button is disabled as one request is
// enough; the final status text comes with the signal by which the worker ends.
void ProspectsPage::cancel_check()
{
    if (!check_thread_) return;
    check_monitor_->cancel();
    cancel_check_btn->setEnabled(false);
    check_status->setText(QStringLiteral("Annulation en cours..."));
}

void ProspectsPage::_check_ended(const QString& text) { check_status->setText(text); }

// Shows the current `rows` without reading the store, so both a full reading and a patched list
// end here. It picks the hint, rebuilds the views and then updates the detail and the buttons.
void ProspectsPage::_show_rows()
{
    // Decides which hint an empty list gets: with a filter in use the advice is about the filters,
    // without one the list is truly empty and the text says how to add a prospect.
    const bool filtered = !search_text->text().trimmed().isEmpty() || status_filter->currentIndex() > 0 ||
                          priority_filter->currentIndex() > 0 || tag_filter->currentIndex() > 0 || due_only->isChecked();
    empty_hint->setText(filtered ? QStringLiteral("Aucun prospect ne correspond a ces filtres.")
                                 : QStringLiteral("Aucun prospect encore : ouvrez une entreprise (resultats de recherche ou "
                                                  "de veille, Entree) et choisissez \"Ajouter aux prospects\"."));
    empty_hint->setVisible(rows.empty());
    // A table out of sight is rebuilt from these same rows when it comes back into view: on the
    // board, a moved card costs the board alone.
    table_pending_ = true;
    if (!_kanban_showing() || building_) _rebuild_table();
    _refresh_kanban();
    // The table is rebuilt with its signals blocked, so no selection signal reaches the page; the
    // detail, the count and the buttons are updated by this call.
    _selection_changed();
}

// The values that define a list, in a fixed order so that two of them can be compared as a whole.
// With a search for "lyon" and nothing else set they are "", "lyon", "", "0", "".
std::vector<std::string> ProspectsPage::_current_filters() const
{
    return {status_filter->currentData().toString().toStdString(), search_text->text().trimmed().toStdString(),
            priority_filter->currentData().toString().toStdString(), due_only->isChecked() ? "1" : "0",
            tag_filter->currentData().toString().toStdString()};
}

// Notes the current prospect, the selection and the scroll position by prospect id, since row
// numbers mean nothing after the next fill. Callers skip it while `table_pending_` is set:
// _row_at() would return nothing then, and the good state captured earlier would be overwritten
// with an empty one.
void ProspectsPage::_capture_table_state()
{
    TableState state;
    if (const Row* row = _row_at(table->currentRow())) state.current_id = row->integer("prospect_id");
    state.current_position = table->currentRow();
    for (const Row* row : _selected_table_rows()) state.selected_ids << row->integer("prospect_id");
    state.anchor = ViewAnchor::capture(*table, [this](int r) {
        const Row* row = _row_at(r);
        return row ? row->integer("prospect_id") : qint64(0);
    });
    // These are the filters of the last rebuild, not those in the widgets, which have already
    // changed when a filter change calls refresh(). The difference between the two is what tells
    // _rebuild_table() that the list is a new one.
    state.filters = table_filters_;
    table_state_ = std::move(state);
}

// Fills the table and puts back what _capture_table_state() noted. A prospect that is still listed
// stays current wherever it has moved; otherwise the choice depends on whether the filters are the
// same. It leaves the detail alone, so callers run _selection_changed() afterwards.
void ProspectsPage::_rebuild_table()
{
    _fill_table();
    // Cleared after the fill, when the cells point into `rows` again, and before the loop below,
    // which needs _row_at() to answer.
    table_pending_ = false;
    const TableState& state = table_state_;
    const auto filters = _current_filters();
    // The current prospect, or the row that took its place when it is gone and the list is the
    // same list; a new list starts at its first row.
    const bool same_list = !state.filters.empty() && state.filters == filters;
    table_filters_ = filters;

    // Built after the sort, so it gives the final place of each prospect; one pass here replaces a
    // search through the table for every selected id.
    std::unordered_map<qint64, int> table_row_of;
    for (int r = 0; r < table->rowCount(); ++r) {
        if (const Row* row = _row_at(r)) table_row_of[row->integer("prospect_id")] = r;
    }
    auto row_of = [&table_row_of](qint64 id) {
        auto found = table_row_of.find(id);
        return found == table_row_of.end() ? -1 : found->second;
    };
    if (rows.empty()) return;
    const int kept = state.current_id ? row_of(*state.current_id) : -1;
    int current = kept;
    if (current < 0) {
        // With the sixth of six rows deleted, position 5 is cut to 4, the new last row. With the
        // third deleted, position 2 now holds the row that followed it. Under new filters the
        // first row is taken.
        current = same_list && state.current_position >= 0 ? std::min(state.current_position, table->rowCount() - 1) : 0;
    }
    std::vector<int> selected;
    // The old selection comes back only along with its current prospect. Otherwise just the
    // replacement row is selected, so that a bulk action does not apply to leftovers of a
    // selection whose centre is gone.
    if (kept >= 0) {
        for (auto id : state.selected_ids) {
            if (int r = row_of(id); r >= 0) selected.push_back(r);
        }
        std::sort(selected.begin(), selected.end());
    }
    if (selected.empty()) selected.push_back(current);
    // Moving the current row and then selecting would each signal a change, and load_selected()
    // would run on a half-restored selection.
    QSignalBlocker blocker(table);
    // NoUpdate moves the current row without touching the selection, which select_rows() then sets
    // as a whole.
    table->selectionModel()->setCurrentIndex(table->model()->index(current, 0), QItemSelectionModel::NoUpdate);
    select_rows(*table, selected);
    // The scroll position is restored when it still has a meaning: the prospect is listed or the
    // list is the same. When the current row is a replacement, the next line also makes sure that
    // it can be seen.
    if (kept >= 0 || same_list) state.anchor.restore(*table, row_of);
    if (kept < 0) table->scrollTo(table->model()->index(current, 0), QAbstractItemView::EnsureVisible);
}

// Writes `rows` into the table's cells, sorts them as the user last chose and marks the alerted
// rows. It leaves nothing selected and no current cell; _rebuild_table() sets both afterwards.
void ProspectsPage::_fill_table()
{
    const int row_count = static_cast<int>(rows.size());
    const int column_count = static_cast<int>(std::size(COLUMN_FIELDS));
    // Rows of one reading share their column names: find each field's position once.
    std::vector<int> positions;
    // A column missing from the reading gets position -1, which `value_at` turns into an empty
    // value, so the cell is blank instead of the index running out of range.
    for (const char* field : COLUMN_FIELDS) positions.push_back(rows.empty() ? -1 : rows.front().index_of(field));
    const int siret_position = rows.empty() ? -1 : rows.front().index_of("siret");
    // Static because `value_at` returns a reference, which must stay valid after the lambda has
    // ended.
    static const Value missing;
    auto value_at = [](const Row& row, int position) -> const Value& {
        return position < 0 ? missing : row.values()[static_cast<size_t>(position)];
    };

    QSignalBlocker blocker(table);
    // With sorting on, each cell put in the sorted column could move its row at once, and the
    // cells that follow would land in the wrong rows.
    table->setSortingEnabled(false);
    table->clearSelection();
    table->setCurrentItem(nullptr);
    table->setRowCount(row_count);
    {
        // Cells are taken out, refilled and put back (cheaper than thousands of new ones), the
        // model holding back its notice per cell: the view is repainted once at the end and
        // the sort below announces the new layout.
        QSignalBlocker model_blocker(table->model());
        for (int r = 0; r < row_count; ++r) {
            const Row& row = rows[static_cast<size_t>(r)];
            for (int c = 0; c < column_count; ++c) {
                const Value& value = value_at(row, positions[static_cast<size_t>(c)]);
                QString text = display_text(value);
                // A company without a name shows its SIRET, so the first column still identifies
                // the row.
                if (c == 0 && text.isEmpty()) text = display_text(value_at(row, siret_position));
                const bool masked_name = c == 0 && ProspectRepository::is_masked_unit(row);
                // The mark is added after a real name. A name that already is the MASKED_NAME text
                // says as much by itself and stays as it is.
                if (masked_name && row.text("legal_name") != ProspectRepository::MASKED_NAME)
                    text += QStringLiteral(" (") + ProspectBoard::masked_mark().toLower() + QLatin1Char(')');
                // Every cell of this table is one of ours.
                auto* cell = static_cast<SortableTableWidgetItem*>(table->takeItem(r, c));
                if (!cell) cell = new SortableTableWidgetItem;
                if (c == SCORE_COLUMN) {
                    cell->set_number_value(text, value.as_int());
                } else {
                    cell->set_text_value(text);
                }
                if (c == 0) {
                    // The position in `rows` travels with the cell when the sort moves it, and
                    // _row_at() reads it back. It stays right until `rows` is replaced or
                    // reordered, which is what `table_pending_` guards.
                    cell->setData(Qt::UserRole, r);
                    // Cells are reused: the mark of the previous reading goes.
                    cell->setData(MASKED_MARK_ROLE, masked_name);
                    cell->setToolTip(masked_name ? ProspectBoard::masked_explanation() : QString());
                    cell->setForeground(masked_name ? QBrush(QColor(QStringLiteral("#6b7280"))) : QBrush());
                }
                table->setItem(r, c, cell);
            }
        }
    }
    table->viewport()->update();
    // Enabling sorting sorts once by the column and order the user last chose.
    table->setSortingEnabled(true);
    table->clearSelection();
    table->setCurrentItem(nullptr);
    // This comes after the sort, as the marks are set by table row; the alert state left by an
    // earlier reading on a reused cell is corrected here as well.
    _mark_alerted_rows();
}

// Translates a displayed row into its entry of `rows` through the position kept in the first cell,
// or returns null when there is none. The pointer goes bad as soon as `rows` changes, so callers
// that keep a row over a dialog or a refresh take a copy.
const Row* ProspectsPage::_row_at(int table_row) const
{
    // A table waiting for its rebuild still points into the previous reading.
    if (table_row < 0 || table_pending_) return nullptr;
    auto* first = table->item(table_row, 0);
    if (!first) return nullptr;
    bool ok = false;
    const int position = first->data(Qt::UserRole).toInt(&ok);
    if (!ok || position < 0 || position >= static_cast<int>(rows.size())) return nullptr;
    return &rows[static_cast<size_t>(position)];
}

// Returns a copy, which stays valid when a refresh replaces `rows` while the caller still works
// with it, for instance during a modal dialog.
std::optional<Row> ProspectsPage::selected_row() const
{
    const Row* row = _row_at(table->currentRow());
    return row ? std::optional<Row>(*row) : std::nullopt;
}

std::optional<qint64> ProspectsPage::selected_prospect_id() const
{
    const Row* row = _row_at(table->currentRow());
    if (!row) return std::nullopt;
    return row->integer("prospect_id");
}

std::vector<const Row*> ProspectsPage::_selected_table_rows() const
{
    // The selection model lists rows in an order that depends on how they were selected; sorting
    // gives the order seen on screen.
    QModelIndexList indexes = table->selectionModel()->selectedRows();
    std::sort(indexes.begin(), indexes.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<const Row*> selected;
    for (const auto& index : indexes) {
        if (const Row* row = _row_at(index.row())) selected.push_back(row);
    }
    return selected;
}

Rows ProspectsPage::selected_rows() const
{
    Rows selected;
    for (const Row* row : _selected_table_rows()) selected.push_back(*row);
    return selected;
}

bool ProspectsPage::_kanban_showing() const { return view_tabs && view_tabs->currentWidget() == board; }

// The one source of ids for the bulk actions: they work on what is selected in the view the user
// sees. From the table each id comes once, in display order.
QList<qint64> ProspectsPage::_selected_prospect_ids() const
{
    if (_kanban_showing()) return board->selected_ids();
    QList<qint64> ids;
    QSet<qint64> seen;
    for (const Row* row : _selected_table_rows()) {
        const qint64 id = row->integer("prospect_id");
        if (!seen.contains(id)) {
            seen.insert(id);
            ids << id;
        }
    }
    return ids;
}

// On the board the detail is out of sight, so only the count and the buttons follow the selection;
// the detail is loaded when the table tab comes back.
void ProspectsPage::_selection_changed()
{
    if (!_kanban_showing() || building_) load_selected();
    const auto count = _selected_prospect_ids().size();
    selection_label->setText(QStringLiteral("%1 selectionne(s)").arg(count));
    for (auto* b : {delete_btn, bulk_btn, add_tag_btn, remove_tag_btn, export_selection_btn}) b->setEnabled(count > 0);
}

// Brings the form in line with the table's current row, without losing edits. The same prospect
// read again keeps its edited fields; a different one leads to the save question; no row empties
// the state. The id of the form, `detail_id_`, is the reference for all three cases.
void ProspectsPage::load_selected()
{
    // The question runs its own event loop, in which a signal may change the selection or refresh
    // the page. Without this test a second question could open on top of the first.
    if (asking_) return;
    const auto row = selected_row();
    const std::optional<qint64> id = row ? std::optional<qint64>(row->integer("prospect_id")) : std::nullopt;
    // While a save still waits for its turn, the row just read may be older than the fields of the
    // prospect shown, so the fields are kept even though they no longer count as edited.
    if (detail_dirty() || (detail_saves_pending_ > 0 && id == detail_id_)) {
        if (id == detail_id_) {
            // A refresh of the prospect being edited: what the user typed stays.
            _fill_detail(*row, true);
            return;
        }
        // False means that the user cancelled or that the save was refused: the table goes back to
        // the edited prospect and the form is left untouched.
        if (!_settle_unsaved(row ? qtext(row->text("legal_name")) : QString())) {
            // Back to the prospect being edited, when it is still listed.
            for (int r = 0; r < table->rowCount(); ++r) {
                const Row* shown = _row_at(r);
                if (!shown || shown->integer("prospect_id") != *detail_id_) continue;
                // Going back is itself a selection change; unblocked, it would call this method
                // again while it is still running.
                const QSignalBlocker blocker(table);
                table->selectionModel()->setCurrentIndex(table->model()->index(r, 0), QItemSelectionModel::NoUpdate);
                select_rows(*table, {r});
                break;
            }
            return;
        }
    }
    if (!row) {
        // Without an id the form cannot count as edited, so the texts left in the disabled fields
        // will not raise the save question.
        detail_id_.reset();
        detail_loaded_.clear();
        details_tabs->setEnabled(false);
        history->clear();
        return;
    }
    _fill_detail(*row, false);
}

// The editable values in a fixed order, from status at 0 to reminder at 7 and notes at 8.
// _set_detail_texts() reads the same indexes, and an unticked reminder gives an empty text.
QStringList ProspectsPage::_detail_texts() const
{
    return {status->currentText(),  priority->currentText(), contact_name->text(), contact_email->text(),
            contact_phone->text(),  website->text(),         next_action->text(),
            reminder_enabled->isChecked() ? reminder_text(*reminder_at) : QString(), notes->toPlainText()};
}

// Compares contents instead of recording key strokes: a letter typed and then deleted leaves the
// form unchanged, and no question is asked.
bool ProspectsPage::detail_dirty() const { return detail_id_ && _detail_texts() != detail_loaded_; }

// Shows a row in the form. The company lines, the score, the lists and the journal are renewed at
// each call; with `keep_edits` the method stops there, so that the editable fields, `detail_id_`
// and `detail_loaded_` stay as they were.
void ProspectsPage::_fill_detail(const Row& row, bool keep_edits)
{
    details_tabs->setEnabled(true);
    auto set_field = [this](const char* key, const QString& text) {
        // at() throws for a key that _company_tab() has not registered, so each key used below
        // must be in COMPANY_FIELDS.
        QLineEdit* edit = company_fields.at(key);
        edit->setText(text);
        // setText() leaves the cursor at the end, and a long address would then show its last
        // words instead of its first.
        edit->setCursorPosition(0);
    };
    for (const char* key : {"legal_name", "trade_name", "siren", "siret", "creation_date", "activity_start_date",
                            "address", "postal_code", "city", "department", "region", "legal_form", "employee_range"}) {
        set_field(key, row_text(row, key));
    }
    // Code "6201Z" with label "Programmation" gives "6201Z - Programmation"; with one of them
    // missing the other stands alone, without a dash.
    QStringList naf;
    for (const char* key : {"naf_code", "naf_label"}) {
        if (QString part = row_text(row, key); !part.isEmpty()) naf << part;
    }
    set_field("naf", naf.join(QStringLiteral(" - ")));
    set_field("is_headquarters", row.get("is_headquarters").truthy() ? QStringLiteral("Oui") : QStringLiteral("Non"));
    // `status` is the state of the company. That of the prospect is `prospect_status`, used for
    // the editable field further down.
    set_field("company_status", row_text(row, "status"));

    score->setText(QStringLiteral("%1 / 100").arg(row.integer("prospect_score")));
    const qint64 id = row.integer("prospect_id");
    // A failure here costs only the line with the lists: it is logged, and the rest of the form is
    // filled as usual.
    try {
        QStringList names;
        for (const auto& name : repository.tags_for_prospect(id)) names << qtext(name);
        tags_label->setText(names.isEmpty() ? QStringLiteral("Aucune") : names.join(QStringLiteral(", ")));
    } catch (const std::exception& error) {
        tags_label->setText(QStringLiteral("Aucune"));
        get_logger()->error("Lecture des listes impossible : {}", error.what());
    }
    _refresh_history(id);
    if (keep_edits) return;

    auto or_else = [](QString value, const char* fallback) {
        return value.isEmpty() ? QString::fromLatin1(fallback) : value;
    };
    // A save of this prospect still waiting for its turn is what it holds already.
    const auto waiting = waiting_saves_.find(id);
    _set_detail_texts(waiting != waiting_saves_.end()
                          ? waiting->second.texts
                          : QStringList{or_else(qtext(row.text("prospect_status")), "nouveau"),
                                        or_else(qtext(row.text("prospect_priority")), "normale"),
                                        qtext(row.text("contact_name")), qtext(row.text("contact_email")),
                                        qtext(row.text("contact_phone")), qtext(row.text("website")),
                                        qtext(row.text("next_action")), qtext(row.text("reminder_at")),
                                        qtext(row.text("notes"))});
    detail_id_ = id;
    // Read back from the widgets and not taken from the row, because the widgets may not hold
    // exactly what was stored: an unreadable reminder, for example, unticks its box. Compared with
    // the raw row, such a prospect would count as edited as soon as it was shown.
    detail_loaded_ = _detail_texts();
}

void ProspectsPage::_set_detail_texts(const QStringList& texts)
{
    // The indexes below go up to 8; a list of any other length changes nothing.
    if (texts.size() != 9) return;
    // A value that is not an item leaves its combo box as it was.
    for (auto [combo, text] : {std::pair{status, texts[0]}, std::pair{priority, texts[1]}}) {
        if (int index = combo->findText(text); index >= 0) combo->setCurrentIndex(index);
    }
    contact_name->setText(texts[2]);
    contact_email->setText(texts[3]);
    contact_phone->setText(texts[4]);
    website->setText(texts[5]);
    next_action->setText(texts[6]);
    // A reminder that does not read as one unticks the box and leaves the field as it was.
    const QDateTime when = QDateTime::fromString(texts[7], QString::fromLatin1(REMINDER_FORMAT));
    reminder_enabled->setChecked(!texts[7].isEmpty() && when.isValid());
    if (when.isValid()) reminder_at->setDateTime(when);
    notes->setPlainText(texts[8]);
}

// Returns true when the caller may leave the prospect shown: nothing was edited, the edits were
// given up, or their save was accepted. With a store writer, accepted means handed over; a later
// failure is reported by the save itself.
bool ProspectsPage::_settle_unsaved(const QString& next)
{
    if (!detail_dirty()) return true;
    QString name = company_fields.at("legal_name")->text();
    // A company without a name is called by its SIRET in the question, as it is in the table.
    if (name.isEmpty()) name = company_fields.at("siret")->text();
    QString text = QStringLiteral("Les modifications du prospect %1 ne sont pas enregistrees.").arg(name);
    if (!next.isEmpty()) text += QStringLiteral(" Vous allez afficher %1.").arg(next);
    // Set just around the dialog, so that load_selected() ignores selection changes arriving while
    // it is open.
    asking_ = true;
    const auto choice = dialogs().save_changes(this, QStringLiteral("Prospect"), text);
    asking_ = false;
    switch (choice) {
    case Dialogs::SaveChoice::Save:
        // Asked while the table changes its selection: the list is read again after that.
        return _save_detail(true);
    case Dialogs::SaveChoice::Discard:
        // The fields go back to what was read or saved last (a save still waiting included).
        _set_detail_texts(detail_loaded_);
        return true;
    case Dialogs::SaveChoice::Cancel:
        break;
    }
    return false;
}

bool ProspectsPage::confirm_leave() { return _settle_unsaved(QString()); }

// Emptied first, so a failed reading leaves an empty journal and a line in the log, not the
// entries of the previous prospect.
void ProspectsPage::_refresh_history(qint64 prospect_id)
{
    history->clear();
    try {
        for (const auto& entry : repository.list_activities(prospect_id)) {
            history->addItem(QStringLiteral("%1 | %2\n%3")
                                 .arg(qtext(entry.text("created_at")), qtext(entry.text("event_type")),
                                      qtext(entry.text("note"))));
        }
    } catch (const std::exception& error) {
        get_logger()->error("Lecture du journal impossible : {}", error.what());
    }
}

// ---- table operations ----------------------------------------------------------------------

void ProspectsPage::save_current() { _save_detail(); }

// Checks the e-mail address, takes a copy of the form and hands it to _write(). False means that
// no prospect is shown, that the address was refused or that a write done in place failed. With
// `queue_refresh` the following reading waits for the event loop, which is needed when the save is
// asked from inside a selection change.
bool ProspectsPage::_save_detail(bool queue_refresh)
{
    if (!detail_id_) return false;
    // Copied because the form may show another prospect by the time the callbacks run.
    const qint64 id = *detail_id_;
    std::string email;
    try {
        email = validate_email(contact_email->text().toStdString());
    } catch (const std::invalid_argument& error) {
        // Nothing is saved and every field keeps what the user typed.
        dialogs().warning(this, QStringLiteral("Prospect"), QString::fromStdString(error.what()));
        contact_email->setFocus();
        return false;
    }
    const Row values{{"status", status->currentText().toStdString()},
                     {"priority", priority->currentText().toStdString()},
                     {"contact_name", contact_name->text().toStdString()},
                     {"contact_email", email},
                     {"contact_phone", contact_phone->text().toStdString()},
                     {"website", website->text().toStdString()},
                     {"next_action", next_action->text().toStdString()},
                     {"reminder_at", reminder_enabled->isChecked() ? reminder_text(*reminder_at).toStdString() : ""},
                     {"notes", notes->toPlainText().toStdString()}};
    // The values are in hand from here: the fields count as saved while the write waits its
    // turn, and go back to unsaved if it fails. What is typed meanwhile is not part of it.
    const QStringList before = detail_loaded_;
    const QStringList saved = _detail_texts();
    detail_loaded_ = saved;
    ++detail_saves_pending_;
    // Numbers tell apart two saves of one prospect. If save 1 waits and save 2 is asked,
    // `waiting_saves_` holds 2: when 1 ends its number differs and the entry stays, and when 2
    // ends the entry is erased.
    const int save = ++detail_saves_made_;
    waiting_saves_[id] = {save, saved};
    // True for the last save asked for this prospect, which then no longer waits.
    auto last_of_prospect = [this, id, save] {
        const auto waiting = waiting_saves_.find(id);
        if (waiting == waiting_saves_.end() || waiting->second.number != save) return false;
        waiting_saves_.erase(waiting);
        return true;
    };
    return _write(
        QStringLiteral("Prospect"),
        [id, values](ProspectRepository& repo) {
            on_existing_prospect(repo, id, [&] { repo.update_details(id, values); });
        },
        [this, id, saved, last_of_prospect, queue_refresh] {
            // Lowered before the refresh, since load_selected() would otherwise still take the
            // save as waiting and keep the old fields.
            --detail_saves_pending_;
            // Once through, what it saved is what the detail is measured against, whatever the
            // reading below shows; a later save of the same prospect is the one that counts.
            if (last_of_prospect() && detail_id_ == id) detail_loaded_ = saved;
            if (queue_refresh) {
                // A queued call runs after the selection change in progress has finished; a direct
                // one would rebuild the table underneath it.
                QMetaObject::invokeMethod(this, &ProspectsPage::refresh, Qt::QueuedConnection);
            } else {
                refresh();
            }
            emit changed();
        },
        [this, id, before, last_of_prospect] {
            --detail_saves_pending_;
            // Called for its effect, not its answer: the failed save must leave `waiting_saves_`,
            // or _fill_detail() would go on showing its values as if they were about to be stored.
            last_of_prospect();
            if (detail_id_ == id) detail_loaded_ = before;
        });
}

// Runs one write and then either `after` or the failure path. Without a writer everything happens
// before it returns, and the result tells whether the write worked. With one, true says that the
// job was handed over and the outcome comes later through the callbacks.
bool ProspectsPage::_write(const QString& title, std::function<void(ProspectRepository&)> write,
                           std::function<void()> after, std::function<void()> failed)
{
    auto report = [this, title, failed](const std::exception& error) {
        // The caller's own cleanup goes first, because _report_failure() opens a dialog and may
        // refresh the page, and both must find the saved state already put right.
        if (failed) failed();
        _report_failure(title, error);
    };
    StoreWriter* writer = store_writer();
    if (!writer) {
        try {
            write(repository);
        } catch (const std::exception& error) {
            report(error);
            return false;
        }
        // Outside the try block, so an error in the follow-up is not reported as a failed write
        // after the data has been stored.
        after();
        return true;
    }
    // The job builds its repository on the connection it is given instead of using the page's. The
    // functions passed in as `write` therefore hold copies of their values and do not read
    // widgets.
    writer->submit(
        this, [write](const std::shared_ptr<Connection>& conn) {
            ProspectRepository own(conn);
            write(own);
        },
        [report, after](std::exception_ptr failure) {
            if (!failure) {
                after();
                return;
            }
            // The failure arrives as an exception_ptr; throwing it again is how its type gets
            // back, which _report_failure() needs to recognise a removed prospect.
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                report(error);
            }
        });
    return true;
}

// Asks for a note and adds it to the journal of the prospect in the form. The id is copied before
// the dialog, and the type and text are copied into the job, so a later change of selection cannot
// send the note elsewhere.
void ProspectsPage::add_interaction()
{
    // The journal beside the detail is that of the prospect the detail shows.
    const auto id = detail_id_;
    if (!id) return;
    const auto text = dialogs().get_multiline_text(this, QStringLiteral("Nouvelle interaction"),
                                                   QStringLiteral("Compte rendu :"), QString());
    if (!text || text->trimmed().isEmpty()) return;
    _write(
        QStringLiteral("Nouvelle interaction"),
        [id = *id, kind = event_type->currentText().toStdString(), note = text->toStdString()](ProspectRepository& repo) {
            on_existing_prospect(repo, id, [&] { repo.add_activity(id, kind, note); });
        },
        [this, id = *id] {
            // The journal is read again only if the form still shows that prospect; otherwise its
            // entries would appear beside another company.
            if (detail_id_ == id) _refresh_history(id);
            refresh();
            emit changed();
        });
}

// Deletes the selected prospects after a confirmation. The selection gives prospect ids, while
// remove_many() is called with company ids, so `rows` serves to translate one into the other.
void ProspectsPage::delete_selected()
{
    const auto ids = _selected_prospect_ids();
    if (!_has_selection(ids, QStringLiteral("Supprimer les prospects"))) return;
    if (!dialogs().question(this, QStringLiteral("Supprimer les prospects"),
                            QStringLiteral("Supprimer definitivement %1 prospect(s) selectionne(s) ?").arg(ids.size()))) {
        return;
    }
    const QSet<qint64> chosen(ids.begin(), ids.end());
    std::vector<std::int64_t> company_ids;
    for (const auto& row : rows) {
        if (chosen.contains(row.integer("prospect_id"))) company_ids.push_back(row.integer("id"));
    }
    try {
        repository.remove_many(company_ids);
    } catch (const std::exception& error) {
        _report_failure(QStringLiteral("Supprimer les prospects"), error);
        return;
    }
    refresh();
    emit changed();
}

void ProspectsPage::open_company()
{
    if (auto row = selected_row()) CompanyDialog::open_modal(*row, repository, this);
}

// ---- board and bulk actions ----------------------------------------------------------------

void ProspectsPage::_refresh_kanban()
{
    board->rebuild(rows);
    _mark_alerted_cards();
}

// Stores the new status of the dropped cards, then patches the list and shows it again. Cards are
// handled one by one: the stored ones stay in their new column even if others are refused, and one
// message reports the first refusal.
void ProspectsPage::_kanban_moved(const QList<qint64>& prospect_ids, const QString& new_status)
{
    struct Outcome {
        QHash<qint64, std::string> stored;  // id to the change time stored
        std::optional<std::string> refusal;
        bool gone = false;
    };
    // Shared by the write and its follow-up, because with a writer both may run after this method
    // has returned.
    auto outcome = std::make_shared<Outcome>();
    const std::string status_text = new_status.toStdString();
    // Each card is stored on its own: one refused card does not keep the others where they were.
    auto write = [prospect_ids, status_text, outcome](ProspectRepository& repo) {
        for (auto id : prospect_ids) {
            try {
                on_existing_prospect(repo, id, [&] { outcome->stored.insert(id, repo.set_status(id, status_text)); });
            } catch (const ProspectNotFound& error) {
                outcome->gone = true;
                if (!outcome->refusal) outcome->refusal = error.what();
            } catch (const std::exception& error) {
                get_logger()->error("Kanban : {}", error.what());
                if (!outcome->refusal) outcome->refusal = error.what();
            }
        }
    };
    _write(QStringLiteral("Kanban"), write, [this, outcome, status_text] {
        // A move changes nothing but the status and change time of the moved prospects: the rows
        // take them as stored, instead of the whole list being read again, and both views are
        // rebuilt from them. A refused card goes back to the column of its stored status.
        if (!table_pending_) _capture_table_state();
        if (!outcome->stored.isEmpty()) _apply_moves(outcome->stored, status_text);
        // A prospect removed meanwhile leaves the board: the list is read again.
        if (outcome->gone) {
            refresh();
        } else {
            _show_rows();
        }
        // Sent before the message, so the rest of the program does not wait for the user to close
        // it. If every card was refused, nothing has changed and nothing is announced.
        if (!outcome->stored.isEmpty()) emit changed();
        if (outcome->refusal && outcome->gone) {
            dialogs().warning(this, QStringLiteral("Kanban"), QString::fromStdString(*outcome->refusal));
        } else if (outcome->refusal) {
            dialogs().critical(this, QStringLiteral("Kanban"), QString::fromStdString(*outcome->refusal));
        }
    });
}

// Rewrites the moved rows in memory with their new status and the change time returned by the
// store, then restores the list's order. It replaces `rows`, so pointers obtained from _row_at()
// before the call must not be used after it.
void ProspectsPage::_apply_moves(const QHash<qint64, std::string>& moved, const std::string& new_status)
{
    const std::string status_filter_value = status_filter->currentData().toString().toStdString();
    Rows kept;
    kept.reserve(rows.size());
    for (auto& row : rows) {
        if (auto stamp = moved.constFind(row.integer("prospect_id")); stamp != moved.constEnd()) {
            row.set("prospect_status", new_status);
            row.set("prospect_updated_at", *stamp);
            // With the filter on "nouveau", a card moved to another status no longer belongs to
            // the list and is left out, as a fresh reading with that filter would do.
            if (!status_filter_value.empty() && status_filter_value != new_status) continue;
        }
        kept.push_back(std::move(row));
    }
    // The new change time may alter a row's place, so the order is made again with the
    // repository's own comparison; rows that compare equal keep their relative order.
    std::stable_sort(kept.begin(), kept.end(), &ProspectRepository::list_order_less);
    rows = std::move(kept);
}

void ProspectsPage::_open_kanban_company(QListWidgetItem* card, int)
{
    const qint64 id = KanbanListWidget::card_prospect_id(card);
    for (const auto& row : rows) {
        if (row.integer("prospect_id") == id) {
            // The dialog gets a copy, because a refresh during its run may replace `rows`. For the
            // same reason the loop is left straight after it closes.
            CompanyDialog::open_modal(Row(row), repository, this);
            return;
        }
    }
}

// Applies the values of the dialog to the whole selection in one call. The ids are taken before
// the dialog opens, so the number it announces and the prospects changed are the same set.
void ProspectsPage::bulk_edit()
{
    const QString title = QStringLiteral("Actions groupees");
    const auto ids = _selected_prospect_ids();
    if (!_has_selection(ids, title)) return;
    BulkActionDialog dialog(static_cast<int>(ids.size()), this);
    if (run_modal(dialog) != QDialog::Accepted) return;
    std::int64_t updated = 0;
    try {
        updated = repository.bulk_update(std::vector<std::int64_t>(ids.begin(), ids.end()), dialog.values());
    } catch (const std::exception& error) {
        _report_failure(title, error);
        return;
    }
    refresh();
    // Nothing is announced when no prospect was changed, but the list has been read again and the
    // user still gets the count, here 0.
    if (updated > 0) emit changed();
    dialogs().information(this, title, QStringLiteral("%1 prospect(s) mis a jour.").arg(updated));
}

// Puts the selected prospects in a list named by the user; a cancelled dialog or a blank name
// changes nothing.
void ProspectsPage::add_tag_to_selection()
{
    const QString title = QStringLiteral("Liste personnalisee");
    const auto ids = _selected_prospect_ids();
    if (!_has_selection(ids, title)) return;
    const auto name = dialogs().get_text(this, title, QStringLiteral("Nom de la liste :"), QString());
    if (!name || name->trimmed().isEmpty()) return;
    try {
        repository.add_tag(std::vector<std::int64_t>(ids.begin(), ids.end()), name->toStdString());
    } catch (const std::invalid_argument& error) {
        dialogs().warning(this, title, QString::fromStdString(error.what()));
        return;
    } catch (const std::exception& error) {
        _report_failure(title, error);
        return;
    }
    refresh();
    emit changed();
}

void ProspectsPage::remove_tag_from_selection()
{
    const QString title = QStringLiteral("Retirer d'une liste");
    const auto ids = _selected_prospect_ids();
    if (!_has_selection(ids, title)) return;
    QStringList names;
    try {
        // Read from the store at each call, so the names offered include lists created since the
        // filter was last filled.
        for (const auto& tag : repository.list_tags()) names << qtext(tag.text("name"));
    } catch (const std::exception& error) {
        _report_failure(title, error);
        return;
    }
    if (names.isEmpty()) {
        dialogs().information(this, title, QStringLiteral("Aucune liste n'existe encore."));
        return;
    }
    const auto name = dialogs().get_item(this, title, QStringLiteral("Liste :"), names, false);
    if (!name) return;
    try {
        repository.remove_tag(std::vector<std::int64_t>(ids.begin(), ids.end()), name->toStdString());
    } catch (const std::exception& error) {
        _report_failure(title, error);
        return;
    }
    refresh();
    emit changed();
}

// Writes the selected prospects to an Excel workbook in the export folder. The rows come from
// `rows` as last read, not from a new query, and in the order of that list, whatever column the
// table is sorted by.
void ProspectsPage::export_selection()
{
    const QString title = QStringLiteral("Export");
    const auto ids = _selected_prospect_ids();
    if (!_has_selection(ids, title)) return;
    const QSet<qint64> chosen(ids.begin(), ids.end());
    Rows chosen_rows;
    for (const auto& row : rows) {
        if (chosen.contains(row.integer("prospect_id"))) chosen_rows.push_back(row);
    }
    if (chosen_rows.empty()) return;

    // Declared outside the try block so that the error text can name the folder that was in use.
    std::filesystem::path folder;
    try {
        // Read at each export, so that a folder chosen in the settings applies at once.
        std::string setting = SettingsRepository(repository.conn).get("export_dir", path_utf8(settings::EXPORT_DIR()));
        // A setting that exists but is empty falls back to the default folder, as a missing one
        // does through the second argument above.
        if (setting.empty()) setting = path_utf8(settings::EXPORT_DIR());
        folder = path_from_utf8(setting);
        // The time is in the name to the second, so exports made at different seconds get
        // different files. Dashes stand between hours, minutes and seconds because Windows does
        // not accept a colon in a file name.
        const std::string stamp = current_time().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")).toStdString();
        const auto written = export_companies(chosen_rows, folder / path_from_utf8("prospects_selection_" + stamp + ".xlsx"));
        dialogs().information(this, title, QStringLiteral("Fichier cree : ") + QString::fromStdString(path_utf8(written)));
    } catch (const std::exception& error) {
        get_logger()->error("Export de la selection impossible : {}", error.what());
        dialogs().critical(this, title, export_failure_text(error, folder));
    }
}

// ---- helpers -------------------------------------------------------------------------------

void ProspectsPage::_report_failure(const QString& title, const std::exception& error)
{
    get_logger()->error("{} : {}", title.toStdString(), error.what());
    if (dynamic_cast<const ProspectNotFound*>(&error)) {
        dialogs().warning(this, title, QString::fromStdString(error.what()));
        // Its detail has nothing left to save; the row goes with the next reading.
        detail_id_.reset();
        detail_loaded_.clear();
        // The form was cleared first on purpose: with its id still set, edited fields would make
        // this refresh ask whether to save a prospect that is gone.
        refresh();
        return;
    }
    dialogs().critical(this, title, QString::fromStdString(error.what()));
}

// Guards the bulk actions: when nothing is selected it tells the user why the action stops, under
// the title of that action, and the caller returns.
bool ProspectsPage::_has_selection(const QList<qint64>& ids, const QString& title)
{
    if (!ids.isEmpty()) return true;
    dialogs().warning(this, title, QStringLiteral("Selectionnez au moins un prospect."));
    return false;
}

}  // namespace orsanel
