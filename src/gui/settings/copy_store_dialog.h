#pragma once

#include <filesystem>

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>

#include "gui/common/worker_run.h"
#include "gui/settings/copy_store_worker.h"
#include "services/store_copy.h"

namespace orsanel {

// Copies a whole store into an empty one on a worker thread, with its progress and "Annuler",
// and says the result. Nothing starts before the user clicks "Copier"; a cancel, a refusal (the
// target holds rows) or a failure leaves the target as it was. Closing the dialog during a copy
// cancels it and waits for its thread. GUI thread only.
class CopyStoreDialog : public QDialog {
    Q_OBJECT
public:
    CopyStoreDialog(const QString& title, const QString& intro, StoreCopyJob job, QWidget* parent = nullptr);

    // "Copier ma base locale vers le serveur": the local file `local` into `server`.
    static CopyStoreDialog* local_to_server(const std::filesystem::path& local, StoreOpener server,
                                            QWidget* parent = nullptr);
    // The backup `backup` into the empty server database `server` (a restore in team mode).
    static CopyStoreDialog* backup_to_server(const std::filesystem::path& backup, StoreOpener server,
                                             QWidget* parent = nullptr);

    // local_to_server(DB_PATH, server), shown window-modal over `parent` and deleted once closed:
    // what the settings page's button opens.
    static CopyStoreDialog* open_local_to_server(QWidget* parent, StoreOpener server);

    bool running() const { return run_.running(); }
    // True once a copy has been committed.
    bool copied() const { return copied_; }

    void start_copy();
    void cancel_copy();

protected:
    // Escape or the window's close button during a copy cancels it; the dialog closes once idle.
    void reject() override;

private:
    void _on_progress(qint64 done, qint64 total, const QString& text);
    void _on_finished(const QString& summary);
    void _on_ended(const QString& message);
    void _set_running(bool running);

    StoreCopyJob job_;
    bool copied_ = false;
    QLabel* intro_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    // Declared last, so destroyed first: its thread ends before the widgets go.
    WorkerRun run_{this};
};

}  // namespace orsanel
