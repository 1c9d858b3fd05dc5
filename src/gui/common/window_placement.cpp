/*
 * Works out where the window opens so that its frame fits a screen's available area, and keeps its
 * place between runs. place_window() reads the kept state, adds guessed frame margins to it, lets
 * window_frame_placement() choose the rectangle, then takes the margins off again. Once the window
 * is shown, keep_frame_on_screen() corrects the place with the real frame; remember_window()
 * writes what the next start reads.
 */
#include "gui/common/window_placement.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include "utils/environment.h"
#include "utils/helpers.h"

namespace orsanel {

namespace {

QString state_file() { return QString::fromStdString(path_utf8(settings::BASE_DIR() / "window.ini")); }

// The rectangle moved (then cut) so that it lies inside `area`.
QRect inside(QRect rect, const QRect& area)
{
    // The size is cut first: once the rectangle is no larger than the area, moving one edge in
    // cannot push the opposite one out. In an area spanning 0 to 1919, a left of 1500 and a width
    // of 800 give a right edge of 2299; it moves to 1919 and the left becomes 1120.
    rect.setWidth(std::min(rect.width(), area.width()));
    rect.setHeight(std::min(rect.height(), area.height()));
    if (rect.right() > area.right()) rect.moveRight(area.right());
    if (rect.bottom() > area.bottom()) rect.moveBottom(area.bottom());
    if (rect.left() < area.left()) rect.moveLeft(area.left());
    if (rect.top() < area.top()) rect.moveTop(area.top());
    return rect;
}

int overlap(const QRect& a, const QRect& b)
{
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : common.width() * common.height();
}

}  // namespace

QRect window_frame_placement(const std::optional<QRect>& remembered, const std::vector<QRect>& screens,
                             const QRect& primary, const QSize& preferred, const QSize& minimum)
{
    auto sized = [&minimum](QSize size, const QRect& area) {
        // The minimum comes before the area's bound, so an area smaller than the minimum wins.
        size = size.expandedTo(minimum);
        return size.boundedTo(area.size());
    };
    if (remembered && remembered->isValid()) {
        const QRect* best = nullptr;
        int best_overlap = 0;
        for (const QRect& screen : screens) {
            // Strictly greater: a screen without overlap is never chosen, and the first listed
            // wins a tie.
            if (const int common = overlap(*remembered, screen); common > best_overlap) {
                best_overlap = common;
                best = &screen;
            }
        }
        // A place on no screen any more (a monitor unplugged) is forgotten.
        if (best) return inside(QRect(remembered->topLeft(), sized(remembered->size(), *best)), *best);
    }
    QRect rect(QPoint(), sized(preferred, primary));
    rect.moveCenter(primary.center());
    return inside(rect, primary);
}

std::optional<WindowState> read_window_state()
{
    QSettings file(state_file(), QSettings::IniFormat);
    const QRect geometry = file.value(QStringLiteral("window/geometry")).toRect();
    // A missing key reads as a null rectangle, which is not valid, so a first start ends here too.
    if (file.status() != QSettings::NoError || !geometry.isValid()) return std::nullopt;
    return WindowState{geometry, file.value(QStringLiteral("window/maximized"), false).toBool()};
}

void write_window_state(const WindowState& state)
{
    QSettings file(state_file(), QSettings::IniFormat);
    file.setValue(QStringLiteral("window/geometry"), state.geometry);
    file.setValue(QStringLiteral("window/maximized"), state.maximized);
    file.sync();
}

bool place_window(QWidget& window, const QSize& preferred, const QSize& frame_margins)
{
    std::vector<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) screens.push_back(screen->availableGeometry());
    const QScreen* primary_screen = QGuiApplication::primaryScreen();
    if (!primary_screen) {
        window.resize(preferred);
        return false;
    }
    const QRect primary = primary_screen->availableGeometry();
    const auto state = read_window_state();
    // The frame as guessed before the window manager draws one: equal sides and bottom, the
    // rest on top for the title bar.
    const int side = frame_margins.width() / 2;
    // With margins of 16 by 39, side is 8 and top is 31, which leaves 8 for the bottom.
    const int top = frame_margins.height() - side;
    std::optional<QRect> remembered;
    if (state) remembered = state->geometry.adjusted(-side, -top, side, side);
    // Sizes are compared with the frame included, so the minimum takes the margins as well.
    const QSize minimum = window.minimumSizeHint().expandedTo(window.minimumSize()) + frame_margins;
    const QRect frame = window_frame_placement(remembered, screens, primary, preferred + frame_margins, minimum);
    window.setGeometry(frame.adjusted(side, top, -side, -side));
    return state && state->maximized;
}

void keep_frame_on_screen(QWidget& window)
{
    const QScreen* screen = window.screen();
    if (!screen || window.isMaximized() || window.isFullScreen()) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window.frameGeometry();
    if (area.contains(frame)) return;
    // The real frame, now drawn, is larger than the one guessed: the window gives way.
    const QRect fitted = inside(frame, area);
    // Each edge of the inner geometry shifts as far as the same edge of the frame did, which keeps
    // the real margins. A frame that was only moved has equal shifts on opposite edges; one that
    // was cut does not.
    window.setGeometry(window.geometry().adjusted(fitted.left() - frame.left(), fitted.top() - frame.top(),
                                                  fitted.right() - frame.right(), fitted.bottom() - frame.bottom()));
}

void remember_window(const QWidget& window)
{
    // normalGeometry() gives the place to return to even while the window is maximised.
    write_window_state({window.normalGeometry(), window.isMaximized()});
}

}  // namespace orsanel
