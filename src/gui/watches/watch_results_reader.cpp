/*
 * Numbers the requests, hands them to a loader living on thread_, and compares the number that
 * comes back with the current one. Signals queued between the two threads carry both directions,
 * so request_ and loading_ stay on this object's thread.
 */
#include "gui/watches/watch_results_reader.h"

namespace orsanel {

WatchResultsReader::WatchResultsReader(StoreAddress database, QObject* parent) : QObject(parent)
{
    qRegisterMetaType<std::shared_ptr<orsanel::WatchResultsData>>();
    // The answers come back queued to this thread.
    loader_ = new WatchResultsLoader(std::move(database));
    loader_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, loader_, &QObject::deleteLater);
    connect(this, &WatchResultsReader::requested, loader_, &WatchResultsLoader::load);
    connect(loader_, &WatchResultsLoader::loaded, this, &WatchResultsReader::_loaded);
    thread_.setObjectName(QStringLiteral("watch-results-reader"));
}

WatchResultsReader::~WatchResultsReader()
{
    if (!thread_.isRunning()) {
        delete loader_;  // its thread never ran: nothing else holds it
        return;
    }
    // quit() takes effect once the load under way returns; `finished` then deletes the loader.
    thread_.quit();
    thread_.wait();
}

void WatchResultsReader::request(qint64 watch_id)
{
    const quint64 request = ++request_;
    loading_ = true;
    if (!thread_.isRunning()) thread_.start();
    emit requested(request, watch_id);
}

void WatchResultsReader::forget()
{
    // With request 3 in flight this makes request_ 4, so _loaded() drops answer 3.
    ++request_;
    loading_ = false;
}

void WatchResultsReader::_loaded(quint64 request, const std::shared_ptr<WatchResultsData>& data)
{
    if (request != request_) return;  // the selection has changed since
    loading_ = false;
    emit arrived(data);
}

}  // namespace orsanel
