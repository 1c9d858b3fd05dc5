/*
 * Copies a whole store into another from a dialog, while a worker does the copying. The two
 * factory functions each build an introduction and a job; start_copy hands that job to a worker
 * through run_, and the worker's signals come back as progress, a summary or an ending message.
 * The buttons follow two facts, whether a run is active and whether a copy has already succeeded,
 * and _set_running turns both into their state. A failed or cancelled run can be started again, a
 * finished one cannot.
 */
#include "gui/settings/copy_store_dialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "config/settings.h"
#include "gui/settings/settings_widgets.h"
#include "services/backup_service.h"
#include "utils/helpers.h"

namespace orsanel {

using settings_widgets::make_button;

namespace {

// The progress bar counts in thousandths: a row count may exceed what an int holds.
constexpr int PROGRESS_STEPS = 1000;

QString qtext(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The job stays a member because each start gives the worker its own copy, which is what makes a
// second try possible after a failure or a cancel.
CopyStoreDialog::CopyStoreDialog(const QString& title, const QString& intro, StoreCopyJob job, QWidget* parent)
    : QDialog(parent), job_(std::move(job))
{
    setObjectName(QStringLiteral("copyStoreDialog"));
    setWindowTitle(title);
    setMinimumWidth(560);

    intro_ = new QLabel(intro);
    intro_->setObjectName(QStringLiteral("copyIntro"));
    intro_->setWordWrap(true);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("copyProgress"));
    progress_->setRange(0, PROGRESS_STEPS);
    progress_->setValue(0);
    progress_->setAccessibleName(QStringLiteral("Avancement de la copie"));
    status_ = new QLabel(QStringLiteral("Pret a copier."));
    status_->setObjectName(QStringLiteral("copyStatus"));
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    start_button_ = make_button("Copier", "copyStartButton");
    cancel_button_ = make_button("Annuler", "copyCancelButton");
    close_button_ = make_button("Fermer", "copyCloseButton");
    // A copy has a lasting effect: Return never starts it.
    for (QPushButton* button : {start_button_, cancel_button_, close_button_}) {
        // A push button inside a QDialog is auto-default unless told otherwise, so clearing the
        // default flag alone would still let Return click one.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(start_button_, &QPushButton::clicked, this, &CopyStoreDialog::start_copy);
    connect(cancel_button_, &QPushButton::clicked, this, &CopyStoreDialog::cancel_copy);
    connect(close_button_, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(start_button_);
    buttons->addWidget(cancel_button_);
    buttons->addStretch(1);
    buttons->addWidget(close_button_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro_);
    layout->addWidget(progress_);
    layout->addWidget(status_);
    layout->addStretch(1);
    layout->addLayout(buttons);

    // The buttons go back to idle when the run is cleared, not when a result arrives; _on_ended
    // therefore leaves them alone.
    run_.on_cleared([this] { _set_running(false); });
    _set_running(false);
}

CopyStoreDialog* CopyStoreDialog::local_to_server(const std::filesystem::path& local, StoreOpener server,
                                                  QWidget* parent)
{
    StoreOpener source = local_store(local);
    const QString intro =
        qtext("Toutes les donnees de la base locale " + source.description + " sont copiees vers " +
              server.description +
              ", identifiants compris, en une seule transaction. La base du serveur doit etre vide ; en cas "
              "d'annulation ou d'erreur, elle reste inchangee. La base locale n'est pas modifiee.");
    // Both openers are captured by value: the job runs after this function has returned.
    auto job = [source, server](const StoreCopy::Progress& progress, const StoreCopy::Cancelled& cancelled) {
        return copy_store(source, server, progress, cancelled);
    };
    return new CopyStoreDialog(QStringLiteral("Copier ma base locale vers le serveur"), intro, job, parent);
}

// Returns as soon as the dialog is shown. The dialog deletes itself on closing, so the returned
// pointer must not be used after that.
CopyStoreDialog* CopyStoreDialog::open_local_to_server(QWidget* parent, StoreOpener server)
{
    auto* dialog = local_to_server(settings::DB_PATH(), std::move(server), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

CopyStoreDialog* CopyStoreDialog::backup_to_server(const std::filesystem::path& backup, StoreOpener server,
                                                   QWidget* parent)
{
    const QString intro = qtext("La sauvegarde \"" + path_utf8(backup.filename()) + "\" est copiee vers " +
                                server.description +
                                ", identifiants compris, en une seule transaction. La base du serveur doit etre "
                                "vide ; en cas d'annulation ou d'erreur, elle reste inchangee.");
    auto job = [backup, server](const StoreCopy::Progress& progress, const StoreCopy::Cancelled& cancelled) {
        // The server is opened inside the job, so an exception from opening it reaches the
        // worker's handlers and is shown as "Copie impossible".
        auto into = server.open();
        return BackupService().restore_into_empty(backup, *into, progress, cancelled);
    };
    return new CopyStoreDialog(QStringLiteral("Restaurer une sauvegarde sur le serveur"), intro, job, parent);
}

// Does nothing during a run or after a successful copy, even when called other than by the button.
void CopyStoreDialog::start_copy()
{
    if (run_.running() || copied_) return;
    // The worker shares the monitor made by prepare(), through which a cancel asked here reaches
    // the job.
    auto* worker = new CopyStoreWorker(job_, run_.prepare());
    connect(worker, &CopyStoreWorker::progressed, this, &CopyStoreDialog::_on_progress);
    connect(worker, &CopyStoreWorker::finished, this, &CopyStoreDialog::_on_finished);
    connect(worker, &CopyStoreWorker::cancelled, this, &CopyStoreDialog::_on_ended);
    // Passing `this` as context makes the lambda run on the dialog's thread; without it, it would
    // touch widgets from the worker's.
    connect(worker, &CopyStoreWorker::failed, this,
            [this](const QString& message) { _on_ended(QStringLiteral("Copie impossible : ") + message); });
    progress_->setValue(0);
    status_->setText(QStringLiteral("Copie en cours..."));
    _set_running(true);
    run_.start(worker, &CopyStoreWorker::run, &CopyStoreWorker::finished, &CopyStoreWorker::cancelled,
               &CopyStoreWorker::failed);
}

void CopyStoreDialog::cancel_copy()
{
    // When there is nothing to cancel, the button and the status text stay as they are.
    if (!run_.cancel()) return;
    cancel_button_->setEnabled(false);
    status_->setText(QStringLiteral("Annulation en cours..."));
}

// During a copy this only asks for the cancel and leaves the dialog open; a later Escape or
// "Fermer", once the run is over, closes it.
void CopyStoreDialog::reject()
{
    if (run_.running()) {
        cancel_copy();
        return;
    }
    QDialog::reject();
}

void CopyStoreDialog::_on_progress(qint64 done, qint64 total, const QString& text)
{
    // A progress line queued before the cancel was asked must not hide "Annulation en cours...".
    if (run_.cancelled()) return;
    // The product is computed in 64 bits before the division: 1234 rows of 5000 give 1234000 /
    // 5000 = 246. A total of zero shows a full bar instead of dividing by zero.
    progress_->setValue(total > 0 ? static_cast<int>(done * PROGRESS_STEPS / total) : PROGRESS_STEPS);
    status_->setText(QStringLiteral("Copie en cours : ") + text);
}

void CopyStoreDialog::_on_finished(const QString& summary)
{
    // Set before _set_running, which reads it to keep "Copier" disabled for good.
    copied_ = true;
    progress_->setValue(PROGRESS_STEPS);
    status_->setText(QStringLiteral("Copie terminee : ") + summary + QStringLiteral("."));
    // The thread may still be winding down when the summary arrives, so the real state is asked
    // for; the cleared callback updates the buttons again afterwards.
    _set_running(run_.running());
}

// Shared by cancel and failure: copied_ stays false, so "Copier" comes back once the run is
// cleared.
void CopyStoreDialog::_on_ended(const QString& message)
{
    progress_->setValue(0);
    status_->setText(message);
}

void CopyStoreDialog::_set_running(bool running)
{
    start_button_->setEnabled(!running && !copied_);
    cancel_button_->setEnabled(running);
    close_button_->setEnabled(!running);
}

}  // namespace orsanel
