/*
 * Shows the companies of the local store in a filtered, sorted table and acts on what it lists.
 * The filter bar and the header feed the model's query; the model's signals come back to update
 * the count, the status line and the buttons. Opening a company reads its record again by id,
 * while adding prospects and exporting copy the model's filter and order and read the rows again
 * from the store. Those two finish in callbacks, which set the status and the buttons for the
 * outcome.
 */
#include "gui/companies/companies_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "config/settings.h"
#include "exports/workbook_writer.h"
#include "gui/companies/company_filter_bar.h"
#include "gui/companies/company_table_model.h"
#include "gui/company/company_page.h"
#include "gui/common/failure_text.h"
#include "gui/common/keyboard.h"
#include "gui/common/page_helpers.h"
#include "gui/common/prospect_batch.h"
#include "gui/common/prospect_marks.h"
#include "gui/common/record_table_model.h"
#include "gui/common/store_reader.h"
#include "gui/common/ui_seams.h"
#include "gui/search/search_page.h"
#include "utils/clock.h"
#include "utils/helpers.h"

namespace orsanel {

namespace {

// Rows read at a time for an export.
constexpr std::int64_t EXPORT_CHUNK = 5000;

// The French locale groups the digits, so that large counts stay readable.
QString count_text(std::int64_t count)
{
    return QStringLiteral("%1 entreprise(s)").arg(QLocale(QLocale::French).toString(static_cast<qlonglong>(count)));
}

}  // namespace

CompaniesPage::CompaniesPage(ProspectRepository prospects, QWidget* parent)
    : QWidget(parent), prospects_(std::move(prospects))
{
    setObjectName(QStringLiteral("companiesPage"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(page_title(QStringLiteral("Entreprises")));

    filter_bar_ = new CompanyFilterBar;
    layout->addWidget(filter_bar_);

    auto* actions = new QHBoxLayout;
    count_ = new QLabel;
    count_->setObjectName(QStringLiteral("companyCount"));
    actions->addWidget(count_);
    actions->addStretch(1);
    add_button_ = new QPushButton(QStringLiteral("Ajouter aux prospects"));
    add_button_->setObjectName(QStringLiteral("companyAddProspects"));
    export_button_ = new QPushButton(QStringLiteral("Exporter la vue"));
    export_button_->setObjectName(QStringLiteral("companyExportView"));
    actions->addWidget(add_button_);
    actions->addWidget(export_button_);
    layout->addLayout(actions);

    // Registry texts and file paths, as they are.
    status_ = plain_label();
    status_->setObjectName(QStringLiteral("companyStatus"));
    status_->setWordWrap(true);
    layout->addWidget(status_);

    model_ = new CompanyTableModel(prospects_.conn->address(), this);
    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("companyTable"));
    table_->setAccessibleName(QStringLiteral("Entreprises de la base locale"));
    // The model comes before the header and selection set-up below: the header has no sections to
    // resize without it, and setModel() gives the view a new selection model, which would leave
    // earlier connections on the old one.
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(28);
    table_->setWordWrap(false);
    auto* header = table_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    const auto& columns = model_->columns();
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) header->resizeSection(i, columns[static_cast<size_t>(i)].width);
    // Newest creations first until the user picks another column (room for the sort mark).
    header->resizeSection(4, columns[4].width + 16);
    // Set before sorting is enabled, because setSortingEnabled(true) sorts at once by the column
    // and direction the header indicates.
    header->setSortIndicator(4, Qt::DescendingOrder);
    table_->setSortingEnabled(true);
    layout->addWidget(table_, 1);

    exporter_ = new StoreReader(prospects_.conn->address(), QStringLiteral("company-export"), this);

    connect(filter_bar_, &CompanyFilterBar::changed, this, &CompaniesPage::apply_filter);
    connect(model_, &CompanyTableModel::total_known, this, &CompaniesPage::update_count);
    connect(model_, &CompanyTableModel::modelReset, this, &CompaniesPage::update_count);
    connect(model_, &CompanyTableModel::failed, this, [this](const QString& message) {
        status_->setText(QStringLiteral("Lecture des entreprises impossible : ") + message);
    });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CompaniesPage::update_actions);
    // A model reset drops the selection without emitting selectionChanged, so the buttons need
    // this signal too.
    connect(model_, &CompanyTableModel::modelReset, this, &CompaniesPage::update_actions);
    connect(add_button_, &QPushButton::clicked, this, &CompaniesPage::add_selection);
    connect(export_button_, &QPushButton::clicked, this, &CompaniesPage::export_view);
    // The clicked index is ignored: a double click has already made its cell current, so the mouse
    // and the Return key share open_current().
    connect(table_, &QTableView::doubleClicked, this, [this] { open_current(); });
    on_return(table_, [this] { open_current(); });
    // There may be no shared marks. When there are, a change only repaints the visible cells; the
    // rows and the selection stay.
    if (ProspectMarks* marks = prospect_marks()) {
        connect(marks, &ProspectMarks::changed, table_->viewport(), qOverload<>(&QWidget::update));
    }

