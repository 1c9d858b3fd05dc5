// The prospects page and the alerts: rows and cards marked while an alert is new, and
// "Verifier maintenant" running the daily check on its worker against the fake registries, with
// its progress, its result and "Annuler".
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "database/repositories/alert_repository.h"
#include "fake_registry/fake_registry.h"
#include "services/prospect_check_service.h"
#include "support/prospects_fixture.h"

using namespace orsanel;
using namespace orsanel::test;

namespace {

// Adds a fake registry to the prospects fixture. A test stores prospects, scripts what the
// registry answers about them, then hands the page a factory whose services query that registry.
class ProspectAlertsPageTest : public ProspectsTest {
protected:
    // The stored establishment of a prospect, as the registry now answers it, in state `state`.
    fake::Json served(qint64 prospect_id, const std::string& state)
    {
        // Identifiers and name are read back from the database, so the answer agrees with what is
        // stored and the state is the only thing a test varies. The prospect must exist, since the
        // result is dereferenced unchecked.
        const auto company = *conn->query_one("SELECT siren, siret, legal_name FROM companies WHERE id = ?",
                                              {static_cast<long long>(company_of(prospect_id))});
        // A null "dateFin" marks the period still running, so its state is the current one: "A"
        // for active, "F" for closed.
        return fake::Json{{"siren", company.text("siren")},
                          {"siret", company.text("siret")},
                          {"uniteLegale", {{"denominationUniteLegale", company.text("legal_name")}}},
                          {"periodesEtablissement",
                           fake::Json::array({{{"dateFin", nullptr}, {"etatAdministratifEtablissement", state}}})}};
    }

    // Must be called before the check button is clicked, so that the check is built from these
    // services. The lambda captures the fixture, which outlives the page each test holds as a
    // local.
    void use_registry(ProspectsPage& page)
    {
        page.set_check_factory([this] {
            return std::make_shared<ProspectCheckService>(
                conn, std::make_shared<SireneService>("cle", 5, 1000, registry.sirene_base_url()),
                std::make_shared<BodaccService>(5, registry.bodacc_records_url()));
        });
    }

    // The item in column 0 carries both the name and the mark, stored under a role of its own.
    static bool row_marked(const ProspectsPage& page, const QString& name)
    {
        const auto* table = find_widget<ProspectTable>(page, "prospectTable");
        for (int r = 0; r < table->rowCount(); ++r) {
            if (table->item(r, 0)->text() == name) return table->item(r, 0)->data(ProspectTable::ALERT_MARK_ROLE).toBool();
        }
        // A missing row is reported explicitly, because returning false alone would let an
        // EXPECT_FALSE pass on a prospect that is not shown.
        ADD_FAILURE() << "no row " << name.toStdString();
        return false;
    }

