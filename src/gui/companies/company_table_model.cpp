/*
 * Serves a company listing to a view page by page, reading the store off the GUI thread.
 * set_query() empties the table and asks for page 0; request_page() queues a request, serve_next()
 * reads it on the reader thread, and on_page() stores the rows back on the GUI thread and then has
 * the total counted. Once the count is in, the table has its full length and data() asks for each
 * missing or stale page as its cells are looked at. Each new listing or reload replaces query_,
 * and results that belong to an earlier one are dropped. Only the queue, under its mutex, is
 * shared between the threads while a read runs.
 */
#include "gui/companies/company_table_model.h"

#include <algorithm>
#include <cstdlib>

#include "gui/common/failure_text.h"
#include "gui/common/prospect_marks.h"
#include "gui/common/store_reader.h"
#include "gui/search/search_page.h"

namespace orsanel {

CompanyTableModel::CompanyTableModel(StoreAddress database, QObject* parent)
    : QAbstractTableModel(parent), columns_(company_result_columns()), queue_(std::make_shared<Queue>())
{
    pages_reader_ = new StoreReader(database, QStringLiteral("company-pages-reader"), this);
    count_reader_ = new StoreReader(database, QStringLiteral("company-count-reader"), this);
    // Generation 0 is a placeholder, so that query_ is never null: set_query() and reload() read
    // its generation to make the next one.
    query_ = std::make_shared<const Query>(Query{0, filter_, order_});
}

CompanyTableModel::~CompanyTableModel() = default;

void CompanyTableModel::set_query(const CompanyBrowseFilter& filter, const CompanyBrowseOrder& order)
{
    beginResetModel();
    filter_ = filter;
    order_ = order;
    // A new object rather than a change in place: a read under way still holds the old one through
    // its shared pointer.
    query_ = std::make_shared<const Query>(Query{query_->generation + 1, filter_, order_});
    total_.reset();
    rows_shown_ = 0;
    pages_.clear();
    stale_.clear();
    requested_.clear();
    {
        // Jobs already submitted for these requests still run; each takes a newer request, or
        // finds the queue empty and does nothing.
        std::lock_guard lock(queue_->mutex);
        queue_->waiting.clear();
    }
    started_ = true;
    // Lets on_page() ask for the new listing's count.
    count_asked_ = false;
    endResetModel();
    // The count follows the first rows: a scan of its own would slow them down.
    request_page(0);
}

void CompanyTableModel::reload()
{
    if (!started_) return;
    // The filter is the same, but the new query makes on_page() refuse pages read before this
    // call. The known total is kept until the new count arrives.
    query_ = std::make_shared<const Query>(Query{query_->generation + 1, filter_, order_});
    // The rows stay on screen until their new reading replaces them; only the pages looked at
    // again are read again.
    requested_.clear();
    {
        std::lock_guard lock(queue_->mutex);
        queue_->waiting.clear();
    }
    stale_.clear();
    for (const auto& [page, rows] : pages_) stale_.insert(page);
    if (pages_.empty()) request_page(0);
    // Makes the view ask for its visible cells again; data() then finds their pages stale and
    // requests them.
    if (rows_shown_ > 0) emit dataChanged(index(0, 0), index(rows_shown_ - 1, columnCount() - 1));
    request_count();
}

void CompanyTableModel::request_page(std::int64_t page) const
{
    // data() comes here for each cell it draws, so a page already asked for must not be queued
    // again. requested_ is mutable because data() is const.
    if (requested_.count(page)) return;
    requested_.insert(page);
    {
        std::lock_guard lock(queue_->mutex);
        queue_->waiting.push_back(PageRequest{query_, page, total_.value_or(-1)});
        // Scrolling far asks for many pages on the way: the oldest ones are let go.
        while (queue_->waiting.size() > WAITING_PAGES) {
            // Without this the forgotten page would still count as asked for, and its rows would
            // stay empty. With pages 1 to 4 waiting, a request for page 5 lets page 1 go.
            requested_.erase(queue_->waiting.front().page);
            queue_->waiting.erase(queue_->waiting.begin());
        }
    }
    // Both are filled by the job on the reader thread and read by the callback after it.
    auto rows = std::make_shared<Rows>();
    auto served = std::make_shared<PageRequest>();
    auto* self = const_cast<CompanyTableModel*>(this);
    // The job is not tied to the page asked for above: it picks its request when it runs, which is
    // how the newest page gets served first.
    pages_reader_->submit(
        self,
        [queue = queue_, rows, served](const std::shared_ptr<Connection>& conn) { serve_next(conn, *queue, *rows, *served); },
        [self, rows, served](std::exception_ptr failure) {
            if (failure) return self->report(failure);
            // No query means that the job found nothing waiting.
            if (served->query) self->on_page(*served, rows);
        });
}

void CompanyTableModel::serve_next(const std::shared_ptr<Connection>& conn, Queue& queue, Rows& rows,
                                   PageRequest& served)
{
    {
        // The lock covers only the taking of a request, so the GUI thread can queue more during
        // the read.
        std::lock_guard lock(queue.mutex);
        if (queue.waiting.empty()) return;
        served = queue.waiting.back();
        queue.waiting.pop_back();
    }
    CompanyBrowser browser(conn);
    const std::int64_t offset = served.page * PAGE_ROWS;
    const Query& query = *served.query;
    // With 1050 rows, page 5 starts at 1000, past 525: end is 1050, so the reversed read skips 0
    // rows and takes 50. Page 4 skips 50 and takes 200. An unknown total (-1) always reads
    // forwards. The reversed order must mirror the normal one exactly, ties included, or rows
    // would repeat or go missing between pages.
    if (served.total > 0 && offset > served.total / 2) {
        // Nearer the end: read backwards from there, so that the last page costs what the first does.
        CompanyBrowseOrder reversed = query.order;
        reversed.ascending = !reversed.ascending;
        const std::int64_t end = std::min<std::int64_t>(served.total, offset + PAGE_ROWS);
        rows = browser.page(query.filter, reversed, served.total - end, end - offset, served.total);
        std::reverse(rows.begin(), rows.end());
    } else {
        rows = browser.page(query.filter, query.order, offset, PAGE_ROWS, served.total);
    }
}

void CompanyTableModel::on_page(const PageRequest& request, std::shared_ptr<Rows> rows)
{
    // Leaves before requested_ is touched, since the current listing may be waiting for a page of
    // the same number.
    if (request.query != query_) return;  // an earlier listing's page
    requested_.erase(request.page);
    const std::int64_t page = request.page;
    pages_[page] = std::move(*rows);
    stale_.erase(page);
    // The page just stored is at distance 0, so it is never the one dropped and can be read again
    // below.
    drop_far_pages(page);
    const int first = static_cast<int>(page * PAGE_ROWS);
    const int size = static_cast<int>(pages_[page].size());
    // A first page of 37 rows means a total of 37, and no count needs to be asked for.
    if (page == 0 && !total_ && size < PAGE_ROWS) total_ = size;  // all of it in one page
    // Until the total is known the table is only as long as the rows read so far; here it only
    // grows, and request_count() does any shrinking.
    const int wanted = total_ ? static_cast<int>(*total_) : std::max(rows_shown_, first + size);
    if (wanted > rows_shown_) {
        beginInsertRows({}, rows_shown_, wanted - 1);
        rows_shown_ = wanted;
        endInsertRows();
    }
    if (size > 0) emit dataChanged(index(first, 0), index(std::min(rows_shown_, first + size) - 1, columnCount() - 1));
    emit page_loaded(page);
    if (total_ && page == 0 && size < PAGE_ROWS) emit total_known(*total_);
    if (!total_ && !count_asked_) request_count();
}

void CompanyTableModel::request_count()
{
    // Set here too for reload(), so that a page arriving before the count does not start a second
    // one.
    count_asked_ = true;
    auto counted = std::make_shared<std::int64_t>(-1);
    auto query = query_;
    count_reader_->submit(
        this,
        [query, counted](const std::shared_ptr<Connection>& conn) {
            // A newer listing was asked for meanwhile: its own count follows.
            *counted = CompanyBrowser(conn).count(query->filter);
        },
        [this, query, counted](std::exception_ptr failure) {
            if (failure) return report(failure);
            // The count of an earlier listing must not resize this one.
            if (query->generation != query_->generation) return;
            total_ = *counted;
            const int wanted = static_cast<int>(*counted);
            // With 200 rows shown and a count of 1050, rows 200 to 1049 are inserted empty and
            // filled when looked at. rows_shown_ changes only between the begin and end calls, as
            // Qt's views require.
            if (wanted > rows_shown_) {
                beginInsertRows({}, rows_shown_, wanted - 1);
                rows_shown_ = wanted;
                endInsertRows();
            } else if (wanted < rows_shown_) {
                beginRemoveRows({}, wanted, rows_shown_ - 1);
                rows_shown_ = wanted;
                endRemoveRows();
            }
            emit total_known(*counted);
        });
}

// The map is sorted by page, so the farthest one is either the first or the last. With pages 0 to
// 40 held and page 30 just read, page 0 (distance 30) goes before page 40 (distance 10). A dropped
// page is asked for again when its rows are next drawn.
void CompanyTableModel::drop_far_pages(std::int64_t near)
{
    while (pages_.size() > KEPT_PAGES) {
        const auto first = pages_.begin();
        const auto last = std::prev(pages_.end());
        const auto far = std::llabs(first->first - near) > std::llabs(last->first - near) ? first : last;
        stale_.erase(far->first);
        pages_.erase(far);
    }
}

void CompanyTableModel::report(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        emit failed(failure_text(error));
    } catch (...) {
        emit failed(QStringLiteral("Erreur inconnue"));
    }
}

