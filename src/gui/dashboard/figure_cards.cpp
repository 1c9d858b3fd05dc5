/*
 * Shows the dashboard's key figures as a grid of captioned cards. The constructor builds the cards
 * from a fixed table and files each value label under its key; show_counts() then matches the
 * columns of a row to those keys and updates the labels in place.
 */
#include "gui/dashboard/figure_cards.h"

#include <QGridLayout>
#include <QVBoxLayout>

namespace orsanel {

namespace {

struct Card {
    const char* key;
    const char* caption;
};

// The keys must equal the column names of the row given to show_counts(). The order here is the
// order on screen, and the constructor's loop relies on there being eight entries.
constexpr Card CARDS[] = {
    {"today", "Decouvertes aujourd'hui"}, {"week", "Importees cette semaine"},
    {"watch_matches", "Veilles actives"}, {"watch_new", "Nouveautes des veilles"},
    {"prospects", "Prospects"},           {"reminders", "Relances dues"},
    {"clients", "Clients"},               {"conversion", "Conversion en prospects"},
};

constexpr const char* CAPTION_PROPERTY = "caption";

// Sets the visible number and the name read by assistive tools together, for example "Prospects :
// 12". The caption comes from the label's own property, which must be set beforehand.
void set_figure(QLabel* value, const QString& text)
{
    value->setText(text);
    value->setAccessibleName(value->property(CAPTION_PROPERTY).toString() + QStringLiteral(" : ") + text);
}

}  // namespace

FigureCards::FigureCards(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("figureCards"));
    auto* grid = new QGridLayout(this);
    // The cards line up with the rest of the page, as if laid out on it directly.
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(12);
    for (int i = 0; i < 8; ++i) {
        auto* card = new QWidget;
        card->setObjectName(QStringLiteral("metricCard"));
        // A plain QWidget paints a style sheet background only with this attribute.
        card->setAttribute(Qt::WA_StyledBackground, true);
        auto* card_layout = new QVBoxLayout(card);
        auto* value = new QLabel(QStringLiteral("0"));
        value->setObjectName(QStringLiteral("metricValue"));
        auto* caption = new QLabel(QString::fromUtf8(CARDS[i].caption));
        caption->setStyleSheet(QStringLiteral("background: transparent"));
        value->setStyleSheet(QStringLiteral("background: transparent"));
        value->setProperty(CAPTION_PROPERTY, caption->text());
        caption->setBuddy(value);
        set_figure(value, value->text());
        card_layout->addWidget(value);
        card_layout->addWidget(caption);
        // Four cards to a line: index 5 goes to row 1, column 1.
        grid->addWidget(card, i / 4, i % 4);
        cards_[CARDS[i].key] = value;
    }
}

// Columns without a card are ignored, and a card without a column keeps the figure it had, "0" at
// the start.
void FigureCards::show_counts(const Row& counts)
{
    for (const auto& key : counts.columns()) {
        auto it = cards_.find(key);
        if (it != cards_.end()) set_figure(it->second, QString::fromStdString(counts.text(key)));
    }
}

}  // namespace orsanel
