#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include <QObject>

#include "database/connection.h"
#include "utils/row.h"

namespace orsanel {

// What one read of a watch's results found: the watch (none once deleted), its results, or the failure.
struct WatchResultsData {
    std::optional<Row> watch;
    Rows rows;
    std::exception_ptr failure;
};

// Reads a watch's results on a thread of its own, over a read-only connection of its own, so that
// selecting a watch with tens of thousands of results never freezes the window.
class WatchResultsLoader : public QObject {
    Q_OBJECT
public:
    explicit WatchResultsLoader(StoreAddress database) : database_(std::move(database)) {}

public slots:
    // `request` comes back with the answer, so that the page can drop an answer it no longer wants.
    void load(quint64 request, qint64 watch_id);

signals:
    void loaded(quint64 request, std::shared_ptr<orsanel::WatchResultsData> data);

private:
    StoreAddress database_;
    std::shared_ptr<Connection> conn_;  // opened at the first read, on the loader's thread
};

}  // namespace orsanel
