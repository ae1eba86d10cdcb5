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