    setTabOrder(filter_bar_, add_button_);
    setTabOrder(add_button_, export_button_);
    setTabOrder(export_button_, table_);
    update_actions();
}

CompaniesPage::~CompaniesPage() = default;

void CompaniesPage::refresh()
{
    // A filter change before the first call counts as the first listing, since apply_filter() sets
    // listed_ as well. Later calls keep the model's current filter and order instead of reading
    // the filter bar again.
    if (!listed_) {
        listed_ = true;
        apply_filter();
        return;
    }
    model_->reload();
}

void CompaniesPage::focus_filter() { filter_bar_->focus_text(); }

void CompaniesPage::apply_filter()
{
    CompanyBrowseFilter filter;
    try {
        // The filter bar throws on input it cannot turn into a filter. The message goes to the
        // status line and the model keeps its former query, so the table still shows the last
        // accepted listing.
        filter = filter_bar_->filter();
    } catch (const std::invalid_argument& error) {
        status_->setText(QString::fromStdString(error.what()));
        return;
    }
    listed_ = true;
    status_->clear();
    // The model's own order is handed back to it, so a new filter does not undo the sort the user
    // picked.
    model_->set_query(filter, model_->order());
}

void CompaniesPage::update_count()
{
    // The total is empty until the count is known, which may be after the first rows show;
    // total_known then brings the figure.
    count_->setText(model_->total() ? count_text(*model_->total()) : QStringLiteral("Comptage en cours..."));
    update_actions();
}

void CompaniesPage::update_actions()
{
    add_button_->setEnabled(table_->selectionModel()->hasSelection());
    // One export at a time: exporting_ keeps the button off even when a model reset or a selection
    // change comes here during the export.
    export_button_->setEnabled(!exporting_ && model_->rowCount() > 0);
}

void CompaniesPage::open_current()
{
    // With no current cell the row is -1; without an id there is nothing to open.
    const auto id = model_->id_at(table_->currentIndex().row());
    if (!id) return;
    std::optional<Row> company;
    try {
        // Read afresh, as the listing may be older than the store: a company deleted since then
        // gives no record and ends in the status message below.
        company = CompanyBrowser(prospects_.conn).company(*id);
    } catch (const std::exception& error) {
        dialogs().critical(this, QStringLiteral("Entreprises"), failure_text(error));
        return;
    }
    if (!company) {
        status_->setText(QStringLiteral("Cette entreprise n'est plus dans la base locale."));
        return;
    }
    CompanyDialog::open_modal(*company, prospects_, this);
    // The dialog may have made it a prospect.
    if (ProspectMarks* marks = prospect_marks()) marks->refresh();
    // The call above is modal, so this runs after the dialog has closed and the rows show what was
    // changed in it.
    model_->reload();
}

void CompaniesPage::add_selection()
{
    const QItemSelection selection = table_->selectionModel()->selection();
    if (selection.isEmpty()) {
        dialogs().information(this, QStringLiteral("Prospects"), QStringLiteral("Selectionnez une ou plusieurs entreprises."));
        return;
    }
    // The selected rows as ranges of the listing: their ids are read where they are added.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    std::int64_t rows = 0;
    for (const auto& range : selection) {
        // Each range is kept as an offset and a count, both ends included: rows 10 to 14 and row
        // 20 give (10, 5) and (20, 1), 6 rows in all. A large block thus costs one pair, whatever
        // its size.
        ranges.emplace_back(range.top(), range.bottom() - range.top() + 1);
        rows += range.bottom() - range.top() + 1;
    }
    // The offsets mean something only in this filter and order. Both are copied, so that a query
    // changed on the page before the ids are read does not make them point to other companies.
    const CompanyBrowseFilter filter = model_->filter();
    const CompanyBrowseOrder order = model_->order();
    status_->setText(QStringLiteral("Ajout de %1 entreprise(s) aux prospects en attente...").arg(rows));
    add_button_->setEnabled(false);
    add_companies_to_prospects(
        this,
        [filter, order, ranges](const std::shared_ptr<Connection>& conn) {
            CompanyBrowser browser(conn);
            std::vector<std::int64_t> ids;
            for (const auto& [offset, count] : ranges) {
                const auto part = browser.ids(filter, order, offset, count);
                ids.insert(ids.end(), part.begin(), part.end());
            }
            return ids;
        },
        prospects_.conn,
        [this](const QString& text, const std::vector<std::int64_t>& added) {
            status_->setText(text);
            update_actions();
            // With nothing added the listing still holds: it is not read again, the selection
            // stays, and changed() is not emitted.
            if (added.empty()) return;
            // The prospect filter may now leave rows out (or take them in).
            if (model_->filter().prospect == CompanyBrowseFilter::Prospect::Any) model_->reload();
            else model_->set_query(model_->filter(), model_->order());
            emit changed();
        });
}

