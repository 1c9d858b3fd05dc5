#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <QAbstractTableModel>

#include "database/store_address.h"
#include "database/repositories/company_browser.h"
#include "gui/common/record_table_model.h"
#include "utils/row.h"

namespace orsanel {

class StoreReader;

// The stored companies that match a filter, in a chosen order, as a table model that reads only
// what the view shows: pages of PAGE_ROWS rows fetched by LIMIT/OFFSET on a reader thread with
// its own connection and delivered by queued call; the count of all rows follows from a second
// reader, so that the first rows never wait for it. Until a page is in, its cells are empty.
// A page deep in a large listing is read from its nearer end (the order reversed). GUI thread only.
class CompanyTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int PAGE_ROWS = 200;
    // Pages kept in memory; the farthest from the last one asked go first.
    static constexpr size_t KEPT_PAGES = 40;
    // Page requests waiting their turn; the newest is read first, older ones are forgotten
    // (asked again if their rows are still on screen).
    static constexpr size_t WAITING_PAGES = 4;

    CompanyTableModel(StoreAddress database, QObject* parent = nullptr);
    ~CompanyTableModel() override;

    const std::vector<RecordColumn>& columns() const { return columns_; }

    // Starts a new listing: the rows go, the first page and the count are asked for.
    void set_query(const CompanyBrowseFilter& filter, const CompanyBrowseOrder& order);
    const CompanyBrowseFilter& filter() const { return filter_; }
    const CompanyBrowseOrder& order() const { return order_; }
    // Reads the pages on screen and the count again, keeping the rows' places (after a change
    // of the store that the filter does not see, such as new prospects).
    void reload();

    // The count of every matching row, once it is known.
    std::optional<std::int64_t> total() const { return total_; }
    // The company at a view row, or nullptr while its page is not in.
    const Row* company_at(int row) const;
    // The id at a view row, or nothing while its page is not in.
    std::optional<std::int64_t> id_at(int row) const;
    // Pages of the current listing asked for and not yet in.
    bool loading() const { return !requested_.empty(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

signals:
    // A page of the current listing is in (the first one: the listing's first rows).
    void page_loaded(std::int64_t page);
    void total_known(std::int64_t total);
    // A read failed; the French text of the failure.
    void failed(const QString& message);

private:
    // What a read needs, copied: the reader thread never touches the model.
    struct Query {
        std::uint64_t generation;
        CompanyBrowseFilter filter;
        CompanyBrowseOrder order;
    };
    struct PageRequest {
        std::shared_ptr<const Query> query;
        std::int64_t page = 0;
        std::int64_t total = -1;  // -1 while unknown
    };
    struct Queue {
        std::mutex mutex;
        std::vector<PageRequest> waiting;
    };

    void request_page(std::int64_t page) const;
    static void serve_next(const std::shared_ptr<Connection>& conn, Queue& queue, Rows& rows, PageRequest& served);
    void on_page(const PageRequest& request, std::shared_ptr<Rows> rows);
    void request_count();
    void drop_far_pages(std::int64_t near);
    void report(std::exception_ptr failure);

    std::vector<RecordColumn> columns_;
    StoreReader* pages_reader_ = nullptr;
    StoreReader* count_reader_ = nullptr;
    CompanyBrowseFilter filter_;
    CompanyBrowseOrder order_;
    std::shared_ptr<const Query> query_;
    std::optional<std::int64_t> total_;
    int rows_shown_ = 0;
    std::map<std::int64_t, Rows> pages_;
    // Pages shown from an earlier reading, read again when looked at.
    std::set<std::int64_t> stale_;
    mutable std::set<std::int64_t> requested_;
    std::shared_ptr<Queue> queue_;
    bool started_ = false;
    bool count_asked_ = false;
};

}  // namespace orsanel
