#!/usr/bin/env bash
# Starts Inkwarden on a virtual display with fresh settings and saves what a person would see:
#   scripts/screenshot-panel.sh [output folder]   (default build/screenshots)
# panel.png: the panel as it opens; panel-manual.png: with Manual Setup open and "Other app (HTTP)"
# picked; panel-reset.png: the question before a new token, which Return answers with Cancel;
# panel-try.png: the trial signature window that "Try It" opens in place of the panel;
# panel-tried.png: the panel back once the trial was signed, saying how it went. With no tray on
# the bare display, the panel opens as a window in the middle of the screen. SCREEN and SCALE set the
# screen's size and the application's scale (screenshot-common.sh); the rows are found from the
# panel's edges at that scale.
set -euo pipefail

source "$(dirname "$0")/screenshot-common.sh"
screenshot_init 97 47391 "${1:-}"
echo "{\"port\": $port, \"hasSeenWelcome\": true}" > "$XDG_CONFIG_HOME/inkwarden/settings.json"

start_display 640x800
start_app
for _ in $(seq 50); do xdotool search --onlyvisible --name '^Inkwarden$' >/dev/null 2>&1 && break; sleep 0.1; done
sleep 0.5
window=$(xdotool search --onlyvisible --name '^Inkwarden$' | head -1)
import -window "$window" "$out/panel.png"

# Open Manual Setup, then pick the HTTP client through the picker's keyboard. Points from the
# panel's top-left corner.
click() { xdotool mousemove --window "$window" "$(px "$1")" "$(px "$2")" click 1; sleep 0.3; }
manual_y=${MANUAL_Y:-236}
click 100 "$manual_y"
import -window "$window" "$out/panel-manual-open.png"
click 100 $((manual_y + 40))
sleep 0.3
for _ in 1 2 3 4 5 6 7; do xdotool key Down; done
xdotool key Return
sleep 0.5
import -window "$window" "$out/panel-manual.png"

# Ask for a new token, look at the question; Return keeps the token. Reset Access Token is the row
# above the footer, 160 points above the panel's bottom edge.
window_geometry "$window"
xdotool mousemove --window "$window" "$(px 100)" $((HEIGHT - $(px "${RESET_FROM_BOTTOM:-160}"))) click 1
sleep 0.3
import -window root "$out/panel-reset.png"
xdotool key Return
sleep 0.5
import -window "$window" "$out/panel-after-reset.png"

# Try It: the panel makes way for the trial window, and comes back with the result once it is signed.
visible() { xdotool search --onlyvisible --class inkwarden 2>/dev/null | sort || true; }
before=$(visible)
click 100 "${TRY_Y:-82}"
trial=
for _ in $(seq 50); do
  trial=$(comm -13 <(echo "$before") <(visible) | head -1)
  [[ -n "$trial" ]] && break
  sleep 0.1
done
if [[ -n "$trial" ]]; then
  sleep 0.5
  import -window root "$out/panel-try.png"
  read -r padX padY < <(locate pad "$trial")
  xdotool mousemove $((padX + $(px 60))) $((padY + $(px 170))) mousedown 1
  for step in 90,120 120,90 150,150 185,120 235,160 290,140 360,150; do
    xdotool mousemove $((padX + $(px "${step%,*}"))) $((padY + $(px "${step#*,}"))); sleep 0.02
  done
  xdotool mouseup 1
  sleep 0.3
  xdotool windowfocus --sync "$trial" 2>/dev/null || true
  xdotool key Return
  # The panel comes back once the trial's signature is stored and deleted again; a loaded machine
  # takes longer than a second for it.
  for _ in $(seq 100); do
    [[ -n "$(comm -12 <(echo "$before") <(visible))" ]] && break
    sleep 0.1
  done
  sleep 0.5
  import -window root "$out/panel-tried.png"
else
  echo "no trial window appeared" >&2
fi
ls "$out"/panel*.png
