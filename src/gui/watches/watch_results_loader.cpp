/*
 * Reads a watch and its results and emits them, or the exception that stopped the read, under the
 * caller's request number.
 */
#include "gui/watches/watch_results_loader.h"

#include "database/repositories/watch_repository.h"

namespace orsanel {

void WatchResultsLoader::load(quint64 request, qint64 watch_id)
{
    auto data = std::make_shared<WatchResultsData>();
    try {
        // An open that throws leaves conn_ null, so the next request tries again.
        if (!conn_) conn_ = Connection::open(database_, Connection::OpenMode::ReadOnly);
        WatchRepository repository(conn_);
        data->rows = repository.list_results(watch_id, false);
        data->watch = repository.get(watch_id);
    } catch (...) {
        data->failure = std::current_exception();
    }
    emit loaded(request, std::move(data));
}

}  // namespace orsanel
