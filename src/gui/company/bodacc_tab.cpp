/*
 * Shows a company's stored BODACC announcements in a table and refreshes them from the service.
 * load_bodacc() fills the table from the repository; fetch_bodacc() starts a worker on its own
 * thread, whose result on_bodacc_results() stores before loading the table again. Failures of the
 * fetch or of the storing end in on_bodacc_error(). Once the run is cleared,
 * _clear_bodacc_worker() makes the tab ready for another fetch and emits idle. bodacc_rows_ backs
 * the table, and each row's first cell holds its index there.
 */
#include "gui/company/bodacc_tab.h"

#include <exception>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QUrl>
#include <QVBoxLayout>

#include "gui/common/page_helpers.h"
#include "gui/common/ui_seams.h"
#include "services/bodacc_service.h"
#include "utils/logger.h"

namespace orsanel {

BodaccTab::BodaccTab(BodaccRepository repository, std::int64_t company_id, QString siren, QWidget* parent)
    : QWidget(parent), repository_(std::move(repository)), company_id_(company_id), siren_(std::move(siren))
{
    // The worker's rows cross from one thread to another in a queued signal, which needs their
    // type registered with Qt.
    qRegisterMetaType<orsanel::Rows>();
    run_.on_cleared([this] { _clear_bodacc_worker(); });
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    bodacc_refresh_btn_ = new QPushButton(QStringLiteral("Actualiser BODACC"));
    bodacc_refresh_btn_->setObjectName(QStringLiteral("bodaccRefreshButton"));
    auto* open_button = new QPushButton(QStringLiteral("Ouvrir l'annonce"));
    open_button->setObjectName(QStringLiteral("bodaccOpenButton"));
    bodacc_status_ = new QLabel;
    bodacc_status_->setObjectName(QStringLiteral("bodaccStatus"));
    top->addWidget(bodacc_refresh_btn_);
    top->addWidget(open_button);
    top->addStretch(1);
    top->addWidget(bodacc_status_);
    layout->addLayout(top);

    // The four columns must match the four keys read in load_bodacc(), in the same order.
    bodacc_table_ = new QTableWidget(0, 4);
    bodacc_table_->setObjectName(QStringLiteral("bodaccTable"));
    bodacc_table_->setHorizontalHeaderLabels(
        {QStringLiteral("Publication"), QStringLiteral("Type"), QStringLiteral("Titre"), QStringLiteral("Description")});
    bodacc_table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    bodacc_table_->horizontalHeader()->setStretchLastSection(true);
    bodacc_table_->horizontalHeader()->resizeSection(0, 100);
    bodacc_table_->horizontalHeader()->resizeSection(1, 170);
    bodacc_table_->horizontalHeader()->resizeSection(2, 220);
    bodacc_table_->verticalHeader()->hide();
    bodacc_table_->setWordWrap(true);
    bodacc_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    bodacc_table_->setSelectionMode(QAbstractItemView::SingleSelection);
    bodacc_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With sorting on, a row could move while load_bodacc() is still filling its cells.
    bodacc_table_->setSortingEnabled(false);
    layout->addWidget(bodacc_table_, 1);

    connect(bodacc_refresh_btn_, &QPushButton::clicked, this, &BodaccTab::fetch_bodacc);
    connect(open_button, &QPushButton::clicked, this, &BodaccTab::open_bodacc_source);
    // The cell's coordinates are left out: the opening works from the table's current row, as it
    // does for the button.
    connect(bodacc_table_, &QTableWidget::cellDoubleClicked, this, [this] { open_bodacc_source(); });
}

void BodaccTab::load_bodacc()
{
    // An id of 0 has no stored announcements to look up, so the table is simply emptied.
    bodacc_rows_ = company_id_ != 0 ? repository_.list_for_company(company_id_) : Rows{};
    bodacc_table_->setRowCount(static_cast<int>(bodacc_rows_.size()));
    int r = 0;
    for (const auto& row : bodacc_rows_) {
        int c = 0;
        for (const char* key : {"publication_date", "event_type", "title", "description"}) {
            auto* item = new QTableWidgetItem(qtext(row.text(key)));
            // Lets open_bodacc_source() find the full row, whose source_url is not shown in any
            // column.
            if (c == 0) item->setData(Qt::UserRole, r);
            // The table owns the item from here on and deletes the one it replaces.
            bodacc_table_->setItem(r, c++, item);
        }
        ++r;
    }
    // Done after the filling, because the heights depend on the wrapped text.
    bodacc_table_->resizeRowsToContents();
    bodacc_status_->setText(QStringLiteral("%1 annonce(s) enregistree(s)").arg(bodacc_rows_.size()));
    // Gives the open button an announcement to act on at once.
    if (!bodacc_rows_.empty()) bodacc_table_->selectRow(0);
}

void BodaccTab::open_bodacc_source()
{
    // This is -1 when the table has no current row.
    const int row = bodacc_table_->currentRow();
    if (row < 0) return;
    auto* first = bodacc_table_->item(row, 0);
    if (!first) return;
    bool ok = false;
    const int index = first->data(Qt::UserRole).toInt(&ok);
    // A cell without an index makes toInt fail; the bounds are checked too, since the number is
    // used directly on bodacc_rows_.
    if (!ok || index < 0 || index >= static_cast<int>(bodacc_rows_.size())) return;
    const std::string url = bodacc_rows_[static_cast<size_t>(index)].text("source_url");
    if (url.empty()) return;
    // The address comes from the registry: only a web page is opened, never a file or a program.
    if (!BodaccService::_web_link(url)) {
        const QString shown = qtext(url);
        // An address of 300 characters is cut to its first 120 and an ellipsis, to keep the
        // message readable.
        dialogs().warning(this, QStringLiteral("BODACC"),
                          QStringLiteral("Lien de l'annonce refuse : seules les adresses web (https:// ou http://) "
                                         "sont ouvertes.\n") +
                              (shown.size() > 120 ? shown.left(120) + QStringLiteral("...") : shown));
        return;
    }
    url_opener().open(QUrl(qtext(url)));
}

void BodaccTab::fetch_bodacc()
{
    // The button is disabled during a fetch, but this method is public and can be called from
    // elsewhere.
    if (run_.running()) return;
    bodacc_status_->setText(QStringLiteral("Interrogation BODACC en cours..."));
    bodacc_refresh_btn_->setEnabled(false);

    writing_ = WritingWork::begin();
    // Nothing cancels a fetch: its worker takes no monitor. The thread quits from the worker's
    // own signals, so the dialog's destruction can wait for it once the event loop has ended
    // (the window closed after the dialog was dismissed).
    auto* worker = new BodaccWorker(siren_);
    // Connected before the start, so that no result can be missed. The worker emits from its own
    // thread while this tab lives on the GUI thread, so both slots run there, where the repository
    // and widgets may be used.
    connect(worker, &BodaccWorker::finished, this, &BodaccTab::on_bodacc_results);
    connect(worker, &BodaccWorker::failed, this, &BodaccTab::on_bodacc_error);
    run_.start(worker, &BodaccWorker::run, &BodaccWorker::finished, &BodaccWorker::failed);
}

void BodaccTab::on_bodacc_results(const Rows& announcements)
{
    try {
        if (company_id_ != 0) repository_.upsert_events(company_id_, announcements);
    } catch (const std::exception& error) {
        // A failed write is told like a failed fetch, and the table keeps the rows it had.
        on_bodacc_error(QString::fromStdString(error.what()));
        return;
    }
    // Comes before the final message, because load_bodacc() writes its own count of stored
    // announcements to the same label.
    load_bodacc();
    emit stored();
    bodacc_status_->setText(
        QStringLiteral("Actualisation terminee : %1 annonce(s) trouvee(s).").arg(announcements.size()));
}

void BodaccTab::on_bodacc_error(const QString& message)
{
    // Removes the text about the query in progress, which would otherwise stay after the failure.
    bodacc_status_->clear();
    // A dialog already dismissed has nobody to tell; its failure is only logged.
    if (dismissed_) {
        get_logger()->error("BODACC indisponible : {}", message.toStdString());
        return;
    }
    dialogs().critical(this, QStringLiteral("BODACC indisponible"), message);
}

// Common end of a successful and a failed fetch: neither result slot enables the button or gives
// up the writing token.
void BodaccTab::_clear_bodacc_worker()
{
    bodacc_refresh_btn_->setEnabled(true);
    // Its announcements are stored by now (queued before the thread's end).
    writing_.reset();
    // Emitted last, as the dialog may answer by scheduling its own deletion; the button and the
    // token are settled by then.
    emit idle();
}

}  // namespace orsanel
