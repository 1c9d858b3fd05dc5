// The main window on the screen it opens on: within the available area with its status line,
// remembered in size and place (and brought back onto a screen), the board's six columns side
// by side, Ctrl+F and Ctrl+S. Run once per screen size (ORSANEL_TEST_SCREEN, see CMakeLists).
#include <filesystem>
#include <optional>
#include <vector>

#include <QGuiApplication>
#include <QLineEdit>
#include <QDateEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "config/settings.h"
#include "database/repositories/company_repository.h"
#include "gui/common/main_window.h"
#include "gui/common/window_placement.h"
#include "gui/prospects/prospect_board.h"
#include "gui/prospects/prospects_page.h"
#include "gui/search/search_page.h"
#include "support/find_widget.h"
#include "support/prospects_fixture.h"
#include "utils/environment.h"
#include "utils/platform.h"

using namespace orsanel;
using namespace orsanel::test;

namespace {

// No window is opened here: window_frame_placement gets plain rectangles, so screen layouts the
// test machine lacks can be checked. A first start centres the preferred size, cut to the
// available area: on the laptop x = (1366 - 1288) / 2 = 39, and the height drops from 798 to 728.
TEST(WindowPlacement, OpensWithinTheAvailableAreaAndComesBackOnScreen)
{
    const QSize preferred(1288, 798);
    struct Case {
        const char* name;
        std::optional<QRect> remembered;
        std::vector<QRect> screens;  // available areas, the first the primary
        // An empty {} gives QSize(), which is -1 by -1, so those cases set no lower bound.
        QSize minimum;
        QRect expected;
    };
    const QRect laptop(0, 0, 1366, 728);      // 1366x768, a 40-pixel taskbar below
    const QRect small(0, 0, 1280, 680);       // 1280x720, the same taskbar
    const QRect left_bar(48, 0, 1872, 1080);  // 1920x1080, a taskbar on the left
    const QRect second(1920, 0, 1920, 1040);
    const Case cases[] = {
        {"first start, laptop", std::nullopt, {laptop}, {}, QRect(39, 0, 1288, 728)},
        {"first start, small screen", std::nullopt, {small}, {}, QRect(0, 0, 1280, 680)},
        {"first start, large screen", std::nullopt, {left_bar}, {}, QRect(340, 141, 1288, 798)},
        {"remembered, kept", QRect(100, 50, 1000, 600), {laptop}, {}, QRect(100, 50, 1000, 600)},
        {"remembered on the second screen", QRect(2000, 100, 800, 600), {left_bar, second}, {},
         QRect(2000, 100, 800, 600)},
        {"second screen unplugged", QRect(2000, 100, 800, 600), {left_bar}, {}, QRect(340, 141, 1288, 798)},
        {"partly off the screen, moved in", QRect(1000, 500, 800, 600), {laptop}, {}, QRect(566, 128, 800, 600)},
        {"taller than the screen now, cut", QRect(0, 0, 1600, 1000), {small}, {}, QRect(0, 0, 1280, 680)},
        {"behind a left taskbar, moved right", QRect(0, 10, 800, 600), {left_bar}, {}, QRect(48, 10, 800, 600)},
        {"smaller than the window can be, grown", QRect(10, 10, 300, 200), {laptop}, QSize(900, 500),
         QRect(10, 10, 900, 500)},
    };
    // With the second screen unplugged the remembered rectangle touches no screen, so its size is
    // dropped too and the first-start result returns: x = 48 + (1872 - 1288) / 2 = 340. A
    // rectangle still partly on screen keeps its size and is only shifted: x = 1366 - 800 = 566, y
    // = 728 - 600 = 128.
    for (const auto& c : cases) {
        EXPECT_EQ(window_frame_placement(c.remembered, c.screens, c.screens.front(), preferred, c.minimum), c.expected)
            << c.name;
    }
}

class WindowFitTest : public ProspectsTest {
protected:
    QRect available() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // The caller owns the window, and a second call opens a new one that reads whatever state the
    // previous one left. EXPECT is used because gtest's ASSERT macros need a function returning
    // void.
    std::unique_ptr<MainWindow> shown_window()
    {
        auto window = std::make_unique<MainWindow>(conn);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Resize and layout events still queued after the exposure are delivered here, so callers
        // read settled geometry.
        QCoreApplication::processEvents();
        return window;
    }

