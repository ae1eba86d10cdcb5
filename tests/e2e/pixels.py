#!/usr/bin/env python3
"""What the window should show, worked out independently of the program, and a way to read
what it does show.

The expected pixels come from the rules the program promises, redone here in plain integer
arithmetic: the top-left 500 x 500 of the picture (a smaller one extended with height 0), its
bytes stretched to span 0..255, then shaded for a slider level. The screen is read with
ImageMagick's `import` on X, and with `grim` on sway, and compared byte for byte.

WINDOW is an X window id, or sway:ID for the sway container ID, whose output is read in its
own device pixels.

Commands (all print one line and exit 0 on success, 1 otherwise):
  make-picture OUT                   the end-to-end test picture
  make-flat OUT                      a picture without relief
  make-colours OUT                   the test picture's heights with a short colour table
                                     of colours of its own
  render BMP LEVEL OUT.ppm           the expected picture at LEVEL, for looking at
  first BMP WINDOW TIMEOUT           wait for the picture to appear; the first one seen must be
                                     level 0 on a black ground
  level BMP WINDOW LEVEL TIMEOUT     wait until the window shows LEVEL
  settled BMP WINDOW TIMEOUT         wait until the picture stops changing; print its level
  drawn WINDOW                       print "LEFT TOP RIGHT BOTTOM", in client pixels, of all
                                     that is not black right of the picture (the slider)
  block WINDOW                       print "WIDTH HEIGHT" of the block at the client area's
                                     top-left in which no pixel is black (a picture at level 0)
  make-views DIR                     the big pictures of the view checks: DIR/palette.bmp and
                                     DIR/grey16.pgm, each VIEW_W x VIEW_H
  view KIND ZOOM X Y OUT             the BMP of heights a view of DIR/KIND.* shows (KIND palette
                                     or grey16), before the stretch that every picture gets
  sway-window PID TITLE              print sway:ID of the visible sway window of PID titled
                                     exactly TITLE
  sway-state WINDOW                  print "APP_ID SHELL FILLS", FILLS yes when the window
                                     covers its workspace without being full screen
"""

import json
import struct
import subprocess
import sys
import time

SIDE = 500
# A margin of client area right of and below the picture, which must stay black: it shows
# the picture is drawn exactly 500 x 500 and nothing leaks past it.
MARGIN = 16


def round_half_even(numerator, denominator):
    q, r = divmod(numerator, denominator)
    if 2 * r > denominator or (2 * r == denominator and q % 2 == 1):
        q += 1
    return q


def shade(level, height):
    """The grey at a height for a slider level: 160 - 0.4 L + h (L - 128) / 256, scaled by
    1280 so it stays exact."""
    return round_half_even(204800 - 512 * level + 5 * height * (level - 128), 1280)


def read_bmp(path):
    """Top-down rows of an uncompressed 8-bit BMP, and its colour table. Only what the
    test pictures use; anything else is refused rather than guessed at."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:2] != b'BM':
        raise ValueError(f'{path}: not a BMP')
    offset, = struct.unpack_from('<I', data, 10)
    header, width, height, _, bits, compression = struct.unpack_from('<IiiHHI', data, 14)
    if header != 40 or bits != 8 or compression != 0:
        raise ValueError(f'{path}: only uncompressed 8-bit BMPs with a 40-byte header')
    colours, = struct.unpack_from('<I', data, 46)
    colours = colours or 256
    table = []
    for i in range(colours):
        b, g, r, _ = data[54 + 4 * i:58 + 4 * i]
        table.append((r, g, b))
    stride = (width + 3) // 4 * 4
    top_down = height < 0
    height = abs(height)
    rows = [data[offset + y * stride:offset + y * stride + width] for y in range(height)]
    if not top_down:
        rows.reverse()
    return rows, table


def height_map(rows):
    """The 500 x 500 heights, stretched, as one top-down byte string."""
    square = []
    for y in range(SIDE):
        row = rows[y][:SIDE] if y < len(rows) else b''
        square.append(row + bytes(SIDE - len(row)))
    flat = b''.join(square)
    low, high = min(flat), max(flat)
    if low == high:
        raise ValueError('a flat picture has no relief')
    # Bytes outside low..high do not occur; their entries are never looked up.
    stretch = bytes(round_half_even((v - low) * 255, high - low) if low <= v <= high else 0
                    for v in range(256))
    return flat.translate(stretch)


class Expectation:
    """The screen pixels of the picture at every level, built on demand."""

    def __init__(self, bmp_path):
        rows, self.table = read_bmp(bmp_path)
        self.heights = height_map(rows)
        self.cache = {}

    def rgb(self, level):
        if level not in self.cache:
            index = bytes(shade(level, h) for h in range(256))
            grey = self.heights.translate(index)
            out = bytearray(3 * SIDE * SIDE)
            for channel in range(3):
                value = bytes(self.table[i][channel] if i < len(self.table) else 0
                              for i in range(256))
                out[channel::3] = grey.translate(value)
            self.cache[level] = bytes(out)
        return self.cache[level]

    def level_of(self, picture):
        for level in range(256):
            if self.rgb(level) == picture:
                return level
        return None


def parse_ppm(data):
    """Width, height and RGB bytes of a binary PPM with maxval 255."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos)
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    if fields[0] != b'P6' or fields[3] != b'255':
        raise ValueError('not an 8-bit binary PPM')
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos:pos + 3 * width * height]
    if len(pixels) != 3 * width * height:
        raise ValueError('PPM cut short')
    return width, height, pixels


