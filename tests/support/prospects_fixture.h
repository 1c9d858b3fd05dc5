#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QStringList>

#include "database/repositories/prospect_repository.h"
#include "gui/prospects/kanban_list_widget.h"
#include "gui/prospects/prospect_board.h"
#include "gui/prospects/prospect_check_panel.h"
#include "gui/prospects/prospect_detail.h"
#include "gui/prospects/prospect_journal.h"
#include "gui/prospects/prospect_selection_actions.h"
#include "gui/prospects/prospect_table.h"
#include "gui/prospects/prospects_page.h"
#include "support/find_widget.h"
#include "support/prospects_access.h"
#include "support/gui_fixture.h"

namespace orsanel::test {

// One prospect as a test wants it stored.
struct ProspectTraits {
    std::string name;
    std::string status = "nouveau";
    int score = 50;
    std::string priority = "normale";
    std::string city = "Lyon";
    std::string next_action;
    std::string reminder_at;  // empty: none
    std::string notes;
};

// The prospects page on a small store, the clock on 2025-03-10 10:00:00.
class ProspectsTest : public GuiTest {
protected:
    ProspectsTest();

    // Stores a company and its prospect as described; returns the prospect id.
    qint64 add_prospect(const ProspectTraits& traits);
    // Builds the page. It rescores every prospect when built, so the stored scores, priorities
    // and statuses of the prospects added are written back afterwards and the page refreshed.
    std::unique_ptr<ProspectsPage> make_page();

    // The "Entreprise" cells of the table, top to bottom.
    static QStringList table_names(const ProspectsPage& page);
    // The first line of each card of a column.
    static QStringList card_names(const ProspectsPage& page, const std::string& status);
    static KanbanListWidget* column(const ProspectsPage& page, const std::string& status);
    // Selects the table rows showing these names (and makes the last one current).
    static void select_in_table(ProspectsPage& page, const QStringList& names);
    // Selects the cards showing these names in one column.
    static void select_cards(ProspectsPage& page, const std::string& status, const QStringList& names);

    // A stored prospect field, read straight from the store.
    Value stored(qint64 prospect_id, const char* column);
    qint64 company_of(qint64 prospect_id);

    std::vector<std::pair<qint64, ProspectTraits>> added_traits;
    int next_siret = 0;
};

}  // namespace orsanel::test
