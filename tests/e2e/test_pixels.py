#!/usr/bin/env python3
"""Checks the expectations the end-to-end run compares the screen with, against sources that
share no code with them: exact fractions for the arithmetic and ImageMagick for the file."""

import fractions
import os
import subprocess
import sys
import tempfile
import unittest

# No __pycache__ left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pixels  # noqa: E402


class Arithmetic(unittest.TestCase):
    def test_halves_go_to_even(self):
        for numerator, denominator, rounded in [(1, 2, 0), (3, 2, 2), (5, 2, 2), (7, 2, 4),
                                                (5, 4, 1), (7, 4, 2), (0, 3, 0), (255, 2, 128)]:
            with self.subTest(f'{numerator}/{denominator}'):
                self.assertEqual(pixels.round_half_even(numerator, denominator), rounded)

    def test_shading_matches_the_formula_taken_exactly(self):
        # Python's round() on a Fraction also sends halves to even.
        for level in range(256):
            for height in range(256):
                exact = (160 - fractions.Fraction(2, 5) * level
                         + fractions.Fraction(height * (level - 128), 256))
                self.assertEqual(pixels.shade(level, height), round(exact), (level, height))

    def test_the_middle_level_is_flat(self):
        self.assertEqual({pixels.shade(128, h) for h in range(256)}, {109})

    def test_stretch_spans_the_full_range(self):
        rows = [bytes([20, 100, 140]), bytes([30, 60, 90])]
        heights = pixels.height_map(rows)
        # A 3 x 2 picture, so the rest of the 500 x 500 is 0 and Low is 0.
        for x, y, v in [(0, 0, 20), (1, 0, 100), (2, 0, 140), (0, 1, 30), (2, 1, 90)]:
            with self.subTest(v=v):
                self.assertEqual(heights[y * pixels.SIDE + x],
                                 round(fractions.Fraction(v * 255, 140)))
        self.assertEqual(heights[pixels.SIDE * pixels.SIDE - 1], 0)

    def test_a_flat_picture_is_refused(self):
        with self.assertRaises(ValueError):
            pixels.height_map([bytes(3)])


class Views(unittest.TestCase):
    """A view's heights, worked out block by block with exact fractions."""

    @staticmethod
    def exact(rows, table, zoom, left, top):
        """Rows of the view's heights and its table: the blocks that hold pixels, each the
        mean rounded half up, deep samples stretched by round() (halves to even)."""
        if table is not None and zoom > 1:
            def grey(v):
                if v >= len(table):
                    return 0
                r, g, b = table[v]
                return int(fractions.Fraction(299 * r + 587 * g + 114 * b, 1000)
                           + fractions.Fraction(1, 2))
            rows = [[grey(v) for v in row] for row in rows]
            table = pixels.GREY
        height, width = len(rows), len(rows[0])
        means = {}
        # Blocks past the first one outside the picture, across or down, are empty too.
        for j in range(pixels.SIDE):
            for i in range(pixels.SIDE):
                block = [rows[y][x] for y in range(top + zoom * j, top + zoom * (j + 1))
                         for x in range(left + zoom * i, left + zoom * (i + 1))
                         if y < height and x < width]
                if not block:
                    break
                means[i, j] = int(fractions.Fraction(sum(block), len(block))
                                  + fractions.Fraction(1, 2))
        if table is None:
            low, high = min(means.values()), max(means.values())
            means = {k: round(fractions.Fraction((v - low) * 255, high - low))
                     for k, v in means.items()}
            table = pixels.GREY
        return [bytes(means.get((i, j), 0) for i in range(pixels.SIDE))
                for j in range(pixels.SIDE)], table

    def test_views_match_their_blocks_taken_exactly(self):
        ramp = [[(x * 37 + y * 11) % 256 for x in range(1003)] for y in range(3)]
        # Entries 0..4 only: 5 and 6 are black. The grey of (0, 0, 250) by the rule is 28.5,
        # rounded up.
        short = [(0, 0, 0), (255, 255, 255), (10, 20, 30), (0, 0, 250), (200, 7, 3)]
        indices = [[(x * 3 + y) % 7 for x in range(1507)] for y in range(4)]
        # At 1:2 the means are 1000, 1001, 1001.5 rounded up and the cut column's 1002; the
        # stretch takes 1001 to 127.5, to even: 128.
        samples = [[1000, 1000, 1001, 1001, 1001, 1002, 1002]] * 2
        cases = [("bytes, 1:2 from an odd column", ramp, pixels.GREY, 2, 3, 1),
                 ("bytes, 1:3 cut at the right and the bottom", ramp, pixels.GREY, 3, 0, 0),
                 ("a table at 1:1 keeps it", indices, short, 1, 500, 2),
                 ("a table at 1:3 is grey, black past its end", indices, short, 3, 1, 1),
                 ("a table at 1:2, entries' greys half up", [[3, 3, 1], [3, 3, 0]], short, 2,
                  0, 0),
                 ("samples, 1:2 cut at the right", samples, None, 2, 0, 0),
                 ("samples at 1:1", samples, None, 1, 1, 0)]
        with tempfile.TemporaryDirectory() as scratch:
            out = os.path.join(scratch, 'view.bmp')
            for name, rows, table, zoom, left, top in cases:
                with self.subTest(name):
                    pixels.write_view(rows, table, zoom, left, top, out)
                    got_rows, got_table = pixels.read_bmp(out)
                    want_rows, want_table = self.exact(rows, table, zoom, left, top)
                    self.assertEqual(got_table, want_table)
                    self.assertEqual(got_rows, want_rows)
        # The halves above, spelled out.
        self.assertEqual(self.exact(samples, None, 2, 0, 0)[0][0][:4], bytes([0, 128, 255, 255]))


class Files(unittest.TestCase):
    def test_test_picture_reads_as_imagemagick_reads_it(self):
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, 'vemora.bmp')
            pixels.make_picture(path)
            rows, table = pixels.read_bmp(path)
            grey = subprocess.run(['convert', path, '-depth', '8', 'gray:-'],
                                  capture_output=True, check=True).stdout
        self.assertEqual(table, [(i, i, i) for i in range(256)])
        self.assertEqual(len(rows), 620)
        self.assertEqual(b''.join(rows), grey)

    def test_colour_picture_reads_as_imagemagick_reads_it(self):
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, 'colours.bmp')
            pixels.make_colours(path)
            rows, table = pixels.read_bmp(path)
            # ImageMagick reads the whole picture, then fails for the bytes past the table.
            rgb = subprocess.run(['convert', path, '-depth', '8', 'rgb:-'],
                                 capture_output=True).stdout
        self.assertEqual(table, pixels.COLOURS)
        self.assertNotIn((0, 0, 0), table)
        # Bytes past the short table are heights only; what a reader shows for them is its own.
        got = [tuple(rgb[i:i + 3]) for i in range(0, len(rgb), 3)]
        want = [table[v] if v < len(table) else None for v in b''.join(rows)]
        self.assertEqual(len(got), len(want))
        self.assertEqual([g for g, w in zip(got, want) if w is not None],
                         [w for w in want if w is not None])

    def test_ppm_header_with_comment(self):
        ppm = b'P6\n# made here\n2 1\n255\n\x01\x02\x03\x04\x05\x06'
        width, height, data = pixels.parse_ppm(ppm)
        self.assertEqual((width, height, data), (2, 1, bytes(range(1, 7))))

    def test_cut_ppm_is_refused(self):
        with self.assertRaises(ValueError):
            pixels.parse_ppm(b'P6\n2 1\n255\n\x01\x02')


if __name__ == '__main__':
    unittest.main()