// Row 450 is entry 50 of page 2. The pointer lasts only until that page is replaced or dropped, so
// it must not be kept across a return to the event loop.
const Row* CompanyTableModel::company_at(int row) const
{
    if (row < 0 || row >= rows_shown_) return nullptr;
    const auto found = pages_.find(row / PAGE_ROWS);
    if (found == pages_.end()) return nullptr;
    const auto at = static_cast<size_t>(row % PAGE_ROWS);
    return at < found->second.size() ? &found->second[at] : nullptr;
}

std::optional<std::int64_t> CompanyTableModel::id_at(int row) const
{
    const Row* company = company_at(row);
    if (!company) return std::nullopt;
    return company->integer("id");
}

int CompanyTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_shown_; }

int CompanyTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant CompanyTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() >= static_cast<int>(columns_.size())) return {};
    const Row* company = company_at(index.row());
    const std::int64_t page = index.row() / PAGE_ROWS;
    // Only the display role asks for pages, so tooltips or id lookups start no read. A stale page
    // goes on showing its old rows meanwhile.
    if (role == Qt::DisplayRole && (!company || stale_.count(page))) request_page(page);
    if (!company) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return company_cell_text(*company, columns_[static_cast<size_t>(index.column())]);
    case Qt::UserRole:
        return QVariant::fromValue<qlonglong>(company->integer("id"));
    default: {
        // Marked from the row's own reading, and at once for prospects added since.
        const ProspectMarks* marks = prospect_marks();
        const bool prospect = company->get("is_prospect").truthy() || (marks && marks->contains(company->integer("id")));
        return prospect_mark_role(prospect, role);
    }
    }
}

QVariant CompanyTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
    if (section < 0 || section >= static_cast<int>(columns_.size())) return {};
    return columns_[static_cast<size_t>(section)].header;
}

// Before the first listing the order is only remembered, so a view that sorts during its setup
// causes no read. Later, the same order again is ignored and another one starts a new listing with
// the current filter.
void CompanyTableModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= static_cast<int>(columns_.size())) return;
    CompanyBrowseOrder wanted{columns_[static_cast<size_t>(column)].key, order == Qt::AscendingOrder};
    if (started_ && wanted == order_) return;
    if (!started_) {
        order_ = wanted;
        return;
    }
    set_query(filter_, wanted);
}

}  // namespace orsanel
