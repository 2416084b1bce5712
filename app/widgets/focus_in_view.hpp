#pragma once

class QWidget;

namespace inkwarden {

/// Scrolls every scroll area that holds `widget`, the innermost first, until the whole widget
/// is in view, and with it what holds it (its row) as far as the area has room.
void scrollIntoView(QWidget* widget);

/// From now on, a widget of `window` that takes the focus from the keyboard (Tab, Shift+Tab)
/// is scrolled into view; a click never scrolls. Lives as long as `window`. Main thread only.
void keepKeyboardFocusInView(QWidget* window);

}  // namespace inkwarden
