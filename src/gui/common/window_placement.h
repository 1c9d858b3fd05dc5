#pragma once

#include <optional>
#include <vector>

#include <QRect>
#include <QSize>

class QWidget;

namespace orsanel {

// Where the main window opens, and how it is remembered.
//
// The size and place are kept per user and per machine, in "window.ini" (QSettings, INI format)
// in the per-user folder beside the database: not in the store's settings, which a team shares,
// since each desktop has its own screens.

// What was kept of the window when it last closed.
struct WindowState {
    QRect geometry;  // the window's normal (not maximised) place and size, frame excluded
    bool maximized = false;
};

// The frame rectangle to give the window: `preferred` (the frame's size) centred on `primary`
// when nothing is remembered or the remembered place lies on none of `screens` (each screen's
// available area: taskbars excluded); else the remembered place, moved into the screen it
// overlaps most. Never larger than that area, nor smaller than `minimum` unless the area is.
QRect window_frame_placement(const std::optional<QRect>& remembered, const std::vector<QRect>& screens,
                             const QRect& primary, const QSize& preferred, const QSize& minimum = {});

// The kept state (nothing on a first start or an unreadable file), and keeping it.
std::optional<WindowState> read_window_state();
void write_window_state(const WindowState& state);

// Places `window` (not shown yet) by window_frame_placement over the screens of the
// application, from the kept state; frame margins not known before the window shows are taken
// as `frame_margins` (left + right, top + bottom). Returns whether it is to be shown maximised.
bool place_window(QWidget& window, const QSize& preferred, const QSize& frame_margins);
// Once shown, with its real frame: a window whose frame leaves the available area of its screen
// is moved, then shrunk, into it.
void keep_frame_on_screen(QWidget& window);
// Keeps where `window` is now.
void remember_window(const QWidget& window);

}  // namespace orsanel