    // `widget` lies wholly inside the window's visible client area.
    static bool on_window(const QWidget& widget, const QWidget& window)
    {
        // mapTo needs `window` to be an ancestor of `widget`. The rectangle is compared as well as
        // isVisible(), because Qt also calls a widget visible when it is scrolled or pushed
        // outside the window.
        const QRect rect(widget.mapTo(&window, QPoint(0, 0)), widget.size());
        return widget.isVisible() && window.rect().contains(rect);
    }
};

TEST_F(WindowFitTest, OpensOnTheScreenWithItsStatusLineAndTheBoardsSixColumns)
{
    for (int i = 0; i < 12; ++i) {
        // Odd numbers become clients and even ones nouveau, six of each, so the nouveau list read
        // at the end has cards.
        add_prospect({.name = "Societe " + std::to_string(i), .status = i % 2 ? "client" : "nouveau",
                      .reminder_at = "2025-03-14 15:45:00"});
    }
    // The screen is the one asked for.
    const auto asked = platform::get_env("ORSANEL_TEST_SCREEN");
    // Stops the test when the variable is unset, since the optional is dereferenced just below.
    ASSERT_TRUE(asked);
    const QSize screen = QGuiApplication::primaryScreen()->size();
    EXPECT_EQ(QString("%1x%2").arg(screen.width()).arg(screen.height()).toStdString(), *asked);
    auto window = shown_window();
    const QRect area = available();
    // frameGeometry() includes the title bar and borders, which geometry() leaves out; the frame
    // is what has to fit.
    EXPECT_TRUE(area.contains(window->frameGeometry())) << window->frameGeometry().width() << "x"
                                                        << window->frameGeometry().height();
    EXPECT_TRUE(on_window(*window->statusBar(), *window));

    // Every page fits: none asks for more room than the screen has.
    for (int page = 0; page < window->stack->count(); ++page) {
        window->set_page(page);
        QCoreApplication::processEvents();
        EXPECT_TRUE(area.contains(window->frameGeometry())) << "page " << page;
        // The layout's own minimum is compared too, so a page that needs more room is named even
        // if the window's frame was held to the screen.
        EXPECT_LE(window->minimumSizeHint().height(), area.height()) << "page " << page;
        EXPECT_LE(window->minimumSizeHint().width(), area.width()) << "page " << page;
        EXPECT_TRUE(on_window(*window->statusBar(), *window)) << "page " << page;
    }

    // The board: the six columns side by side, none scrolled out of sight.
    window->set_page(3);
    // Page 3 holds the prospects and its tab 1 the board. The columns get their final places only
    // once the events below are processed.
    find_widget<QTabWidget>(*window->prospects_page, "viewTabs")->setCurrentIndex(1);
    QCoreApplication::processEvents();
    auto* board = find_widget<ProspectBoard>(*window->prospects_page, "kanbanBoard");
    const auto columns = board->findChildren<QWidget*>("kanbanColumn");
    ASSERT_EQ(columns.size(), 6);
    // On a narrower available area the board may scroll, so there only the number of columns is
    // checked.
    if (area.width() >= 1280) {
        EXPECT_FALSE(board->horizontalScrollBar()->isVisible());
        for (const QWidget* column : columns) EXPECT_TRUE(on_window(*column, *window)) << column->x();
    }
    // Each card says where and when.
    auto* nouveau = find_widget<QListWidget>(*window->prospects_page, "kanbanList_nouveau");
    // item(0) is null on an empty list, so the test must stop here rather than read its text.
    ASSERT_GT(nouveau->count(), 0);
    // The reminder was stored with 15:45:00, but the card ends at the date.
    EXPECT_TRUE(nouveau->item(0)->text().endsWith("Lyon\nRappel 2025-03-14")) << nouveau->item(0)->text().toStdString();
}

TEST_F(WindowFitTest, SizeAndPlaceAreRememberedAndBroughtBackOnScreen)
{
    const std::filesystem::path kept = settings::BASE_DIR() / "window.ini";
    // A file left by an earlier run would decide where the first window opens. Removing a file
    // that does not exist is no error.
    std::filesystem::remove(kept);
    QRect left;
    {
        auto window = shown_window();
        // The offset leaves room for the frame, and the rectangle fits even a 1280x680 area: 30 +
        // 1000 = 1030 and 40 + 600 = 640.
        window->setGeometry(QRect(available().topLeft() + QPoint(30, 40), QSize(1000, 600)));
        QCoreApplication::processEvents();
        // Read back rather than assumed, as the window system may adjust the requested rectangle.
        left = window->geometry();
        window->close();
    }
    // Without the file the next window would open at its default place, and the comparison would
    // say nothing about remembering.
    ASSERT_TRUE(std::filesystem::exists(kept));
    {
        auto window = shown_window();
        EXPECT_EQ(window->geometry(), left);
    }
    // Kept on a screen that is no longer there: the window comes back on this one.
    write_window_state({QRect(5000, 4000, 900, 500), false});
    auto window = shown_window();
    // The exact fallback place is checked in the WindowPlacement cases; here it is enough that the
    // real window with its frame is back on the screen.
    EXPECT_TRUE(available().contains(window->frameGeometry()));
    EXPECT_TRUE(on_window(*window->statusBar(), *window));
}

TEST_F(WindowFitTest, CtrlFReachesThePageFilterAndCtrlSSavesTheProspect)
{
    const qint64 id = add_prospect({.name = "Societe Exemple"});
    auto window = shown_window();
    // Shortcuts and focusWidget() depend on the window being the active one.
    window->activateWindow();

    window->set_page(3);
    // The key goes to the window and not to a field, so the shortcut itself has to find the
    // current page's filter: the search text here, the start date on page 1.
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), find_widget<QLineEdit>(*window->prospects_page, "searchText"));
    window->set_page(1);
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), find_widget<QDateEdit>(*window->search, "dateStart"));

    window->set_page(3);
    select_in_table(*window->prospects_page, {"Societe Exemple"});
    auto* contact = find_widget<QLineEdit>(*window->prospects_page, "contactName");
    contact->setFocus();
    contact->setText("Jeanne Martin");
    // Sent to the field being edited, so the shortcut must also work while a line edit has the
    // focus.
    QTest::keyClick(contact, Qt::Key_S, Qt::ControlModifier);
    // The stored value is polled because the save need not be finished when keyClick returns.
    ASSERT_TRUE(wait_until([&] { return stored(id, "contact_name").as_text() == "Jeanne Martin"; }, 5000));
}

}  // namespace
