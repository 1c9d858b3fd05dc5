#pragma once

#include <functional>

class QAbstractItemView;
class QWidget;

namespace orsanel {

// Return and Enter press the focused push button of `root` (as Space does), and no button of
// `root` is ever a default button: Return never triggers a button the user has not reached.
// Buttons made later are not covered; calling it again on the same root is harmless.
void return_presses_focused_button(QWidget* root);

// Tab and Shift+Tab leave every table or list of `root` for the next or previous control
// (arrows move inside it); a table that Tab walks cell by cell traps the keyboard.
void tab_leaves_views(QWidget* root);

// The property that marks a page's filter field, where Ctrl+F puts the cursor.
inline constexpr const char* PAGE_FILTER_PROPERTY = "orsanelPageFilter";
// Marks `field` as its page's filter field (one a page).
void mark_page_filter(QWidget* field);

// Return or Enter (the keypad's too) on `view` runs `action`, as a double click does.
void on_return(QAbstractItemView* view, std::function<void()> action);

}  // namespace orsanel
