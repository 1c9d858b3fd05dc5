// The time from a card move on one client to the card moved on another client's board, on a
// PostgreSQL server: two windows in this process, each on connections of its own, as two desktops
// would be. The move is stored by client A's own connection; client B hears it from the server's
// notification and reads that row again. Prints the median and the 95th percentile.
//
//   ORSANEL_BENCH_DATABASE_URL=postgresql://user:password@127.0.0.1:port/db build/bench/bench/live_refresh_bench [moves]
//
// The database is given empty (the schema is made here); loopback only.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QThread>

#include "database/database.h"
#include "database/repositories/company_repository.h"
#include "database/repositories/prospect_repository.h"
#include "gui/common/main_window.h"
#include "gui/prospects/kanban_list_widget.h"
#include "gui/prospects/prospects_page.h"
#include "support/resources.h"
#include "support/timing.h"

using namespace orsanel;

namespace {

bool card_in(QWidget& window, const char* list_name, std::int64_t id)
{
    auto* list = window.findChild<QListWidget*>(QString::fromLatin1(list_name));
    if (!list) return false;
    for (int i = 0; i < list->count(); ++i) {
        if (KanbanListWidget::card_prospect_id(list->item(i)) == id) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    bench::use_build_resources();
    QApplication app(argc, argv);
    const char* url = std::getenv("ORSANEL_BENCH_DATABASE_URL");
    if (!url || !*url) {
        std::fprintf(stderr, "ORSANEL_BENCH_DATABASE_URL : l'adresse d'une base vide du serveur est requise.\n");
        return 2;
    }
    const int moves = argc > 1 ? std::atoi(argv[1]) : 50;
    const StoreAddress address = StoreAddress::postgres(url);
    Database db(address);
    auto setup = db.connect();
    Rows records;
    for (int i = 0; i < 200; ++i) {
        const std::string siret = std::to_string(80000000000000LL + i);
        records.push_back(Row{{"siret", siret}, {"siren", siret.substr(0, 9)},
                              {"legal_name", "Societe " + std::to_string(i)}, {"city", "Lyon"},
                              {"creation_date", "2024-05-01"}});
    }
    ProspectRepository setup_prospects(setup);
    for (const auto& company : CompanyRepository(setup).upsert_companies(records))
        setup_prospects.add(company.integer("id"));
    const std::int64_t card = setup->scalar("SELECT min(id) FROM prospects").as_int();

    // Client A's own connection stores the moves; client B's window shows the board.
    auto client_a = db.connect();
    ProspectRepository moves_of_a(client_a);
    MainWindow client_b(db.connect());
    client_b.resize(1366, 768);
    client_b.show();
    client_b.set_page(3);
    QCoreApplication::processEvents();

    std::vector<double> seconds;
    int missed = 0;
    for (int i = 0; i < moves; ++i) {
        const bool forth = i % 2 == 0;
        const char* status = forth ? "contacte" : "nouveau";
        const char* list = forth ? "kanbanList_contacte" : "kanbanList_nouveau";
        QElapsedTimer timer;
        timer.start();
        moves_of_a.set_status(card, status);
        while (!card_in(client_b, list, card) && timer.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        if (!card_in(client_b, list, card)) {
            ++missed;
            continue;
        }
        seconds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        // Moves a user makes, not a flood: each one apart from the one before.
        QThread::msleep(20);
        QCoreApplication::processEvents();
    }
    if (seconds.empty()) {
        std::printf("Aucun deplacement vu par l'autre client en 5 s (%d manques)\n", missed);
        return 1;
    }
    std::sort(seconds.begin(), seconds.end());
    const double p95 = seconds[std::min(seconds.size() - 1, static_cast<size_t>(seconds.size() * 95 / 100))];
    std::printf("Carte deplacee sur un client, vue sur l'autre (%zu deplacements, %d manques, 200 prospects) :\n",
                seconds.size(), missed);
    std::printf("  mediane %.1f ms, p95 %.1f ms, max %.1f ms (objectif : mediane < 1000 ms)\n",
                bench::median(seconds) * 1000, p95 * 1000, seconds.back() * 1000);
    return 0;
}
