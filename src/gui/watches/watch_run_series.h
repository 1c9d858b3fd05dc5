#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QLabel>
#include <QObject>
#include <QStringList>

#include "gui/common/worker_run.h"
#include "gui/watches/watch_run_worker.h"

namespace orsanel {

// A run of one watch ("Lancer maintenant") or of every active watch in turn ("Executer les veilles
// actives") on the worker thread, one run at a time, and what it says in the page's status line
// and boxes. A cancel undoes the watch in progress and stops the series. GUI thread only.
class WatchRunSeries : public QObject {
    Q_OBJECT
public:
    // What the run asks of its page: a watch's name, its unseen results as last read (nothing
    // when it is not listed), and a fresh read of the watches (keeping the selection without an id).
    struct Page {
        std::function<QString(std::int64_t)> watch_name;
        std::function<std::optional<std::int64_t>(std::int64_t)> unseen_count;
        std::function<void(std::optional<std::int64_t>)> refresh;
    };

    WatchRunSeries(QWidget* page, QLabel* status, Page hooks);

    bool running() const { return run_.running(); }
    // A run goes on after its cancel was asked.
    bool cancelled() const { return run_.cancelled(); }
    // Runs `watch_ids` through `service`; `series` for the run of every active watch.
    void start(std::shared_ptr<WatchService> service, std::vector<std::int64_t> watch_ids, bool series);
    void cancel();
    // Cancels and waits until the thread has finished: nothing of the watch in progress is saved.
    void stop() { run_.stop(); }

signals:
    // A run started or its thread has ended: the page's buttons follow.
    void state_changed();
    void changed();
    void run_completed(const orsanel::WatchRunResult& result);
    void settings_requested();

private:
    void _started(qint64 watch_id, int position, int count);
    void _progress(const orsanel::SearchProgress& progress);
    void _finished(const orsanel::WatchRunResult& result);
    void _failed(const QString& message);
    void _cancelled();
    void _done();
    void _show_failure(const QString& message);
    // The status line: the series' lines so far, then `last` when given.
    void _show_lines(const QString& last);

    QWidget* page_;
    QLabel* status_;
    Page hooks_;
    WorkerRun run_;
    bool series_ = false;
    std::int64_t running_watch_id_ = 0;
    QString running_prefix_;
    int series_count_ = 0;
    int series_done_ = 0;
    QStringList series_lines_;
    QStringList series_failures_;
    bool series_stopped_ = false;
};

}  // namespace orsanel
