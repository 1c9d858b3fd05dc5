#include "support/prospects_fixture.h"

#include "database/repositories/company_repository.h"
#include "utils/clock.h"

namespace orsanel::test {

ProspectsTest::ProspectsTest()
{
    set_clock([] { return QDateTime(QDate(2025, 3, 10), QTime(10, 0, 0)); });
}

qint64 ProspectsTest::add_prospect(const ProspectTraits& traits)
{
    // The counter is raised before it is added, so the first number is 40000000000001: fourteen
    // digits, and a different one for each prospect of a test.
    const std::string siret = std::to_string(40000000000000LL + ++next_siret);
    const Row saved = CompanyRepository(conn).upsert_companies({company_record(siret, traits.name, traits.city)})[0];
    ProspectRepository prospects(conn);
    prospects.add(saved.integer("id"));
    const qint64 id = conn->scalar("SELECT id FROM prospects WHERE company_id = ?", {saved.integer("id")}).as_int();
    // An empty reminder becomes a default Value, not an empty string.
    conn->execute("UPDATE prospects SET next_action = ?, notes = ?, reminder_at = ? WHERE id = ?",
                  {traits.next_action, traits.notes, traits.reminder_at.empty() ? Value() : Value(traits.reminder_at), id});
    added_traits.emplace_back(id, traits);
    return id;
}

std::unique_ptr<ProspectsPage> ProspectsTest::make_page()
{
    auto page = std::make_unique<ProspectsPage>(ProspectRepository(conn));
    for (const auto& [id, traits] : added_traits) {
        conn->execute("UPDATE prospects SET status = ?, score = ?, priority = ? WHERE id = ?",
                      {traits.status, traits.score, traits.priority, id});
    }
    // The updates above went straight to the database, so the page has to load its rows again to
    // show them.
    page->refresh();
    return page;
}

QStringList ProspectsTest::table_names(const ProspectsPage& page)
{
    QStringList names;
    const auto* table = find_widget<ProspectTable>(page, "prospectTable");
    for (int r = 0; r < table->rowCount(); ++r) names << table->item(r, 0)->text();
    return names;
}

KanbanListWidget* ProspectsTest::column(const ProspectsPage& page, const std::string& status)
{
    // The columns are named after their status, spaces made underscores.
    QString name = QStringLiteral("kanbanList_") + QString::fromStdString(status);
    return find_widget<KanbanListWidget>(page, name.replace(QLatin1Char(' '), QLatin1Char('_')).toLatin1().constData());
}

QStringList ProspectsTest::card_names(const ProspectsPage& page, const std::string& status)
{
    QStringList names;
    auto* list = column(page, status);
    // Only the text before the first line break is kept: "ACME\nLyon" gives "ACME".
    for (int r = 0; r < list->count(); ++r) names << list->item(r)->text().section(QLatin1Char('\n'), 0, 0);
    return names;
}

void ProspectsTest::select_in_table(ProspectsPage& page, const QStringList& names)
{
    auto* table = find_widget<ProspectTable>(page, "prospectTable");
    table->clearSelection();
    for (int r = 0; r < table->rowCount(); ++r) {
        if (!names.contains(table->item(r, 0)->text())) continue;
        table->selectionModel()->setCurrentIndex(table->model()->index(r, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// The assertion at the end only leaves this helper: the calling test goes on after a failure
// unless it checks for one.
void ProspectsTest::select_cards(ProspectsPage& page, const std::string& status, const QStringList& names)
{
    auto* list = column(page, status);
    list->clearSelection();
    // Counts cards, not names, so two cards sharing a requested name also fail the check below.
    int found = 0;
    for (int r = 0; r < list->count(); ++r) {
        if (names.contains(list->item(r)->text().section(QLatin1Char('\n'), 0, 0))) {
            list->item(r)->setSelected(true);
            ++found;
        }
    }
    // A card missing from its column would make the move that follows a silent no-op.
    ASSERT_EQ(found, names.size()) << "cards not all in column " << status;
}

// A column name cannot be a bound parameter, so it is joined into the SQL text; only the id is
// bound.
Value ProspectsTest::stored(qint64 prospect_id, const char* column_name)
{
    return conn->scalar(std::string("SELECT ") + column_name + " FROM prospects WHERE id = ?", {prospect_id});
}

qint64 ProspectsTest::company_of(qint64 prospect_id)
{
    return conn->scalar("SELECT company_id FROM prospects WHERE id = ?", {prospect_id}).as_int();
}

}  // namespace orsanel::test
