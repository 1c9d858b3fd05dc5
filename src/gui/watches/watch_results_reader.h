#pragma once

#include <filesystem>
#include <memory>

#include <QObject>
#include <QThread>

#include "gui/watches/watch_results_loader.h"

namespace orsanel {

// The watches page's reader of results: a loader on a thread of its own, started at the first
// request. Each request makes the ones before it stale; only the newest one's answer comes out.
// GUI thread only.
class WatchResultsReader : public QObject {
    Q_OBJECT
public:
    WatchResultsReader(StoreAddress database, QObject* parent);
    // Waits for the read in progress: the thread is never destroyed while it runs.
    ~WatchResultsReader() override;

    void request(qint64 watch_id);
    // Drops any answer still on its way.
    void forget();
    // True from a request until its answer has come out.
    bool loading() const { return loading_; }

signals:
    void arrived(const std::shared_ptr<orsanel::WatchResultsData>& data);
    void requested(quint64 request, qint64 watch_id);

private:
    void _loaded(quint64 request, const std::shared_ptr<orsanel::WatchResultsData>& data);

    QThread thread_;
    WatchResultsLoader* loader_ = nullptr;
    quint64 request_ = 0;
    bool loading_ = false;
};

}  // namespace orsanel
