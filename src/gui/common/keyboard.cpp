/*
 * Return handling is added from outside the widgets, by event filters that are children of the
 * widget they watch and so live as long as it does. One predicate decides which key presses count;
 * the other functions only set properties on existing widgets.
 */
#include "gui/common/keyboard.h"

#include <utility>

#include <QAbstractItemView>
#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace orsanel {

namespace {

bool is_plain_return(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    // The keypad's Enter carries KeypadModifier, so that bit is dropped first; Ctrl+Return keeps
    // its modifier and is refused.
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    return modifiers == Qt::NoModifier && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter);
}

// Runs its action on a plain Return or Enter pressed in the watched widget, and keeps the key.
class ReturnAction : public QObject {
public:
    ReturnAction(QObject* watched, std::function<bool()> action) : QObject(watched), action_(std::move(action))
    {
        watched->installEventFilter(this);
    }

    // True stops the event here; false lets it reach the widget's own handling.
    bool eventFilter(QObject*, QEvent* event) override { return is_plain_return(event) && action_(); }

private:
    std::function<bool()> action_;
};

constexpr const char* RETURN_PRESSES = "orsanelReturnPresses";

}  // namespace

void return_presses_focused_button(QWidget* root)
{
    for (auto* button : root->findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
        // Keeps one filter a button, however often the root is passed.
        if (button->property(RETURN_PRESSES).toBool()) continue;
        button->setProperty(RETURN_PRESSES, true);
        new ReturnAction(button, [button] {
            if (button->isEnabled()) button->click();
            // Kept even when the button is disabled, so no parent acts on it.
            return true;
        });
    }
}

void tab_leaves_views(QWidget* root)
{
    for (auto* view : root->findChildren<QAbstractItemView*>()) view->setTabKeyNavigation(false);
}

void on_return(QAbstractItemView* view, std::function<void()> action)
{
    new ReturnAction(view, [view, action = std::move(action)] {
        if (!view->currentIndex().isValid()) return false;
        action();
        return true;
    });
}

void mark_page_filter(QWidget* field) { field->setProperty(PAGE_FILTER_PROPERTY, true); }

}  // namespace orsanel