    fake::FakeRegistry registry;
};

TEST_F(ProspectAlertsPageTest, RowsAndCardsAreMarkedWhileAnAlertIsNew)
{
    const auto alpha = add_prospect({"Alpha"});
    add_prospect({"Beta"});
    // Inserted before the page is made, so its first load already finds the new alert.
    conn->execute("INSERT INTO prospect_alerts (company_id, event_key, kind, occurred_on, detail, is_new, created_at) "
                  "VALUES (?, 'x', 'Fermeture', '2025-03-10', 'ferme', 1, '2025-03-10 07:00:00')",
                  {static_cast<long long>(company_of(alpha))});
    auto page = make_page();
    EXPECT_TRUE(row_marked(*page, "Alpha"));
    EXPECT_FALSE(row_marked(*page, "Beta"));
    EXPECT_EQ(card_names(*page, "nouveau").size(), 2);
    const QListWidgetItem* card = column(*page, "nouveau")->item(0);
    const QListWidgetItem* other = column(*page, "nouveau")->item(1);
    // The test does not depend on the order of the two cards: it finds out which one is Alpha and
    // expects the mark on that one only.
    const bool alpha_first = card->text().startsWith("Alpha");
    EXPECT_TRUE((alpha_first ? card : other)->text().endsWith("\nNouvelle alerte"));
    EXPECT_FALSE((alpha_first ? other : card)->text().contains("Nouvelle alerte"));

    // Seen: the marks go at the next refresh.
    AlertRepository(conn).mark_seen();
    page->refresh();
    EXPECT_FALSE(row_marked(*page, "Alpha"));
    for (int r = 0; r < column(*page, "nouveau")->count(); ++r)
        EXPECT_FALSE(column(*page, "nouveau")->item(r)->text().contains("Nouvelle alerte"));
}

TEST_F(ProspectAlertsPageTest, CheckNowRunsTheCheckOnItsWorkerAndMarksWhatChanged)
{
    const auto alpha = add_prospect({"Alpha"});
    const auto beta = add_prospect({"Beta"});
    // Alpha is now closed and Beta still active, so exactly one alert is expected. The empty
    // BODACC answer leaves Sirene as its only source.
    registry.set_establishments({served(alpha, "F"), served(beta, "A")});
    registry.set_bodacc_records({});
    auto page = make_page();
    auto* check_now_btn = find_widget<QPushButton>(*page, "checkProspectsButton");
    auto* cancel_check_btn = find_widget<QPushButton>(*page, "cancelCheckButton");
    use_registry(*page);
    QSignalSpy completed(page.get(), &ProspectsPage::check_completed);
    QSignalSpy changed(page.get(), &ProspectsPage::changed);

    check_now_btn->click();
    // Checked straight after the click, while the worker has yet to report back: the start button
    // must already be disabled, so that a second check cannot be started from it, and "Annuler"
    // enabled.
    EXPECT_TRUE(page->check_running());
    EXPECT_FALSE(check_now_btn->isEnabled());
    EXPECT_TRUE(cancel_check_btn->isEnabled());
    ASSERT_TRUE(wait_until([&] { return !page->check_running(); }));

    EXPECT_EQ(find_widget<QLabel>(*page, "checkStatus")->text(), "Verification terminee : 1 nouvelle(s) alerte(s).");
    ASSERT_EQ(completed.count(), 1);
    // The signal carries the number of new alerts, the same 1 as in the status text.
    EXPECT_EQ(completed.at(0).at(0).toLongLong(), 1);
    EXPECT_EQ(changed.count(), 1);
    // No refresh() is called here: the page has to reload its rows by itself once the check ends.
    EXPECT_TRUE(row_marked(*page, "Alpha"));
    EXPECT_FALSE(row_marked(*page, "Beta"));
    EXPECT_TRUE(check_now_btn->isEnabled());
    EXPECT_FALSE(cancel_check_btn->isEnabled());
}

TEST_F(ProspectAlertsPageTest, CancelStopsTheCheckAndSavesNothing)
{
    const auto alpha = add_prospect({"Alpha"});
    // A closed establishment would produce an alert if the check ran to its end, as in the
    // previous test. The empty tables below are therefore due to the cancellation.
    registry.set_establishments({served(alpha, "F")});
    // The registry stalls in the middle of its answer: the check waits until cancelled.
    registry.script(fake::Endpoint::Sirene, 0, fake::Answer::stall(std::chrono::seconds(30)));
    auto page = make_page();
    use_registry(*page);
    QSignalSpy completed(page.get(), &ProspectsPage::check_completed);

    find_widget<QPushButton>(*page, "checkProspectsButton")->click();
    // Waiting for the request to arrive makes sure the cancellation hits a check in the middle of
    // its exchange, not one that has not begun.
    ASSERT_TRUE(wait_until([&] { return registry.request_count(fake::Endpoint::Sirene) > 0; }));
    find_widget<QPushButton>(*page, "cancelCheckButton")->click();
    ASSERT_TRUE(wait_until([&] { return !page->check_running(); }));
    EXPECT_EQ(find_widget<QLabel>(*page, "checkStatus")->text(), "Verification annulee : rien n'a ete enregistre.");
    // A cancelled check does not count as completed, so listeners receive no result at all, not
    // even a zero.
    EXPECT_EQ(completed.count(), 0);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM prospect_alerts").as_int(), 0);
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM company_changes").as_int(), 0);
}

}  // namespace
