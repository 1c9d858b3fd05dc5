/*
 * Lays prospects out as cards in one column per status, and carries what the user had in hand
 * across each new layout. Rows come in through rebuild, which turns them into cards holding the
 * prospect id; everything later, such as selection, moves and alert marks, finds a card by that
 * id. Moves go through the columns' own drop path, whose signal is passed on for the owner to
 * store the change. The owner may call rebuild from within that signal, so column widgets are
 * created once and only their cards are replaced. mark_alerted works on cards already laid out, so
 * it comes after rebuild.
 */
#include "gui/prospects/prospect_board.h"

#include <algorithm>
#include <map>

#include <QApplication>
#include <QHBoxLayout>
#include <QSet>
#include <QVBoxLayout>

#include "database/repositories/prospect_repository.h"
#include "gui/common/keyboard.h"
#include "gui/common/page_helpers.h"
#include "gui/common/view_state.h"
#include "utils/helpers.h"

namespace orsanel {

namespace {

// Only the first letter stays upper case: "EN COURS" would give "En cours".
QString column_title(const QString& status) { return status.left(1).toUpper() + status.mid(1).toLower(); }

// QString::replace edits in place, hence the copy. "EN COURS" would give "EN_COURS", a name
// without spaces for the list and counter objects.
QString object_suffix(const QString& status)
{
    QString suffix = status;
    return suffix.replace(QLatin1Char(' '), QLatin1Char('_'));
}

// Falls back from the legal name to the siret, then to a fixed word, so the first line of a card
// is not left blank.
QString card_name(const Row& row)
{
    QString name = qtext(row.text("legal_name"));
    if (name.isEmpty()) name = qtext(row.text("siret"));
    return name.isEmpty() ? QStringLiteral("Entreprise") : name;
}

QString card_action(const Row& row)
{
    const QString action = qtext(row.text("next_action"));
    return action.isEmpty() ? QStringLiteral("Aucune prochaine action") : action;
}

// Where the company is and when to call it back, a line each ("Lyon", "Rappel 2025-03-14"), so
// that both stay readable in a narrow column; the tool tip gives the reminder's time too.
QString card_town(const Row& row)
{
    // Trimmed first, so a city made only of spaces counts as unknown.
    const QString city = qtext(trim(row.text("city")));
    return city.isEmpty() ? QStringLiteral("Commune inconnue") : city;
}

// `length` cuts the stored text: from "2025-03-14 09:30:00", 10 keeps "2025-03-14" and 16 keeps
// "2025-03-14 09:30". A shorter text is kept whole.
QString card_reminder(const Row& row, int length)
{
    const QString reminder = qtext(trim(row.text("reminder_at")));
    return reminder.isEmpty() ? QStringLiteral("Sans rappel") : QStringLiteral("Rappel ") + reminder.left(length);
}

// The owner after the priority, when the prospect has one (never on a local file).
QString card_owner(const Row& row)
{
    // The separator is part of the result, so a prospect without an owner leaves no dangling bar
    // after the priority.
    const QString owner = qtext(row.text("assigned_to"));
    return owner.isEmpty() ? QString() : QStringLiteral(" | ") + owner;
}

}  // namespace

// Missing names, actions, towns and reminders have replacement texts, so the card keeps its five
// lines. The columns rely on this, since they size their cards from a single measured one. A score
// of 80, priority "haute" and no owner give "Score 80 | haute" as the second line.
QString ProspectBoard::card_text(const Row& row)
{
    return QStringLiteral("%1\nScore %2 | %3%4\n%5\n%6\n%7")
        .arg(card_name(row))
        .arg(row.integer("prospect_score"))
        .arg(qtext(row.text("prospect_priority")), card_owner(row), card_action(row), card_town(row),
             card_reminder(row, 10));
}

QString ProspectBoard::card_tooltip(const Row& row)
{
    // The reminder to the minute: seconds say nothing.
    return QStringLiteral("%1\n%2\n%3\n%4\n%5")
        .arg(card_name(row), qtext(row.text("siret")), card_action(row), card_town(row), card_reminder(row, 16));
}

QString ProspectBoard::masked_mark() { return QStringLiteral("Non diffusible"); }

QString ProspectBoard::masked_explanation()
{
    return QStringLiteral("Diffusion partielle : ") + QString::fromUtf8(MaskedUnitRefused::REASON) +
           QStringLiteral(". Ce prospect, ajoute auparavant, est conserve.");
}

// Creates the columns once, empty and with counters at 0; cards appear at the first rebuild.
ProspectBoard::ProspectBoard(QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("kanbanBoard"));
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("kanbanContent"));
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    for (auto status_view : ProspectRepository::STATUSES) {
        const QString status = QString::fromUtf8(status_view.data(), static_cast<int>(status_view.size()));
        auto* column = new QWidget;
        column->setObjectName(QStringLiteral("kanbanColumn"));
        column->setAttribute(Qt::WA_StyledBackground, true);
        column->setMinimumWidth(150);
        auto* column_layout = new QVBoxLayout(column);
        // Narrow margins: six columns share the page.
        column_layout->setContentsMargins(6, 6, 6, 6);

        auto* header = new QHBoxLayout;
        auto* title = section_title(column_title(status));
        auto* count = new QLabel(QStringLiteral("0"));
        count->setObjectName(QStringLiteral("kanbanCount_") + object_suffix(status));
        count->setAlignment(Qt::AlignCenter);
        count->setMinimumWidth(22);
        header->addWidget(title);
        header->addStretch(1);
        header->addWidget(count);
        column_layout->addLayout(header);

        auto* list = new KanbanListWidget(status);
        list->setObjectName(QStringLiteral("kanbanList_") + object_suffix(status));
        list->setAccessibleName(QStringLiteral("Colonne ") + column_title(status));
        title->setBuddy(list);
        column_layout->addWidget(list, 1);
        row->addWidget(column, 1);

        // Both vectors are filled in the same pass, so one index names the same column in each.
        // rebuild uses that index for its counters, row groups and scroll anchors too, and
        // move_selected treats neighbouring indexes as neighbouring columns.
        kanban_lists.emplace_back(status, list);
        kanban_counts.emplace_back(status, count);

        // Signals are chained directly to the board's own, so the owner connects once instead of
        // to each column.
        connect(list, &KanbanListWidget::prospect_moved, this, &ProspectBoard::prospect_moved);
        connect(list, &QListWidget::itemDoubleClicked, this, &ProspectBoard::card_activated);
        on_return(list, [this, list] { emit card_activated(list->currentItem()); });
        connect(list, &QListWidget::itemSelectionChanged, this, &ProspectBoard::selection_changed);
        // The key is pressed in one column but moves the selection of all of them; `list` is
        // passed along for the case where nothing is selected.
        connect(list, &KanbanListWidget::move_requested, this, [this, list](int direction) { move_selected(direction, list); });
    }
    row->addStretch(0);
    // The scroll area takes ownership of `content`, and with it the columns, lists and counters.
    setWidget(content);
}

