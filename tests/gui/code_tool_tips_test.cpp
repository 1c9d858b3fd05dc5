// The tables say what their codes mean: the search results' cells (the model every company
// table uses) and the prospects table's addresses, with the prospect detail's company fields.
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

#include "gui/common/record_table_model.h"
#include "gui/search/search_page.h"
#include "support/prospects_fixture.h"

using namespace orsanel;
using namespace orsanel::test;

namespace {

using CodeToolTipsTest = ProspectsTest;

TEST_F(CodeToolTipsTest, SearchResultCellsGiveTheLabelsOfTheirCodes)
{
    const auto columns = company_result_columns();
    RecordTableModel model(columns);
    model.set_cell_text(&company_cell_text);
    Row active = company_record("40000000000001", "Garage Durand");
    active.set("address", "12 BD VOLTAIRE");
    // The record as a JSON object here and as text in the closed company below: the tip has to
    // find the street type in either form.
    active.set("raw_source", Json{{"adresseEtablissement", {{"typeVoieEtablissement", "BD"}}}});
    Row closed = company_record("40000000000002", "Atelier Bois");
    closed.set("status", "F");
    closed.set("department", "974");
    // As the store gives it back: the record as text.
    closed.set("raw_source", std::string(R"({"adresseEtablissement":{"typeVoieEtablissement":"ZZZ"}})"));
    model.set_records({active, closed});

    // Finds the column by its key, so the checks don't depend on the column order. An unknown key
    // is reported with ADD_FAILURE and an empty text, because gtest's fatal checks cannot be used
    // in a function that returns a value.
    auto tip = [&](int row, const char* key) {
        for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
            if (columns[static_cast<size_t>(c)].key == key) return model.data(model.index(row, c), Qt::ToolTipRole).toString();
        }
        ADD_FAILURE() << "no column " << key;
        return QString();
    };
    EXPECT_EQ(tip(0, "status"), "A - active");
    EXPECT_EQ(tip(1, "status"), "F - fermee");
    EXPECT_EQ(tip(0, "department"), "69 - Rhone");
    EXPECT_EQ(tip(1, "department"), "974 - La Reunion");
    EXPECT_EQ(tip(0, "address"), "12 BD VOLTAIRE\nBD - Boulevard");
    // A street type no list knows adds nothing: the cell repeats its address.
    EXPECT_EQ(tip(1, "address"), "1 RUE DE LA REPUBLIQUE");
    // Other cells repeat their whole text, and what the cells show stays the codes.
    EXPECT_EQ(tip(0, "legal_name"), "Garage Durand");
    EXPECT_EQ(tip(0, "is_headquarters"), "oui");
    // Column 11 is the status: the display role still gives the bare code while the tip role gives
    // its label.
    EXPECT_EQ(model.data(model.index(1, 11), Qt::DisplayRole).toString(), "F");
}

TEST_F(CodeToolTipsTest, ProspectAddressesAndCompanyFieldsSayWhatTheirCodesMean)
{
    const qint64 id = add_prospect({.name = "Societe Exemple"});
    add_prospect({.name = "Autre Societe"});
    // Only the first company gets a street type, and it is stored before the page is made so that
    // the page reads it.
    conn->execute("UPDATE companies SET raw_source = ? WHERE id = ?",
                  {std::string(R"({"adresseEtablissement":{"typeVoieEtablissement":"RUE"}})"), company_of(id)});
    auto page = make_page();
    page->resize(1200, 800);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    auto* table = find_widget<ProspectTable>(*page, "prospectTable");
    select_in_table(*page, {"Societe Exemple"});
    // The order of the two rows is not assumed: the selected name gives one row, and the other row
    // is what remains.
    const int row = table->currentRow();
    const int other = row == 0 ? 1 : 0;
    EXPECT_EQ(table->cell_tool_tip(row, 3), "1 RUE DE LA REPUBLIQUE\nRUE - Rue");
    EXPECT_EQ(table->cell_tool_tip(other, 3), "");

    // Hovering the cell shows it.
    const QRect cell = table->visualRect(table->model()->index(row, 3));
    // The event is sent straight to the viewport, which receives an item view's tool tip events,
    // so the test needs neither a real pointer nor the hover delay. The first position is in
    // viewport coordinates, the second in screen coordinates.
    QHelpEvent hover(QEvent::ToolTip, cell.center(), table->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(table->viewport(), &hover);
    EXPECT_EQ(QToolTip::text(), "1 RUE DE LA REPUBLIQUE\nRUE - Rue");
    // The shown tip belongs to the whole application, so it is taken down before the test goes on.
    QToolTip::hideText();

    // Reads the detail's fields, which follow the row selected above.
    auto tip = [&](const char* name) { return find_widget<QLineEdit>(*page, name)->toolTip(); };
    EXPECT_EQ(find_widget<QLineEdit>(*page, "field_legal_form")->text(), "5710");
    EXPECT_EQ(tip("field_legal_form"), "5710 - SAS, societe par actions simplifiee");
    EXPECT_EQ(tip("field_employee_range"), "00 - 0 salarie");
    EXPECT_EQ(tip("field_company_status"), "A - active");
    EXPECT_EQ(tip("field_department"), "69 - Rhone");
    EXPECT_EQ(tip("field_address"), "1 RUE DE LA REPUBLIQUE\nRUE - Rue");
    // Choosing another prospect must clear the tip, or the field would go on explaining the former
    // company's address.
    select_in_table(*page, {"Autre Societe"});
    EXPECT_EQ(tip("field_address"), "");
}

}  // namespace
