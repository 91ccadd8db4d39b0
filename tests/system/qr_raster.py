# Turns the QR code that GET /local/pair carries as "svg" into a greyscale
# image a real QR reader can take (zbarimg reads PGM), so that a test can
# check that the code shown on the dashboard decodes to the pairing payload.
#
#   python3 qr_raster.py REPLY.json OUT.pgm [SCALE]
#
# The SVG is read the way the agent draws it: one user unit per module, a
# white rect over the whole view box (the quiet zone included), and one
# black path made only of unit squares "M<x> <y>h1v1h-1z". Anything else in
# the document is reported, not guessed at. Each unit becomes SCALE x SCALE
# pixels (8 unless told). Prints the frame it found:
#   "width 240 height 240 view 0 0 N N modules M quiet 4"
# where quiet is the light margin, in modules, around the outermost dark
# square on each side (the smallest of the four).
import json
import re
import sys

reply, out_path = sys.argv[1], sys.argv[2]
scale = int(sys.argv[3]) if len(sys.argv) > 3 else 8
with open(reply, encoding="utf-8") as f:
    svg = json.load(f)["svg"]

frame = re.fullmatch(
    r'<svg xmlns="http://www\.w3\.org/2000/svg" viewBox="0 0 (\d+) (\d+)" width="(\d+)" height="(\d+)"'
    r' shape-rendering="crispEdges"><rect width="(\d+)" height="(\d+)" fill="#fff"/>'
    r'<path fill="#000" d="([^"]*)"/></svg>',
    svg,
)
if not frame:
    sys.exit("the SVG is not one white rect and one black path: " + svg[:300])
vw, vh, width, height, rw, rh, d = frame.groups()
n = int(vw)
if (vh, rw, rh) != (vw, vw, vw):
    sys.exit(f"view box {vw}x{vh}, rect {rw}x{rh}: not one square")
squares = re.findall(r"M(\d+) (\d+)h1v1h-1z", d)
if "".join(f"M{x} {y}h1v1h-1z" for x, y in squares) != d:
    sys.exit("the path holds more than unit squares: " + d[:200])

dark = set()
for x, y in squares:
    x, y = int(x), int(y)
    if not (0 <= x < n and 0 <= y < n):
        sys.exit(f"square at {x},{y} outside the {n}x{n} view box")
    dark.add((x, y))
xs = [x for x, _ in dark]
ys = [y for _, y in dark]
quiet = min(min(xs), min(ys), n - 1 - max(xs), n - 1 - max(ys))

size = n * scale
rows = bytearray()
for py in range(size):
    y = py // scale
    rows += bytes(0 if (px // scale, y) in dark else 255 for px in range(size))
with open(out_path, "wb") as f:
    f.write(b"P5\n%d %d\n255\n" % (size, size))
    f.write(rows)
print(f"width {width} height {height} view 0 0 {n} {n} modules {len(dark)} quiet {quiet}")
