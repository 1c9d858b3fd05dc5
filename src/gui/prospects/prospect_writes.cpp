/*
 * Carries a prospect write from the page to the store and its failure back to the user. A write
 * given to write_prospects may wrap its statements in on_existing_prospect, whose ProspectNotFound
 * then travels through the failure callback to report_prospect_failure, which tells it apart by
 * type.
 */
#include "gui/prospects/prospect_writes.h"

#include <memory>
#include <utility>

#include "database/connection.h"
#include "gui/common/store_writer.h"
#include "gui/common/ui_seams.h"
#include "utils/logger.h"

namespace orsanel {

void on_existing_prospect(ProspectRepository& repository, qint64 prospect_id, const std::function<void()>& write)
{
    // Declared before the transaction, so it is released after it; a throw below skips the commit.
    auto guard = repository.conn->lock();
    Transaction transaction(*repository.conn);
    if (!repository.has_prospect(prospect_id)) throw ProspectNotFound();
    write();
    transaction.commit();
}

bool write_prospects(QObject* receiver, ProspectRepository& repository, std::function<void(ProspectRepository&)> write,
                     std::function<void()> after, std::function<void(const std::exception&)> failed)
{
    StoreWriter* writer = store_writer();
    if (!writer) {
        try {
            write(repository);
        } catch (const std::exception& error) {
            failed(error);
            return false;
        }
        // Outside the try: an exception thrown here is not reported as a failed write.
        after();
        return true;
    }
    writer->submit(
        receiver, [write = std::move(write)](const std::shared_ptr<Connection>& conn) {
            // The write must use the repository it is handed, which is on the writer's connection,
            // not the caller's.
            ProspectRepository own(conn);
            write(own);
        },
        [after = std::move(after), failed = std::move(failed)](std::exception_ptr failure) {
            if (!failure) {
                after();
                return;
            }
            // Rethrowing recovers the exception's own type, which report_prospect_failure tests.
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                failed(error);
            }
        });
    // Means queued, not stored; a later failure reaches only the callback.
    return true;
}

bool report_prospect_failure(QWidget* parent, const QString& title, const std::exception& error)
{
    get_logger()->error("{} : {}", title.toStdString(), error.what());
    if (dynamic_cast<const ProspectNotFound*>(&error)) {
        dialogs().warning(parent, title, QString::fromStdString(error.what()));
        return true;
    }
    dialogs().critical(parent, title, QString::fromStdString(error.what()));
    return false;
}

}  // namespace orsanel
