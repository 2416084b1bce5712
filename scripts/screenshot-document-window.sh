#!/usr/bin/env bash
# Starts Inkwarden on a virtual display, has an AI client (curl with the token) call sign_document
# with a three-page contract, and saves what a person would see:
#   scripts/screenshot-document-window.sh [output folder]   (default build/screenshots)
# document-window-empty.png: the window as it opens; document-window-signed.png: after a signature
# is drawn on the pad; document-window-moved.png: after the boxes were dragged (SIGNATURE_MOVE and
# STAMP_MOVE: "dx dy" in the window's points, each box taken by its top-right corner, which the
# script finds on the screen; set both empty to sign where the boxes opened). Return then signs;
# the reply is printed, and document-window-result.png is the picture of the signed page the client
# got. Then a one-page document of 100,000 annotations, which takes seconds to open:
# document-window-opening.png as its window comes up, document-window-opened.png once its page is
# there. SCREEN and SCALE set the screen's size and the application's scale (screenshot-common.sh).
set -euo pipefail

source "$(dirname "$0")/screenshot-common.sh"
screenshot_init 97 47394 "${1:-}"
cat > "$XDG_CONFIG_HOME/inkwarden/settings.json" <<JSON
{"port": $port, "token": "screenshot-token", "hasSeenWelcome": true, "hasConnectedClient": true,
 "companySection": true, "companyText": "Jane Doe\nManaging Director\nACME Ltd"}
JSON

# The stored company stamp.
convert -size 360x200 xc:none -fill none -stroke '#1f3f9f' -strokewidth 8 -draw 'roundrectangle 10,10 350,190 30,30' \
  -stroke none -fill '#1f3f9f' -font DejaVu-Sans-Bold -pointsize 34 -gravity center -annotate +0-20 'ACME Ltd' \
  -pointsize 20 -annotate +0+30 'Approved' "$XDG_DATA_HOME/inkwarden/stamp.png"

# A contract of three A4 pages of text, the last with a line to sign on.
python3 - "$inbox/contract.pdf" <<'PY'
import sys
pages = []
for number in range(1, 4):
    lines = [f"BT /F1 18 Tf 60 780 Td (Lease agreement - page {number} of 3) Tj ET"]
    for row in range(40):
        y = 740 - row * 16
        lines.append(f"BT /F1 10 Tf 60 {y} Td (Clause {number}.{row + 1}: the tenant and the landlord agree to the terms below.) Tj ET")
    if number == 3:
        lines.append("60 90 m 300 90 l S BT /F1 10 Tf 60 76 Td (Signature of the tenant) Tj ET")
    pages.append("\n".join(lines).encode())
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
kids = []
for content in pages:
    objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (len(objects)))
    kids.append(len(objects))
objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), len(kids))
pdf = bytearray(b"%PDF-1.4\n")
offsets = []
for index, body in enumerate(objects, 1):
    offsets.append(len(pdf))
    pdf += b"%d 0 obj\n" % index + body + b"\nendobj\n"
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
for offset in offsets:
    pdf += b"%010d 00000 n \n" % offset
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(sys.argv[1], "wb").write(pdf)
PY

start_display 1200x1000
start_app
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/mcp" && break; sleep 0.1; done

visible() { xdotool search --onlyvisible --class inkwarden 2>/dev/null | sort || true; }
# sign_document ID REASON PDF REPLY SECONDS: asks for the document's signature in the background
# (its pid in `call`) and sets `window` to the window it brings, failing when none comes in SECONDS.
sign_document() {
  local before
  before=$(visible)
  curl -s --max-time 300 "http://127.0.0.1:$port/mcp" -H 'Authorization: Bearer screenshot-token' \
    -H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream' -H 'X-Inkwarden-Client: Claude' \
    -d "{\"jsonrpc\":\"2.0\",\"id\":$1,\"method\":\"tools/call\",\"params\":{\"name\":\"sign_document\",\"arguments\":{\"reason\":\"$2\",\"document_path\":\"$3\",\"anchor_text\":\"Signature of the tenant\",\"company\":true,\"stamp\":true}}}" \
    > "$4" &
  call=$!
  window=
  for _ in $(seq $(($5 * 10))); do
    window=$(comm -13 <(echo "$before") <(visible) | head -1)
    [[ -n "$window" ]] && return
    sleep 0.1
  done
  echo "no window appeared: $(head -c 400 "$4")" >&2
  exit 1
}
sign_document 1 "The lease for the flat in Rue de la Paix needs your signature on the last page." "$inbox/contract.pdf" \
  "$home/reply" 10
sleep 0.7
import -window root "$out/document-window-empty.png"

