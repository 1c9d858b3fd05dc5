/*
 * Runs the copy job and turns its outcome, be it a result, a cancel or an error, into the signal
 * that ends the run.
 */
#include "gui/settings/copy_store_worker.h"

#include <exception>

namespace orsanel {

// No exception from the job may leave this slot: Qt's event loop does not handle it, and no
// closing signal would be sent.
void CopyStoreWorker::run()
{
    try {
        const StoreCopyResult result = job_(
            [this](const StoreCopyProgress& progress) {
                emit progressed(progress.done, progress.total, QString::fromStdString(progress_text(progress)));
            },
            [this] { return monitor_->cancelled(); });
        emit finished(QString::fromStdString(result_text(result)));
    } catch (const StoreCopyCancelled& cancel) {
        emit cancelled(QString::fromStdString(cancel.what()));
    } catch (const std::exception& error) {
        emit failed(QString::fromStdString(error.what()));
    } catch (...) {
        emit failed(QStringLiteral("Erreur inconnue"));
    }
}

}  // namespace orsanel