def write_ppm(path, width, height, pixels):
    with open(path, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (width, height) + pixels)


def sway(*args):
    return json.loads(subprocess.run(['swaymsg', '-r', *args], capture_output=True, text=True,
                                     check=True, timeout=10).stdout)


def sway_nodes(node, output=None, workspace=None):
    """Every container with the output and the workspace it lies on."""
    output = node if node.get('type') == 'output' else output
    workspace = node if node.get('type') == 'workspace' else workspace
    yield node, output, workspace
    for child in node.get('nodes', []) + node.get('floating_nodes', []):
        yield from sway_nodes(child, output, workspace)


def sway_container(window):
    wanted = int(window.removeprefix('sway:'))
    for node, output, workspace in sway_nodes(sway('-t', 'get_tree')):
        if node.get('id') == wanted:
            return node, output, workspace
    raise LookupError(f'no sway container {wanted}')


def sway_place(window):
    """The output's name, its scale, and where the container's content starts on it, in the
    output's device pixels."""
    node, output, _ = sway_container(window)
    scale = next(o['scale'] for o in sway('-t', 'get_outputs') if o['name'] == output['name'])
    rect, inner = node['rect'], node['window_rect']
    x = round((rect['x'] - output['rect']['x'] + inner['x']) * scale)
    y = round((rect['y'] - output['rect']['y'] + inner['y']) * scale)
    return output['name'], x, y


def client_origin(window):
    """Where the window's client area starts on the screen."""
    if window.startswith('sway:'):
        return sway_place(window)[1:]
    info = subprocess.run(['xwininfo', '-id', window], capture_output=True, text=True,
                          check=True, timeout=10).stdout
    values = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(':')
        values[key] = value.strip()
    return int(values['Absolute upper-left X']), int(values['Absolute upper-left Y'])


def read_screen(window, x, y, width, height):
    """Width, height and RGB bytes of the screen from (x, y), cut to the screen's edges."""
    if not window.startswith('sway:'):
        return parse_ppm(subprocess.run(
            ['import', '-silent', '-window', 'root', '-depth', '8',
             '-crop', f'{width}x{height}+{x}+{y}', '+repage', 'ppm:-'],
            capture_output=True, check=True, timeout=10).stdout)
    # The whole output in its own pixels: a region would be given in logical ones, and at a
    # fractional scale grim would resample it.
    full_width, full_height, pixels = parse_ppm(subprocess.run(
        ['grim', '-t', 'ppm', '-o', sway_place(window)[0], '-'],
        capture_output=True, check=True, timeout=10).stdout)
    width, height = min(width, full_width - x), min(height, full_height - y)
    row = 3 * full_width
    return width, height, b''.join(pixels[(y + r) * row + 3 * x:(y + r) * row + 3 * (x + width)]
                                   for r in range(height))


def sway_window(pid, title):
    for node, _, _ in sway_nodes(sway('-t', 'get_tree')):
        if node.get('pid') == pid and node.get('name') == title and node.get('visible'):
            return f'sway:{node["id"]}'
    return None


