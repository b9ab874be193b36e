#!/usr/bin/python3
"""The figures the spectrum picture prints: the noise floor leaves the tone and its mirror out, the SNR is the
strongest bin over that floor, and a failed check says which bins and by how much."""

import os
import sys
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


if __name__ == "__main__":
    unittest.main()
