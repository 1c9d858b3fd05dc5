/*
 * Drives a run of watches from the GUI side and turns the worker's signals into status text and
 * message boxes. start() resets the series' state, connects a WatchRunWorker to the private slots
 * and hands it to run_. For a single watch each slot reports at once. For a series the slots
 * gather text in series_lines_ and series_failures_, and _done(), which comes last, writes the
 * summary and shows the failures in one box. The page is reached through hooks_, for names, unseen
 * counts and refreshes.
 */
#include "gui/watches/watch_run_series.h"

#include "gui/search/search_page.h"
#include "gui/common/ui_seams.h"

namespace orsanel {

namespace {

// The run's counts, then how many of the watch's results are still unseen (the rows "Oui").
QString run_counts(const WatchRunResult& result, std::optional<std::int64_t> unseen)
{
    // With 12 results, 3 of them new, and 5 unseen, the text reads "12 resultat(s), 3 nouvelle(s)
    // entreprise(s); 5 non vue(s)." The unseen part is left out when the watch is not listed.
    QString text = QStringLiteral("%1 resultat(s), %2 nouvelle(s) entreprise(s)").arg(result.result_count).arg(result.new_count);
    if (unseen) text += QStringLiteral("; %1 non vue(s)").arg(*unseen);
    return text + QLatin1Char('.');
}

}  // namespace

WatchRunSeries::WatchRunSeries(QWidget* page, QLabel* status, Page hooks)
    : QObject(page), page_(page), status_(status), hooks_(std::move(hooks)), run_(page)
{
    // The worker emits these types from another thread, so Qt has to know them to copy them into
    // queued signals.
    qRegisterMetaType<orsanel::WatchRunResult>();
    qRegisterMetaType<orsanel::SearchProgress>();
    run_.on_cleared([this] { emit state_changed(); });
}

void WatchRunSeries::start(std::shared_ptr<WatchService> service, std::vector<std::int64_t> watch_ids, bool series)
{
    // Checked before any member is reset, since the slots of the run in progress still use them.
    if (run_.running()) return;
    series_ = series;
    series_count_ = static_cast<int>(watch_ids.size());
    series_done_ = 0;
    series_lines_.clear();
    series_failures_.clear();
    series_stopped_ = false;
    running_watch_id_ = 0;
    running_prefix_.clear();
    status_->setText(series ? QStringLiteral("Execution des veilles actives en cours...")
                            : QStringLiteral("Execution de la veille en cours..."));

    auto* worker = new WatchRunWorker(std::move(service), std::move(watch_ids), run_.prepare());
    // All connections are made before run_.start(), so that no signal of the worker is missed.
    connect(worker, &WatchRunWorker::watch_started, this, &WatchRunSeries::_started);
    connect(worker, &WatchRunWorker::progress, this, &WatchRunSeries::_progress);
    connect(worker, &WatchRunWorker::finished, this, &WatchRunSeries::_finished);
    connect(worker, &WatchRunWorker::failed, this, &WatchRunSeries::_failed);
    connect(worker, &WatchRunWorker::cancelled, this, &WatchRunSeries::_cancelled);
    connect(worker, &WatchRunWorker::done, this, &WatchRunSeries::_done);
    run_.start(worker, &WatchRunWorker::run, &WatchRunWorker::done);
    emit state_changed();
}

void WatchRunSeries::_show_lines(const QString& last)
{
    QStringList lines = series_lines_;
    if (!last.isEmpty()) lines << last;
    status_->setText(lines.join(QLatin1Char('\n')));
}

void WatchRunSeries::_started(qint64 watch_id, int position, int count)
{
    // Kept because failed() carries only a message: _failed() finds the watch's name through this
    // id.
    running_watch_id_ = watch_id;
    if (!series_) return;
    // The name goes in last, so a percent sign in it is not taken for a place marker. The second
    // of five watches gives "Veille 2/5 (name) : ".
    running_prefix_ = QStringLiteral("Veille %1/%2 (%3) : ").arg(position).arg(count).arg(hooks_.watch_name(watch_id));
    // A start already queued when the user cancels must not overwrite the "Annulation en cours..."
    // line.
    if (run_.cancelled()) return;
    _show_lines(running_prefix_ + QStringLiteral("Execution de la veille en cours..."));
}

void WatchRunSeries::_progress(const SearchProgress& progress)
{
    if (!run_.running() || run_.cancelled()) return;
    if (!series_) {
        status_->setText(search_progress_text(progress));
        return;
    }
    _show_lines(running_prefix_ + search_progress_text(progress));
}

void WatchRunSeries::_finished(const WatchRunResult& result)
{
    if (!series_) {
        // The refresh comes first because unseen_count() answers from the rows it loads. Passing
        // the id also selects the watch that has just run.
        hooks_.refresh(result.watch_id);
        status_->setText(QStringLiteral("Veille terminee : ") + run_counts(result, hooks_.unseen_count(result.watch_id)));
        emit changed();
        emit run_completed(result);
        return;
    }
    ++series_done_;
    // Without an id the page keeps the user's own selection while the series moves on.
    hooks_.refresh(std::nullopt);
    // Only a watch with new companies earns a line; the others show up in series_done_ alone.
    if (result.new_count > 0) {
        series_lines_ << hooks_.watch_name(result.watch_id) + QStringLiteral(" : ") +
                             run_counts(result, hooks_.unseen_count(result.watch_id));
    }
    if (!run_.cancelled()) _show_lines(QString());
    emit changed();
    if (result.new_count > 0) emit run_completed(result);
}

void WatchRunSeries::_show_failure(const QString& message)
{
    const QString title = QStringLiteral("Veille impossible");
    if (watch_key_problem(message)) {
        if (dialogs().critical_with_action(page_, title, message, QStringLiteral("Ouvrir Parametres"))) emit settings_requested();
        return;
    }
    dialogs().critical(page_, title, message);
}

void WatchRunSeries::_failed(const QString& message)
{
    if (!series_) {
        status_->clear();
        _show_failure(message);
        return;
    }
    if (watch_key_problem(message)) {
        // The worker stops the series here; the box is shown once the series is over.
        series_stopped_ = true;
    }
    // Held back until _done(), which joins all the failures into one box, one line a watch.
    series_failures_ << hooks_.watch_name(running_watch_id_) + QStringLiteral(" : ") + message;
}

void WatchRunSeries::_cancelled()
{
    if (!series_) {
        status_->setText(QStringLiteral("Veille annulee : rien n'a ete enregistre."));
        return;
    }
    series_stopped_ = true;
}

void WatchRunSeries::_done()
{
    if (!series_) return;
    QString head;
    // A cancel that arrives after the last watch has finished cut nothing short, so 5 done out of
    // 5 is reported as complete, while 2 out of 5 reads as cancelled.
    if (run_.cancelled() && series_done_ < series_count_) {
        head = QStringLiteral("Execution annulee : %1 veille(s) executee(s) sur %2.").arg(series_done_).arg(series_count_);
    } else if (series_stopped_) {
        head = QStringLiteral("Execution interrompue : %1 veille(s) executee(s) sur %2.").arg(series_done_).arg(series_count_);
    } else {
        head = QStringLiteral("Veilles actives terminees : %1 veille(s) executee(s)").arg(series_done_);
        if (!series_failures_.isEmpty()) head += QStringLiteral(", %1 en echec").arg(series_failures_.size());
        head += QLatin1Char('.');
    }
    QStringList lines{head};
    lines << series_lines_;
    status_->setText(lines.join(QLatin1Char('\n')));
    // The summary is written before the box opens, so it can already be read behind it.
    if (!series_failures_.isEmpty()) _show_failure(series_failures_.join(QLatin1Char('\n')));
}

void WatchRunSeries::cancel()
{
    if (!run_.running()) return;
    // This only asks: the run goes on until the worker notices. The signal lets the page disable
    // its cancel button in the meantime.
    run_.cancel();
    emit state_changed();
    QStringList lines = series_ ? series_lines_ : QStringList();
    lines << QStringLiteral("Annulation en cours...");
    status_->setText(lines.join(QLatin1Char('\n')));
}

}  // namespace orsanel
