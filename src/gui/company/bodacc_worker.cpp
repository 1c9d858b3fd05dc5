/*
 * Runs one search by SIREN and turns its outcome into a signal, finished or failed, so that no
 * exception escapes the slot.
 */
#include "gui/company/bodacc_worker.h"

#include <exception>

#include "services/bodacc_service.h"

namespace orsanel {

void BodaccWorker::run()
{
    try {
        BodaccService service;
        emit finished(service.search_by_siren(siren.toStdString()));
    } catch (const std::exception& error) {
        emit failed(QString::fromStdString(error.what()));
    } catch (...) {
        emit failed(QStringLiteral("Erreur inconnue"));
    }
}

}  // namespace orsanel