def sway_state(window):
    node, _, workspace = sway_container(window)
    fills = node['rect'] == workspace['rect'] and node['fullscreen_mode'] == 0
    return f'{node.get("app_id")} {node.get("shell")} {"yes" if fills else "no"}'


class Screen:
    """Reads the top-left corner of a window's client area off the screen."""

    def __init__(self, window):
        self.window = window

    def grab(self):
        """Returns (picture, margin_is_black): the 500 x 500 picture block as RGB bytes and
        whether the strip right of and below it is all black."""
        size = SIDE + MARGIN
        for _ in range(50):
            # The window manager may still be moving the window; a grab taken while it moved
            # shows part of something else, so it is taken again.
            x, y = client_origin(self.window)
            width, height, pixels = read_screen(self.window, x, y, size, size)
            if client_origin(self.window) == (x, y):
                break
        else:
            raise RuntimeError('the window would not keep still long enough to grab it')
        if (width, height) != (size, size):
            raise ValueError(f'grabbed {width}x{height}, wanted {size}x{size}')
        row = 3 * size
        picture = b''.join(pixels[y * row:y * row + 3 * SIDE] for y in range(SIDE))
        right = b''.join(pixels[y * row + 3 * SIDE:(y + 1) * row] for y in range(SIDE))
        below = pixels[SIDE * row:]
        return picture, not any(right) and not any(below)