void ProspectBoard::rebuild(const Rows& rows)
{
    // What the user had in hand, by prospect id: the selected cards, the card under the keyboard
    // focus, and the card at the top of each column.
    QSet<qint64> selected;
    // Must be read before the lists are cleared below, as the selection disappears with the cards.
    for (auto id : selected_ids()) selected.insert(id);
    KanbanListWidget* focused = nullptr;
    qint64 focused_id = 0;
    std::vector<ViewAnchor> anchors;
    for (const auto& [status, list] : kanban_lists) {
        if (list->hasFocus()) {
            focused = list;
            // Stays 0 when the focused column has no current card, and 0 is taken below to mean no
            // card to look for.
            focused_id = KanbanListWidget::card_prospect_id(list->currentItem());
        }
        // One anchor per column, in column order. It refers to a prospect id and not to a row
        // number, since rows shift when cards come or go.
        anchors.push_back(ViewAnchor::capture(
            *list, [list](int r) { return KanbanListWidget::card_prospect_id(list->item(r)); }));
    }

    // One pass sorts the rows into their columns, keeping the order of `rows`.
    std::vector<std::vector<const Row*>> by_column(kanban_lists.size());
    // The statuses are converted once here rather than for each row compared. The groups hold
    // pointers into `rows`, which stays unchanged until the cards are built.
    std::vector<std::string> statuses;
    for (const auto& column : kanban_lists) statuses.push_back(column.first.toStdString());
    for (const auto& row : rows) {
        const std::string status = row.text("prospect_status");
        auto found = std::find(statuses.begin(), statuses.end(), status);
        // A row whose status matches no column gets no card.
        if (found != statuses.end()) by_column[static_cast<size_t>(found - statuses.begin())].push_back(&row);
    }

    KanbanListWidget* focus_target = nullptr;
    for (size_t c = 0; c < kanban_lists.size(); ++c) {
        KanbanListWidget* list = kanban_lists[c].second;
        // Clearing and reselecting would otherwise announce selection_changed for half-built
        // states. Only the list's own signals are silenced: its model and selection model still
        // notify the view. A rebuild therefore sends no selection_changed from this work, and an
        // owner that depends on the selection has to refresh by itself.
        list->blockSignals(true);
        list->clear();
        int current_row = -1;
        std::vector<int> selected_rows;
        for (const Row* row : by_column[c]) {
            auto* card = new QListWidgetItem(card_text(*row));
            QString tooltip = card_tooltip(*row);
            if (ProspectRepository::is_masked_unit(*row)) {
                // Cards keep their lines: the mark follows the name, unless the name says it.
                if (row->text("legal_name") != ProspectRepository::MASKED_NAME) {
                    QString text = card->text();
                    // Inserted before the first line break, so "Nom\nScore 80" becomes "Nom (non
                    // diffusible)\nScore 80" and no line is added.
                    text.insert(text.indexOf(QLatin1Char('\n')), QStringLiteral(" (") + masked_mark().toLower() + QLatin1Char(')'));
                    card->setText(text);
                }
                tooltip += QLatin1Char('\n') + masked_explanation();
            }
            card->setToolTip(plain_tooltip(tooltip));
            const qint64 id = row->integer("prospect_id");
            card->setData(Qt::UserRole, id);
            // Read before addItem, the count is the row this card is about to take: 0 for the
            // first one.
            if (selected.contains(id)) selected_rows.push_back(list->count());
            if (focused_id != 0 && id == focused_id) current_row = list->count();
            list->addItem(card);
        }
        select_rows(*list, selected_rows);
        if (current_row >= 0) {
            // NoUpdate moves the current card without touching the selection just restored; a
            // plain setCurrentItem could replace it.
            list->selectionModel()->setCurrentIndex(list->model()->index(current_row, 0), QItemSelectionModel::NoUpdate);
            focus_target = list;
        }
        list->blockSignals(false);
        kanban_counts[c].second->setText(QString::number(list->count()));
        // Done once the column is full, so that the anchor can look its card up by id. The lookup
        // answers -1 when that prospect is no longer in this column.
        anchors[c].restore(*list, [list](qint64 id) {
            for (int r = 0; r < list->count(); ++r) {
                if (KanbanListWidget::card_prospect_id(list->item(r)) == id) return r;
            }
            return -1;
        });
    }
    // The keyboard stays with the card it was on, in whichever column that card now is.
    if (focused && focus_target && focus_target != focused) focus_target->setFocus(Qt::OtherFocusReason);
}

