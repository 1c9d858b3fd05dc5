/*
 * Lays out the filter widgets of the prospects list and turns their state into the strings and
 * flags a query takes. The combos keep the filter value as item data apart from the shown text,
 * and the getters read that data. A changed combo or check box, Enter in the search field and the
 * button all end in refresh_requested, while emptying the search field emits search_cleared.
 * set_tags refills the list combo with its signals blocked, so a refill does not ask for another
 * reading.
 */
#include "gui/prospects/prospect_filter_bar.h"

#include <QHBoxLayout>
#include <QSignalBlocker>

#include "gui/common/keyboard.h"
#include "gui/common/page_helpers.h"
#include "gui/prospects/prospect_texts.h"

namespace orsanel {

namespace {

// Entry 0 is the "no filter" choice and carries a null string as its data, while the other entries
// carry their own text. narrowed() relies on that place. The combo has no parent until the row
// layout takes it.
QComboBox* filter_combo(const QString& all_text, const QStringList& values, const char* name, const QString& accessible)
{
    auto* combo = new QComboBox;
    combo->setObjectName(QString::fromLatin1(name));
    combo->setAccessibleName(accessible);
    combo->addItem(all_text, QString());
    for (const auto& value : values) combo->addItem(value, value);
    return combo;
}

// With no current entry the data is an invalid variant, which also ends as an empty string.
std::string data_of(const QComboBox* combo) { return combo->currentData().toString().toStdString(); }

}  // namespace

ProspectFilterBar::ProspectFilterBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("prospectFilters"));
    status_filter_ = filter_combo(QStringLiteral("Tous les statuts"), status_texts(),
                                  "statusFilter", QStringLiteral("Filtrer par statut"));
    priority_filter_ = filter_combo(QStringLiteral("Toutes les priorites"), priority_texts(),
                                    "priorityFilter", QStringLiteral("Filtrer par priorite"));
    tag_filter_ = filter_combo(QStringLiteral("Toutes les listes"), {}, "tagFilter", QStringLiteral("Filtrer par liste"));
    // Long list names must not squeeze the search field.
    tag_filter_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // With the size policy above, the width follows this many characters instead of the longest
    // entry.
    tag_filter_->setMinimumContentsLength(12);
    search_text_ = new QLineEdit;
    search_text_->setObjectName(QStringLiteral("searchText"));
    search_text_->setPlaceholderText(QStringLiteral("Entreprise, ville, SIREN ou SIRET"));
    search_text_->setAccessibleName(QStringLiteral("Rechercher un prospect"));
    search_text_->setClearButtonEnabled(true);
    mark_page_filter(search_text_);
    // The placeholder goes away once something is typed; the tooltip still tells what can be
    // searched.
    search_text_->setToolTip(search_text_->placeholderText());
    due_only_ = new QCheckBox(QStringLiteral("Relances dues"));
    due_only_->setObjectName(QStringLiteral("dueOnly"));
    mine_only_ = new QCheckBox(QStringLiteral("Mes prospects"));
    mine_only_->setObjectName(QStringLiteral("mineOnly"));
    mine_only_->setVisible(false);
    refresh_btn_ = new QPushButton(QStringLiteral("Actualiser"));
    refresh_btn_->setObjectName(QStringLiteral("refreshButton"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(status_filter_);
    row->addWidget(priority_filter_);
    row->addWidget(tag_filter_);
    // Stretch 1 gives the spare width to the search field.
    row->addWidget(search_text_, 1);
    row->addWidget(due_only_);
    row->addWidget(mine_only_);
    row->addWidget(refresh_btn_);

    // currentIndexChanged also fires when code moves the index, which is why set_tags blocks it.
    for (auto* combo : {status_filter_, priority_filter_, tag_filter_})
        connect(combo, &QComboBox::currentIndexChanged, this, &ProspectFilterBar::refresh_requested);
    connect(due_only_, &QCheckBox::toggled, this, &ProspectFilterBar::refresh_requested);
    connect(mine_only_, &QCheckBox::toggled, this, &ProspectFilterBar::refresh_requested);
    connect(search_text_, &QLineEdit::returnPressed, this, &ProspectFilterBar::refresh_requested);
    // Typing alone starts no reading. Deleting "abc" letter by letter emits once, when the last
    // letter goes.
    connect(search_text_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty()) emit search_cleared();
    });
    connect(refresh_btn_, &QPushButton::clicked, this, &ProspectFilterBar::refresh_requested);
}

std::string ProspectFilterBar::status() const { return data_of(status_filter_); }
std::string ProspectFilterBar::search() const { return search_text_->text().trimmed().toStdString(); }
std::string ProspectFilterBar::priority() const { return data_of(priority_filter_); }
bool ProspectFilterBar::due_only() const { return due_only_->isChecked(); }
std::string ProspectFilterBar::tag() const { return data_of(tag_filter_); }
// isHidden reads the box's own flag. isVisible would also be false while the page is not on
// screen, and the filter would lapse.
bool ProspectFilterBar::mine_only() const { return !mine_only_->isHidden() && mine_only_->isChecked(); }

void ProspectFilterBar::set_team(bool team)
{
    // setVisible(true) on a child of a hidden parent would not show it alone.
    mine_only_->setHidden(!team);
    // Unticking emits toggled, so leaving team mode with the box ticked asks for a new reading.
    // The box is hidden by then and mine_only() already answers false.
    if (!team) mine_only_->setChecked(false);
}

std::vector<std::string> ProspectFilterBar::key() const
{
    // Keys compare by position, so the order must stay fixed. The search "Lyon" with due prospects
    // ticked and nothing else gives "", "Lyon", "", "1", "", "0".
    return {status(), search(), priority(), due_only() ? "1" : "0", tag(), mine_only() ? "1" : "0"};
}

bool ProspectFilterBar::narrowed() const
{
    // The search is trimmed as in search(), so blanks alone do not count as a filter.
    return !search_text_->text().trimmed().isEmpty() || status_filter_->currentIndex() > 0 ||
           priority_filter_->currentIndex() > 0 || tag_filter_->currentIndex() > 0 || due_only_->isChecked() ||
           mine_only();
}

void ProspectFilterBar::set_tags(const Rows& tags)
{
    // Read before clear(), which drops the items and their data.
    const QString remembered = tag_filter_->currentData().toString();
    QSignalBlocker blocker(tag_filter_);
    tag_filter_->clear();
    tag_filter_->addItem(QStringLiteral("Toutes les listes"), QString());
    // Stays 0 when the remembered list is gone, and the filter falls back to every list without a
    // signal.
    int current = 0;
    for (const auto& tag : tags) {
        const QString name = qtext(tag.text("name"));
        // The count is in the text and not in the data: "Salon (12)" carries "Salon", so a changed
        // count does not lose the choice.
        tag_filter_->addItem(QStringLiteral("%1 (%2)").arg(name).arg(tag.integer("prospect_count")), name);
        if (name == remembered) current = tag_filter_->count() - 1;
    }
    tag_filter_->setCurrentIndex(current);
}

void ProspectFilterBar::add_trailing(QWidget* widget) { layout()->addWidget(widget); }

}  // namespace orsanel