def drawn_beside(window):
    """The box round every pixel that is not black in the client area right of the picture,
    up to 480 pixels further and 480 down: the slider at any scale up to 2."""
    x, y = client_origin(window)
    got_width, got_height, pixels = read_screen(window, x + SIDE, y, 480, 480)
    left = top = None
    right = bottom = -1
    for row in range(got_height):
        line = pixels[3 * got_width * row:3 * got_width * (row + 1)]
        lit = [i // 3 for i in range(0, len(line), 3) if any(line[i:i + 3])]
        if lit:
            top = row if top is None else top
            bottom = row
            left = lit[0] if left is None else min(left, lit[0])
            right = max(right, lit[-1])
    if top is None:
        return None
    return SIDE + left, top, SIDE + right, bottom


def lit_block(window):
    """Width and height of the block at the client area's top-left in which no pixel is
    black, as a picture at level 0 has none, or None when that block is not a rectangle."""
    x, y = client_origin(window)
    width, height, pixels = read_screen(window, x, y, 2 * SIDE, 2 * SIDE)
    row = 3 * width

    def lit(column, line):
        return any(pixels[line * row + 3 * column:line * row + 3 * column + 3])
    across = next((c for c in range(width) if not lit(c, 0)), width)
    down = next((r for r in range(height) if not lit(0, r)), height)
    for line in range(down):
        if not all(lit(c, line) for c in range(across)) or (across < width and lit(across, line)):
            return None
    if down < height and any(lit(c, down) for c in range(across)):
        return None
    return across, down


def describe(expect, picture):
    level = expect.level_of(picture)
    if level is not None:
        return f'shows level {level}'
    if not any(picture):
        return 'shows a black picture'
    return 'shows no level of the picture'


def first(expect, screen, timeout):
    """The first picture that appears must be level 0. Until then the block is black (the
    window's ground), and level 0 has no black pixel, so the first non-black grab is the
    first picture drawn."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        picture, margin_black = screen.grab()
        if any(picture):
            if picture != expect.rgb(0):
                return False, f'first picture {describe(expect, picture)}, not level 0'
            if not margin_black:
                return False, 'level 0 shown, but the ground round the picture is not black'
            return True, 'first picture is level 0, 500 x 500 on black'
        time.sleep(0.02)
    return False, f'no picture within {timeout} s'


def wait_level(expect, screen, level, timeout):
    wanted = expect.rgb(level)
    deadline = time.monotonic() + timeout
    picture = None
    while time.monotonic() < deadline:
        picture, _ = screen.grab()
        if picture == wanted:
            return True, f'shows level {level}'
        time.sleep(0.02)
    return False, f'wanted level {level}, after {timeout} s it {describe(expect, picture)}'


def settled(expect, screen, timeout):
    """Waits for three grabs in a row to agree, then names the level they show. Prints the
    level alone on success so a caller can compare it."""
    deadline = time.monotonic() + timeout
    previous, same = None, 0
    while time.monotonic() < deadline:
        picture, _ = screen.grab()
        same = same + 1 if picture == previous else 0
        previous = picture
        if same == 2:
            level = expect.level_of(picture)
            if level is None:
                return False, describe(expect, picture)
            return True, str(level)
        time.sleep(0.05)
    return False, f'picture still changing after {timeout} s'


GREY = [(i, i, i) for i in range(256)]


def write_bmp(path, rows, table=GREY):
    """An uncompressed 8-bit BMP with a colour table of (r, g, b) entries, a grey ramp unless
    told, rows given top-down. The padding at the end of each stored row is not zero, so a
    reader that takes it for pixels is caught."""
    width, height = len(rows[0]), len(rows)
    stride = (width + 3) // 4 * 4
    offset = 14 + 40 + 4 * len(table)
    out = bytearray()
    out += struct.pack('<2sIHHI', b'BM', offset + stride * height, 0, 0, offset)
    out += struct.pack('<IiiHHIIiiII', 40, width, height, 1, 8, 0, stride * height,
                       2835, 2835, len(table), 0)
    for r, g, b in table:
        out += bytes((b, g, r, 0))
    for row in reversed(rows):
        out += row + b'\xa5' * (stride - width)
    with open(path, 'wb') as f:
        f.write(out)


def picture_rows():
    """The test picture's rows, top-down: 333 x 620, so the program must extend it with 0 on
    the right and keep only its top 500 rows. The rows it must drop (stored first, the file
    being bottom-up) hold 0 and 255; the kept part holds 40..210, so dropping the wrong rows
    or keeping too many changes the stretch. 333 columns also make every stored row carry
    padding. The stretch by 255/210 has exact halves (at heights 7 mod 14), which the
    rounding must send to even."""
    width, height = 333, 620
    rows = []
    for y in range(height):
        if y < SIDE:
            # No symmetry: a flip, a transpose or a shift of a row shows up as a mismatch.
            rows.append(bytes(40 + (x * 3 + y * 7 + x * y // 50) % 171 for x in range(width)))
        else:
            rows.append(bytes(255 if (x + y) % 2 else 0 for x in range(width)))
    return rows


def make_picture(path):
    write_bmp(path, picture_rows())


# 150 entries, each channel on a course of its own, none black: a frame drawn through a grey
# ramp, with red and blue swapped or from the wrong entry shows other colours. The shaded
# values of level 0 run from 32 to 160, so its top ones have no entry and must show black.
COLOURS = [((37 * i + 11) % 256, 255 - i, (i * i + 64) % 256) for i in range(150)]


def make_colours(path):
    """The test picture's heights, shown through COLOURS."""
    write_bmp(path, picture_rows(), COLOURS)


def make_flat(path):
    """2 x 2 of height 0: extended with 0 to 500 x 500, no two heights differ."""
    write_bmp(path, [bytes(2), bytes(2)])


# The view checks' pictures: sides no multiple of a zoom, larger than the view both ways.
VIEW_W, VIEW_H = 1100, 900
VIEW_TABLE = [((37 * i + 11) % 256, 255 - i, (i * i + 64) % 256) for i in range(256)]


def view_index(x, y):
    return (x * 7 + y * 3 + x * y // 97) % 256


def view_sample(x, y):
    return (x * 37 + y * 53 + (x * y) % 1013) % 65536


def make_views(folder):
    """A palette BMP with a table of colours and a 16-bit grey PGM, both VIEW_W x VIEW_H."""
    write_bmp(f'{folder}/palette.bmp',
              [bytes(view_index(x, y) for x in range(VIEW_W)) for y in range(VIEW_H)],
              VIEW_TABLE)
    with open(f'{folder}/grey16.pgm', 'wb') as f:
        f.write(b'P5\n%d %d\n65535\n' % (VIEW_W, VIEW_H))
        f.write(b''.join(struct.pack('>H', view_sample(x, y))
                         for y in range(VIEW_H) for x in range(VIEW_W)))


def rule_grey(r, g, b):
    return (299 * r + 587 * g + 114 * b + 500) // 1000


def view_means(rows, zoom, left, top):
    """The means, rounded half up, of the view's blocks that hold any pixel of the picture
    (rows of heights, top-down): screen pixel (i, j) is the zoom x zoom block from
    (left + zoom i, top + zoom j), cut to the picture. Rows of at most SIDE means each, as
    many as there are blocks down."""
    height, width = len(rows), len(rows[0])
    if left < 0 or top < 0:
        raise ValueError('a view starts inside the picture')
    right = min(width, left + zoom * SIDE)
    if zoom == 1:
        # Each block one pixel, whose mean (2 v + 1) div 2 is v.
        return [list(row[left:right]) for row in rows[top:top + SIDE]]
    means = []
    for y in range(top, min(height, top + zoom * SIDE), zoom):
        band = [row[left:right] for row in rows[y:y + zoom]]
        columns = [sum(column) for column in zip(*band)]
        line = []
        for x in range(0, len(columns), zoom):
            block = columns[x:x + zoom]
            count = len(band) * len(block)
            line.append((2 * sum(block) + count) // (2 * count))
        means.append(line)
    return means


def write_view(rows, table, zoom, left, top, out):
    """The BMP of heights that the view at 1:zoom from (left, top) shows, before the stretch
    that every picture gets: rows are the whole picture's heights, top-down, bytes shown
    through table, a list of (r, g, b) (the grey ramp for a grey picture), or deeper samples
    when table is None. At 1:1 bytes keep their table; at other zooms each first takes the
    grey of its entry by the rule (black past the table's end) and the table is grey, as a
    mean of table indices means nothing. Samples are averaged as samples, then the view's
    own extremes are stretched to 0..255, rounded half to even; all of one value, they are 0.
    Blocks wholly outside the picture are 0."""
    if table is not None and zoom > 1:
        greys = bytes(rule_grey(*table[i]) if i < len(table) else 0 for i in range(256))
        rows = [bytes(row).translate(greys) for row in rows]
        table = GREY
    means = view_means(rows, zoom, left, top)
    if table is None:
        low = min(min(line) for line in means)
        high = max(max(line) for line in means)
        stretched = {}
        for line in means:
            for v in line:
                if v not in stretched:
                    stretched[v] = round_half_even((v - low) * 255, high - low) if high > low else 0
        means = [[stretched[v] for v in line] for line in means]
        table = GREY
    square = [bytes(line) + bytes(SIDE - len(line)) for line in means]
    square += [bytes(SIDE)] * (SIDE - len(square))
    write_bmp(out, square, table)


def view(kind, zoom, left, top, out):
    """The view of the picture KIND of make_views (palette or grey16), as write_view gives it."""
    if kind == 'palette':
        rows = [bytes(view_index(x, y) for x in range(VIEW_W)) for y in range(VIEW_H)]
        write_view(rows, VIEW_TABLE, zoom, left, top, out)
    else:
        rows = [[view_sample(x, y) for x in range(VIEW_W)] for y in range(VIEW_H)]
        write_view(rows, None, zoom, left, top, out)


def main(argv):
    command, args = argv[1], argv[2:]
    if command == 'make-picture':
        make_picture(args[0])
        return 0
    if command == 'make-flat':
        make_flat(args[0])
        return 0
    if command == 'make-colours':
        make_colours(args[0])
        return 0
    if command == 'make-views':
        make_views(args[0])
        return 0
    if command == 'view':
        kind, zoom, left, top, out = args
        view(kind, int(zoom), int(left), int(top), out)
        return 0
    if command == 'drawn':
        box = drawn_beside(args[0])
        if box is None:
            print('nothing drawn beside the picture')
            return 1
        print(*box)
        return 0
    if command == 'block':
        block = lit_block(args[0])
        print(*(block or ['no', 'block']))
        return 0 if block else 1
    if command == 'sway-window':
        window = sway_window(int(args[0]), args[1])
        print(window or f'no window of {args[0]} titled {args[1]}')
        return 0 if window else 1
    if command == 'sway-state':
        print(sway_state(args[0]))
        return 0
    if command == 'render':
        bmp, level, out = args
        write_ppm(out, SIDE, SIDE, Expectation(bmp).rgb(int(level)))
        return 0
    expect = Expectation(args[0])
    screen = Screen(args[1])
    if command == 'first':
        ok, message = first(expect, screen, float(args[2]))
    elif command == 'level':
        ok, message = wait_level(expect, screen, int(args[2]), float(args[3]))
    elif command == 'settled':
        ok, message = settled(expect, screen, float(args[2]))
    else:
        raise SystemExit(f'unknown command {command}')
    print(message)
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