QList<qint64> ProspectBoard::selected_ids() const
{
    QList<qint64> ids;
    QSet<qint64> seen;
    for (const auto& [status, list] : kanban_lists) {
        QModelIndexList indexes = list->selectionModel()->selectedIndexes();
        // Qt does not promise selected indexes in row order, and the result has to follow the
        // screen from top to bottom.
        std::sort(indexes.begin(), indexes.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
        for (const auto& index : indexes) {
            const qint64 id = KanbanListWidget::card_prospect_id(list->item(index.row()));
            // Cards without a prospect id are left out, and a prospect shown by more than one
            // selected card is listed once.
            if (id != 0 && !seen.contains(id)) {
                seen.insert(id);
                ids << id;
            }
        }
    }
    return ids;
}

void ProspectBoard::move_selected(int direction, KanbanListWidget* focused)
{
    const int columns = static_cast<int>(kanban_lists.size());
    // The columns are noted before anything moves, because cards arrive selected in their new
    // column and would make it look like a source.
    std::vector<int> sources;
    for (int c = 0; c < columns; ++c) {
        if (!kanban_lists[static_cast<size_t>(c)].second->selectedItems().isEmpty()) sources.push_back(c);
    }
    // Only the column that received the key can supply its current card; move_cards_from makes the
    // same fallback when it finds nothing selected.
    if (sources.empty() && focused && focused->currentItem()) {
        for (int c = 0; c < columns; ++c) {
            if (kanban_lists[static_cast<size_t>(c)].second == focused) sources.push_back(c);
        }
    }
    // The column nearest the destination goes first, so that cards already moved are never
    // picked up again by the column they have just reached.
    if (direction > 0) std::reverse(sources.begin(), sources.end());
    // With columns 1 and 2 selected and a move to the right, 2 goes to 3 and then 1 goes to 2. In
    // the opposite order, the cards from 1 would join those of 2 and travel on to 3.
    for (int c : sources) {
        const int target = c + direction;
        // Cards already in the first or last column stay there, still selected, while those of the
        // other columns move.
        if (target < 0 || target >= columns) continue;
        // This can trigger a rebuild before the next turn of the loop. The indexes and list
        // pointers stay valid because the lists are kept, and the remaining sources are still
        // selected because rebuild restores the selection by id.
        kanban_lists[static_cast<size_t>(target)].second->move_cards_from(kanban_lists[static_cast<size_t>(c)].second);
    }
}

void ProspectBoard::mark_alerted(const Rows& rows, const std::set<std::int64_t>& alerted_companies)
{
    if (alerted_companies.empty()) return;
    // Alerts name companies while cards hold prospect ids, so the rows serve as the bridge: "id"
    // is matched against the alerts and "prospect_id" against the cards. The map points into
    // `rows` and lives only for this call.
    std::map<qint64, const Row*> alerted_prospects;
    for (const auto& row : rows)
        if (alerted_companies.count(row.integer("id"))) alerted_prospects[row.integer("prospect_id")] = &row;
    for (const auto& [status_name, list] : kanban_lists) {
        for (int r = 0; r < list->count(); ++r) {
            QListWidgetItem* card = list->item(r);
            auto alerted = alerted_prospects.find(KanbanListWidget::card_prospect_id(card));
            if (alerted == alerted_prospects.end()) continue;
            // The line is appended to the present text, which keeps the mark of a masked unit. A
            // second call without a rebuild in between would append it again.
            card->setText(card->text() + QStringLiteral("\nNouvelle alerte"));
            // Composed again from the row, because the card's present tooltip has already been
            // through plain_tooltip. The masked explanation has to be added again for the same
            // reason.
            QString tip = card_tooltip(*alerted->second);
            if (ProspectRepository::is_masked_unit(*alerted->second)) tip += QLatin1Char('\n') + masked_explanation();
            card->setToolTip(plain_tooltip(tip + QStringLiteral("\nNouvelle alerte : voir l'onglet Alertes du tableau de bord")));
        }
    }
}

}  // namespace orsanel