# A signature drawn on the pad, in the pad's points from its top-left corner.
read -r padX padY < <(locate pad "$window")
stroke() {
  xdotool mousemove $((padX + $(px "$1"))) $((padY + $(px "$2"))) mousedown 1
  shift 2
  while (($#)); do xdotool mousemove $((padX + $(px "$1"))) $((padY + $(px "$2"))); sleep 0.02; shift 2; done
  xdotool mouseup 1
}
stroke 90 170 110 120 130 90 150 150 165 185 185 120 210 100 235 160 260 130 290 140 330 120 360 150
stroke 120 195 340 190
sleep 0.5
import -window root "$out/document-window-signed.png"

# Drags a box by "dx dy" points, taken just inside its top-right corner, where its handle is.
drag() {
  local x=$(($1 - $(px 12))) y=$(($2 + $(px 12))) dx dy steps=10 i
  read -r dx dy <<<"$3"
  xdotool mousemove "$x" "$y" mousedown 1
  for ((i = 1; i <= steps; i++)); do
    xdotool mousemove $((x + $(px "$dx") * i / steps)) $((y + $(px "$dy") * i / steps))
    sleep 0.03
  done
  xdotool mouseup 1
}
# The signature's box is the left one, the stamp's stands beside it; both moved a little down
# their page, within the free space beside the line they opened by.
mapfile -t handles < <(locate handles "$window")
SIGNATURE_MOVE=${SIGNATURE_MOVE-"0 10"} STAMP_MOVE=${STAMP_MOVE-"0 10"}
if [[ -n "$SIGNATURE_MOVE" && ${#handles[@]} -ge 1 ]]; then
  read -r hx hy <<<"${handles[0]}"
  drag "$hx" "$hy" "$SIGNATURE_MOVE"
fi
if [[ -n "$STAMP_MOVE" && ${#handles[@]} -ge 2 ]]; then
  read -r hx hy <<<"${handles[1]}"
  drag "$hx" "$hy" "$STAMP_MOVE"
fi
sleep 0.5
import -window root "$out/document-window-moved.png"

xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key Return
wait "$call"
echo "sign_document: $(head -c 600 "$home/reply")"
python3 - "$home/reply" "$out/document-window-result.png" <<'PY'
import base64, json, sys
text = open(sys.argv[1]).read()
# The answer comes as JSON, or as one server-sent event.
body = next((line[5:].strip() for line in text.splitlines() if line.startswith("data:")), text)
for item in json.loads(body)["result"]["content"]:
    if item.get("type") == "image":
        open(sys.argv[2], "wb").write(base64.b64decode(item["data"]))
PY

# A one-page document of 100,000 small annotations sharing one appearance, as a marked-up drawing
# has, with a line to sign on.
python3 - "$inbox/drawing.pdf" 100000 <<'PY'
import sys
path, count = sys.argv[1], int(sys.argv[2])
def stream(entries, data):
    return b"<< %s /Length %d >>\nstream\n" % (entries, len(data)) + data + b"\nendstream"
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", None,
           stream(b"", b"BT /F1 12 Tf 72 760 Td (Drawing 7-B, marked up) Tj ET 72 90 m 300 90 l S BT /F1 10 Tf 72 76 Td (Signature of the tenant) Tj ET"),
           stream(b"/Type /XObject /Subtype /Form /BBox [0 0 4 4]", b"0 0 1 RG 0.5 w 0 0 4 4 re S"),
           b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
annotations = []
for i in range(count):
    x, y = 20 + (i % 280) * 2, 120 + (i // 280) % 300 * 2
    annotations.append(b"%d 0 R" % (len(objects) + 1))
    objects.append(b"<< /Type /Annot /Subtype /Square /Rect [%d %d %d %d] /C [0 0 1] /AP << /N 5 0 R >> >>" % (x, y, x + 4, y + 4))
objects[2] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 6 0 R >> >> "
              b"/Contents 4 0 R /Annots [" + b" ".join(annotations) + b"] >>")
pdf = bytearray(b"%PDF-1.4\n")
offsets = []
for index, body in enumerate(objects, 1):
    offsets.append(len(pdf))
    pdf += b"%d 0 obj\n" % index + body + b"\nendobj\n"
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
for offset in offsets:
    pdf += b"%010d 00000 n \n" % offset
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(path, "wb").write(pdf)
PY
sign_document 2 "The marked-up drawing needs your signature." "$inbox/drawing.pdf" "$home/reply-drawing" 30
sleep 0.3
import -window root "$out/document-window-opening.png"
# The page is there once its annotations show, whole: thousands of pure blue pixels, which nothing
# else in the window has, and no more of them for eight seconds. Drawing them takes a while after
# the page has come, a part of the page at a time, seconds apart.
blue_pixels() { locate blue "$window"; }
opened=
last=-1
steady=0
for _ in $(seq 240); do
  sleep 1
  blue=$(blue_pixels)
  if ((blue == last)); then steady=$((steady + 1)); else steady=0; fi
  last=$blue
  if ((blue > 10000 && steady >= 8)); then
    import -window root "$out/document-window-opened.png"
    opened=1
    break
  fi
done
[[ -n "$opened" ]] || echo "the page was not drawn within four minutes" >&2
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key Escape
wait "$call" || true
echo "drawing: $(head -c 300 "$home/reply-drawing")"
ls "$out"/document-window-*.png