void CompaniesPage::export_view()
{
    if (exporting_) return;
    const auto folder = dialogs().get_existing_directory(this, QStringLiteral("Exporter la vue"),
                                                         qtext(path_utf8(settings::EXPORT_DIR())));
    // No folder, or an empty one, means the user gave up; exporting_ is not set yet, so there is
    // nothing to undo.
    if (!folder || folder->isEmpty()) return;
    // The columns as shown: in the header's order, hidden ones left out.
    const auto* header = table_->horizontalHeader();
    std::vector<RecordColumn> shown;
    for (int visual = 0; visual < header->count(); ++visual) {
        // The header counts by position on screen, the model's columns by logical index. If the
        // user drags column 4 to the front, position 0 gives logical 4, and that column is
        // exported first.
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical)) shown.push_back(model_->columns()[static_cast<size_t>(logical)]);
    }
    // The time, to the second, keeps successive exports into one folder apart.
    const QString name = QStringLiteral("entreprises_%1.xlsx").arg(current_time().toString(QStringLiteral("yyyy-MM-dd_HHmmss")));
    const std::filesystem::path path = path_from_utf8(folder->toStdString()) / path_from_utf8(name.toStdString());
    const CompanyBrowseFilter filter = model_->filter();
    const CompanyBrowseOrder order = model_->order();
    // Shared by the two callbacks below: the first stores the number of rows, the second shows it
    // once the work has succeeded.
    auto written = std::make_shared<std::int64_t>(0);
    exporting_ = true;
    update_actions();
    status_->setText(QStringLiteral("Export de la vue en cours..."));
    exporter_->submit(
        this,
        [filter, order, shown, path, written](const std::shared_ptr<Connection>& conn) {
            CompanyBrowser browser(conn);
            std::vector<std::string> headers;
            for (const auto& column : shown) headers.push_back(column.header.toStdString());
            // One list of names serves all the rows; each row holds a pointer to it rather than a
            // copy.
            auto names = std::make_shared<std::vector<std::string>>(headers);
            Rows rows;
            // A part shorter than the chunk marks the end. 12,000 companies come as 5,000, 5,000
            // and 2,000; exactly 10,000 need a third, empty read to stop.
            for (std::int64_t offset = 0;; offset += EXPORT_CHUNK) {
                const Rows part = browser.page(filter, order, offset, EXPORT_CHUNK);
                for (const auto& company : part) {
                    std::vector<Value> cells;
                    cells.reserve(shown.size());
                    for (const auto& column : shown) cells.emplace_back(company_cell_text(company, column).toStdString());
                    rows.emplace_back(names, std::move(cells));
                }
                // Checked after each part, so that too large a view stops early: 209 full parts
                // make 1,045,000 rows and pass, the 210th makes 1,050,000 and throws.
                if (static_cast<std::int64_t>(rows.size()) > MAX_EXPORT_ROWS)
                    throw std::invalid_argument(
                        "La vue compte plus de 1 048 575 lignes, le maximum d'une feuille Excel : filtrez-la davantage.");
                if (static_cast<std::int64_t>(part.size()) < EXPORT_CHUNK) break;
            }
            // Opened only when all the rows are in memory, so a failed read or too large a view
            // ends before the workbook is begun.
            WorkbookWriter book(path);
            book.add_sheet("Entreprises", headers, rows, SheetLayout{true, true});
            book.close();
            *written = static_cast<std::int64_t>(rows.size());
        },
        [this, path, written](std::exception_ptr failure) {
            // Cleared first, for success and failure alike, so that the button is usable again
            // before a dialog opens.
            exporting_ = false;
            update_actions();
            if (failure) {
                status_->clear();
                try {
                    // The failure arrives as a pointer; throwing it again here gives back the
                    // exception that failure_text() needs.
                    std::rethrow_exception(failure);
                } catch (const std::exception& error) {
                    dialogs().critical(this, QStringLiteral("Export"), QStringLiteral("Impossible d'exporter : ") + failure_text(error));
                }
                return;
            }
            status_->setText(QStringLiteral("%1 ligne(s) exportee(s) : %2").arg(*written).arg(qtext(path_utf8(path))));
            dialogs().information(this, QStringLiteral("Export"), QStringLiteral("Fichier cree : ") + qtext(path_utf8(path)));
        });
}

}  // namespace orsanel
