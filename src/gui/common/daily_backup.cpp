/*
 * Runs the daily backup on a worker thread and reports back through signals. start() creates the
 * thread, _run() makes the copy and stores its outcome under the mutex, and _finished() reads that
 * outcome and emits success or failure. Progress goes out earlier, passed to the owner's thread
 * one stage at a time.
 */
#include "gui/common/daily_backup.h"

#include <exception>
#include <memory>

#include <QMetaObject>

#include "database/connection.h"
#include "services/backup_service.h"
#include "utils/helpers.h"
#include "utils/logger.h"

namespace orsanel {

DailyBackup::DailyBackup(StoreAddress database, std::function<void()> gate, QObject* parent)
    : QObject(parent), database_(std::move(database)), gate_(std::move(gate))
{
}

// The worker uses this object's members, so it must have ended before they are destroyed.
DailyBackup::~DailyBackup() { wait(); }

QString DailyBackup::stage_text(int stage)
{
    switch (static_cast<BackupService::Stage>(stage)) {
    case BackupService::Stage::Checking:
        return QStringLiteral("Sauvegarde quotidienne : verification de la copie du jour...");
    case BackupService::Stage::Copying:
        return QStringLiteral("Sauvegarde quotidienne : copie de la base en cours...");
    case BackupService::Stage::Validating:
        return QStringLiteral("Sauvegarde quotidienne : controle de la copie...");
    }
    return {};
}

void DailyBackup::start()
{
    // thread_ is not cleared when the work ends, so an instance makes one backup and later calls
    // do nothing.
    if (thread_) return;
    emit progress(QStringLiteral("Sauvegarde quotidienne en cours..."));
    thread_ = QThread::create([this] { _run(); });
    thread_->setParent(this);
    connect(thread_, &QThread::finished, this, &DailyBackup::_finished);
    thread_->start();
}

void DailyBackup::_run()
{
    std::optional<QString> failure;
    QString made;
    // An exception leaving the thread's function would terminate the process, so each one becomes
    // a message.
    try {
        if (gate_) gate_();
        // A connection of its own: the copy never waits for, nor holds, the interface's.
        auto source = open_source_ ? open_source_() : Connection::open(database_, Connection::OpenMode::ReadWrite);
        const auto path = BackupService(database_.is_postgres() ? std::nullopt : std::optional(database_.path)).create_daily_backup(source, [this](BackupService::Stage stage) {
            // Emitting directly would happen on the worker thread; the queued call moves it to the
            // thread this object lives in.
            QMetaObject::invokeMethod(this, [this, stage] { emit progress(stage_text(static_cast<int>(stage))); },
                                      Qt::QueuedConnection);
        });
        made = QString::fromStdString(path_utf8(path));
        get_logger()->info("Sauvegarde quotidienne disponible : {}", path_utf8(path));
    } catch (const std::exception& error) {
        failure = QString::fromStdString(error.what());
    } catch (...) {
        failure = QStringLiteral("Erreur inconnue");
    }
    // The outcome is built in locals and published in one go, so the lock is not held during the
    // copy.
    std::lock_guard guard(mutex_);
    done_ = true;
    failure_ = failure;
    path_ = made;
}

void DailyBackup::_finished()
{
    std::optional<QString> failure;
    QString made;
    {
        std::lock_guard guard(mutex_);
        failure = failure_;
        made = path_;
    }
    if (failure) {
        emit failed(*failure);
    } else {
        emit succeeded(made);
    }
}

// Turns false as soon as the outcome is stored, which can be slightly before succeeded or failed
// is emitted.
bool DailyBackup::running() const
{
    std::lock_guard guard(mutex_);
    return thread_ && !done_;
}

void DailyBackup::wait()
{
    if (thread_) thread_->wait();
}

std::optional<QString> DailyBackup::failure() const
{
    std::lock_guard guard(mutex_);
    return failure_;
}

}  // namespace orsanel
