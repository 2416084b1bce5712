#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;
class QScrollArea;
class QWidget;

namespace inkwarden {

/// Room kept for the frame a desktop adds to a window (a title bar above, thin borders), before
/// the window has one to measure.
inline constexpr QMargins kFrameAllowance{4, 40, 4, 4};

/// A widget's own size: its layout's size hint, the height taken for that width where it wraps.
QSize naturalSize(const QWidget* content);

/// Gives `content` (the widget of `scroll`, not resized by it) its natural size and returns the
/// size for the scroll area: the content's, or `room` where that is smaller, with a scroll bar
/// then shown for the direction that does not fit and room made for it in the other.
QSize fitScrolling(QScrollArea* scroll, QWidget* content, const QSize& room);

/// The room a window's content has on a screen whose free area is `available`, `frame` aside.
QSize roomFor(const QRect& available, const QMargins& frame);

/// Where a window of `window` (without the desktop's frame) goes on a screen whose free area is
/// `available`: its frame (`frame` around it) centred, and its top-left inside the area.
QPoint centredPlacement(const QSize& window, const QRect& available, const QMargins& frame);

/// Where a window of `window` (without the desktop's frame) goes beside a window whose frame is
/// `anchor`: right of it, else left of it, its top level with the anchor's and inside
/// `available`; where neither side has room, at the edge of the roomier one, covering as little
/// of the anchor as the area allows.
QPoint besidePlacement(const QSize& window, const QRect& anchor, const QRect& available, const QMargins& frame);

/// Moves `window` beside `anchor` when the anchor is a window on screen (not a popup, which
/// closes as the window opens); leaves it where it is else.
void placeBeside(QWidget& window, const QWidget* anchor);

/// The screen under the pointer, else the primary one; null without screens.
QScreen* screenInUse();

}  // namespace inkwarden
