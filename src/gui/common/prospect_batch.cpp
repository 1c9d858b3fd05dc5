/*
 * Turns a set of companies into prospects and reports the outcome to the page. Both public entry
 * points lead to run_batch, which does the database work, then to finish, which shows the boxes,
 * updates the marks and calls the page back. With a store writer installed the two steps are
 * submitted to it; otherwise they run one after the other in the call itself.
 */
#include "gui/common/prospect_batch.h"

#include <QStringList>

#include "database/repositories/prospect_repository.h"
#include "gui/common/failure_text.h"
#include "gui/common/prospect_marks.h"
#include "gui/common/store_writer.h"
#include "gui/common/ui_seams.h"

namespace orsanel {

namespace {

// Resolves and adds under one transaction, so that the rows named are the rows added.
void run_batch(const std::shared_ptr<Connection>& conn, const CompanyIdsOf& ids_of, ProspectBatchOutcome& result)
{
    // The lock is declared before the transaction, so it is released after the transaction has
    // ended. If ids_of or the addition throws, commit is not reached.
    auto guard = conn->lock();
    Transaction transaction(*conn);
    result = CompanyBrowser(conn).add_prospects(ids_of(conn));
    transaction.commit();
}

// Calls done exactly once on either path, after the error box on failure but before the refusal
// box on success, so the page has its status while that box is open.
void finish(QWidget* page, const ProspectBatchOutcome& result, std::exception_ptr failure, const ProspectBatchDone& done)
{
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            dialogs().critical(page, QStringLiteral("Prospects"), failure_text(error));
        } catch (...) {
            dialogs().critical(page, QStringLiteral("Prospects"), QStringLiteral("Erreur inconnue"));
        }
        done(QString(), {});
        return;
    }
    if (ProspectMarks* marks = prospect_marks()) marks->add(result.added_ids);
    done(prospect_batch_text(result), result.added_ids);
    if (result.refused > 0)
        dialogs().warning(page, QStringLiteral("Prospects"),
                          QStringLiteral("%1 entreprise(s) non diffusible(s) non ajoutee(s) aux prospects : %2.")
                              .arg(result.refused)
                              .arg(QString::fromUtf8(MaskedUnitRefused::REASON)));
}

}  // namespace

// The first two counts appear even at zero; the others only when above it. Two added and one
// refused gives "2 prospect(s) ajoute(s), 0 deja present(s), 1 non diffusible(s) non ajoute(s)".
QString prospect_batch_text(const ProspectBatchOutcome& outcome)
{
    QStringList parts;
    parts << QStringLiteral("%1 prospect(s) ajoute(s)").arg(outcome.added)
          << QStringLiteral("%1 deja present(s)").arg(outcome.already);
    if (outcome.refused > 0) parts << QStringLiteral("%1 non diffusible(s) non ajoute(s)").arg(outcome.refused);
    if (outcome.missing > 0) parts << QStringLiteral("%1 introuvable(s)").arg(outcome.missing);
    return parts.join(QStringLiteral(", "));
}

void add_companies_to_prospects(QWidget* page, CompanyIdsOf ids_of, std::shared_ptr<Connection> direct,
                                ProspectBatchDone done)
{
    // Shared by the work and its end, because both closures may run after this function has
    // returned.
    auto result = std::make_shared<ProspectBatchOutcome>();
    if (StoreWriter* writer = store_writer()) {
        writer->submit(
            page, [ids_of, result](const std::shared_ptr<Connection>& conn) { run_batch(conn, ids_of, *result); },
            [page, result, done](std::exception_ptr failure) { finish(page, *result, failure, done); });
        return;
    }
    // Without a writer, an exception is caught and handed to finish, so the caller sees failures
    // the same way on both paths.
    std::exception_ptr failure;
    try {
        run_batch(direct, ids_of, *result);
    } catch (...) {
        failure = std::current_exception();
    }
    finish(page, *result, failure, done);
}

// Wraps the fixed ids in a function that ignores its connection, and leaves the rest to the
// overload above.
void add_companies_to_prospects(QWidget* page, std::vector<std::int64_t> company_ids, std::shared_ptr<Connection> direct,
                                ProspectBatchDone done)
{
    add_companies_to_prospects(
        page, [ids = std::move(company_ids)](const std::shared_ptr<Connection>&) { return ids; }, std::move(direct),
        std::move(done));
}

}  // namespace orsanel
