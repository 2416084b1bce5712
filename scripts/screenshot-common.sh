# Sourced by the screenshot scripts: a private home for Inkwarden, a virtual display, and the
# application started on it, all removed again when the script ends.

# Sizes: SCREEN=WIDTHxHEIGHT sets the virtual screen's size, SCALE (or QT_SCALE_FACTOR) the scale
# the application draws at, for example SCREEN=2560x1440 SCALE=2. The scripts find the controls
# from where the window is, its pixels and that scale, so they work at every size.

# screenshot_init DISPLAY_NUMBER PORT [output folder]: sets root, out, binary, display, port, home,
# inbox, scale.
screenshot_init() {
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  out=${3:-$root/build/screenshots}
  binary=${INKWARDEN_BINARY:-$root/build/dev/inkwarden}
  display=:${DISPLAY_NUMBER:-$1}
  port=${INKWARDEN_PORT:-$2}
  mkdir -p "$out"
  home=$(mktemp -d)
  export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
  mkdir -p "$XDG_CONFIG_HOME/inkwarden" "$XDG_DATA_HOME/inkwarden" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  # Inkwarden reads documents and stamps only from here, as an AI client copies them in.
  inbox=$XDG_RUNTIME_DIR/inkwarden/inbox
  mkdir -p -m 700 "$XDG_RUNTIME_DIR/inkwarden" "$inbox"
  scale=${SCALE:-${QT_SCALE_FACTOR:-1}}
  app=
  xvfb=
  trap screenshot_cleanup EXIT
}

screenshot_cleanup() {
  if [[ -n "$app" ]]; then kill "$app" 2>/dev/null && wait "$app" 2>/dev/null || true; fi
  # Waited for, so that the next script finds the display free.
  if [[ -n "$xvfb" ]]; then kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$home"
}

# start_display WIDTHxHEIGHT: a virtual screen, waited for; SCREEN=WIDTHxHEIGHT overrides the size.
start_display() {
  Xvfb "$display" -screen 0 "${SCREEN:-$1}x24" -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=$display QT_QPA_PLATFORM=xcb
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
}

start_app() {
  QT_SCALE_FACTOR=$scale "$binary" &
  app=$!
}

# px POINTS: a length in the window's points, in screen pixels at the application's scale.
px() { awk -v v="$1" -v s="$scale" 'BEGIN { r = v * s; printf "%d", r < 0 ? r - 0.5 : r + 0.5 }'; }

# window_geometry WINDOW: sets X, Y (the window's top-left corner on the screen), WIDTH, HEIGHT.
window_geometry() { eval "$(xdotool getwindowgeometry --shell "$1")"; }

# locate pad|handles|blue WINDOW: looks at the window's pixels and prints, on the screen,
#   pad: the signature pad's top-left corner ("x y"): the white field at the top of the column
#        right in the window, which both signing windows have;
#   handles: the centre of each placed box's resize handle, the dot of the accent colour at the
#        box's top-right corner, one "x y" a line, from left to right;
#   blue: how many of its pixels are pure blue (annotations a test document draws).
locate() {
  window_geometry "$2"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" -depth 8 "ppm:$home/window.ppm"
  python3 -c "$locate_program" "$1" "$home/window.ppm" "$X" "$Y" "$scale"
}

locate_program='
import sys
what, path, left, top, scale = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
data = open(path, "rb").read()
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace(): at += 1
    end = at
    while not data[end:end + 1].isspace(): end += 1
    fields.append(data[at:end]); at = end
width, height = int(fields[1]), int(fields[2])
pixels = data[at + 1:]
def colour(x, y):
    k = 3 * (y * width + x)
    return tuple(pixels[k:k + 3])
white = (255, 255, 255)
if what == "blue":
    print(sum(1 for k in range(0, len(pixels) - 2, 3) if pixels[k + 2] > 200 and pixels[k] < 80 and pixels[k + 1] < 80))
    sys.exit(0)
if what == "pad":
    # The column is 460 points wide and ends 22 points before the window edge (or a scroll
    # bar more): its middle is inside the pad either way. The first white run that long is it.
    x = width - round((22 + 230) * scale)
    run = 0
    for y in range(height):
        run = run + 1 if colour(x, y) == white else 0
        if run >= 100 * scale:
            first = y - run + 1
            row = first + round(20 * scale)
            while x > 0 and colour(x - 1, row) == white: x -= 1
            print(left + x, top + first)
            sys.exit(0)
    sys.exit("no signature pad in the window")
if what == "handles":
    accent = bytes((0x30, 0x8C, 0xC6))
    side = max(3, round(5 * scale))
    inked = set()
    at = pixels.find(accent)
    while at >= 0:
        if at % 3 == 0: inked.add(at // 3)
        at = pixels.find(accent, at + 1)
    # A dot has a solid square inside; the boxes borders and the focus ring are thin lines.
    found = []
    for k in inked:
        x, y = k % width, k // width
        if all((y + j) * width + x + i in inked for i in range(side) for j in range(side)):
            found.append((x + side / 2, y + side / 2))
    dots = []
    for x, y in found:
        for dot in dots:
            if abs(dot[0] / dot[2] - x) < 10 * scale and abs(dot[1] / dot[2] - y) < 10 * scale:
                dot[0] += x; dot[1] += y; dot[2] += 1
                break
        else:
            dots.append([x, y, 1])
    for x, y, n in sorted(dots):
        print(left + round(x / n), top + round(y / n))
'

