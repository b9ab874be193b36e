#!/usr/bin/python3
"""The figures the spectrum picture prints: the noise floor leaves the tone and its mirror out, the SNR is the
strongest bin over that floor, a failed check says which bins and by how much, and the found bin's mirror is
marked with why the search did not report it."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

import plot_spectrum  # noqa: E402


def spectrum(magnitudes, found, expected):
    return {"magnitudes": magnitudes, "bin_found": found, "bin_expected": expected}


class Analysis(unittest.TestCase):
    def test_floor_is_the_median_off_the_tone_and_its_mirror(self):
        # 12 bins: a tone of 1000 (60 dB) at bin 3, its mirror at 9, leakage of 100 (40 dB) two bins either side
        # of both; only bins 0 and 6 are noise, at 1.0 (0 dB). Counting the mirror's leakage would lift the floor
        # to 40 dB.
        magnitudes = [100.0] * 12
        magnitudes[3] = magnitudes[9] = 1000.0
        magnitudes[0] = magnitudes[6] = 1.0
        result = plot_spectrum.analyse(spectrum(magnitudes, 3, 3))
        self.assertEqual(result["strongest"], 3)
        self.assertAlmostEqual(result["floor_db"], 0.0)
        self.assertAlmostEqual(result["snr_db"], 60.0)

    def test_ties_go_to_the_lowest_bin_as_the_firmware_search_does(self):
        magnitudes = [1.0] * 32
        magnitudes[5] = magnitudes[27] = 50.0
        self.assertEqual(plot_spectrum.analyse(spectrum(magnitudes, 5, 5))["strongest"], 5)

    def test_a_zero_magnitude_draws_at_the_floor_level(self):
        self.assertEqual(plot_spectrum.to_db(0.0), plot_spectrum.FLOOR_DB)
        self.assertAlmostEqual(plot_spectrum.to_db(10.0), 20.0)


class Verdict(unittest.TestCase):
    CASES = [
        # (found, expected, words the verdict must hold)
        (10, 10, ["passed", "10"]),
        (10, 11, ["failed", "strongest bin 10", "expected 11", "20.0 dB below"]),
        (54, 10, ["failed", "strongest bin 54 (the mirror of 10)", "expected 10"]),
        (10, 99, ["failed", "outside the 64 bins"]),
    ]

    def test_says_why(self):
        magnitudes = [1.0] * 64
        magnitudes[10] = magnitudes[54] = 1000.0
        magnitudes[11] = 100.0
        for found, expected, words in self.CASES:
            with self.subTest(found=found, expected=expected):
                data = spectrum(magnitudes, found, expected)
                text = plot_spectrum.verdict(data, plot_spectrum.analyse(data))
                for word in words:
                    self.assertIn(word, text)


class Mirror(unittest.TestCase):
    # (magnitudes of bins 10 and 54 of 64, found bin,
    #  expected (mirror bin, equal, apart by rounding only, words the note must hold))
    CASES = [
        (1000.0, 1000.0, 10, (54, True, False, ["bin 54 mirrors bin 10 at the same height", "real-valued",
                                                "first of equal maxima, bin 10"])),
        # The stored block's tone and mirror: one unit in the last place apart, as single precision gives them.
        (327.57205, 327.57202, 10, (54, False, True, ["apart by rounding only (327.57202 against 327.57205)",
                                                      "equal magnitudes in exact arithmetic",
                                                      "bin 10 comes out ahead"])),
        (1000.0, 999.0, 10, (54, False, False, ["0.0 dB below", "a correct transform"])),
        (1000.0, 100.0, 10, (54, False, False, ["20.0 dB below",
                                                "a correct transform of a real-valued input gives both"])),
        # A failed search (no bin found yet) mirrors the strongest bin.
        (1000.0, 1000.0, None, (54, True, False, ["mirrors bin 10"])),
    ]

    def test_names_the_mirror_and_why_it_is_not_found(self):
        for low, high, found, (mirror, equal, rounding, words) in self.CASES:
            with self.subTest(low=low, high=high, found=found):
                magnitudes = [1.0] * 64
                magnitudes[10], magnitudes[54] = low, high
                note = plot_spectrum.mirror_note(spectrum(magnitudes, found, 10))
                self.assertEqual((note["bin"], note["of"], note["equal"], note["rounding"]),
                                 (mirror, 10, equal, rounding))
                for word in words:
                    self.assertIn(word, note["text"])

    def test_bins_that_are_their_own_mirror_have_none(self):
        for peak in (0, 32):
            magnitudes = [1.0] * 64
            magnitudes[peak] = 9.0
            self.assertIsNone(plot_spectrum.mirror_note(spectrum(magnitudes, peak, peak)))

    def test_the_picture_marks_bin_811_beside_213(self):
        magnitudes = [1.0] * 1024
        # The stored block's figures: the mirror one unit in the last place below the tone.
        magnitudes[213], magnitudes[811] = 327.57205, 327.57202
        report = {"outcome": "idle", "spectrum": spectrum(magnitudes, 213, 213)}
        with tempfile.TemporaryDirectory() as scratch:
            figure = plot_spectrum.draw(report, os.path.join(scratch, "spectrum.png"))
            self.assertTrue(os.path.getsize(os.path.join(scratch, "spectrum.png")) > 0)
        axes = figure.axes[0]
        legend = [text.get_text() for text in axes.get_legend().get_texts()]
        self.assertIn("found bin 213 (50.3 dB)", legend)
        self.assertIn("mirror bin 811 (50.3 dB, not found)", legend)
        notes = " ".join(text.get_text() for text in axes.texts).replace("\n", " ")
        self.assertIn("bin 811 mirrors bin 213, apart by rounding only", notes)
        self.assertIn("in single precision bin 213 comes out ahead", notes)


if __name__ == "__main__":
    unittest.main()
