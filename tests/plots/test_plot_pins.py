#!/usr/bin/python3
"""What the pin picture shows, from hand-made pin maps: each instance its own colour and legend entry (two
instances of one MSP call-back apart), each pin labelled with its signal, a pin an additional function takes
hatched and named so, and port K drawn with PK0-PK7 only."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

import plot_pins  # noqa: E402


def pin(name, signal, instance, owner, mode="alternate", alternate=7, additional=""):
    return {"pin": name, "mode": mode, "alternate": alternate, "signal": signal, "instance": instance,
            "owner": owner, "additional": additional, "level": 0, "exti": "", "guest_errors": [], "warnings": []}


REPORT = {"outcome": "idle", "pins": [
    pin("PA9", "USART1_TX", "USART1", "HAL_UART_MspInit"),
    pin("PC6", "USART6_TX", "USART6", "HAL_UART_MspInit", alternate=8),
    pin("PA11", "OTG_FS_DM", "OTG_FS", "HAL_HCD_MspInit", alternate=10),
    pin("PB0", "OTG_HS_ULPI_D1", "OTG_HS", "HAL_HCD_MspInit", alternate=10),
    pin("PA8", "TIM1_CH1", "TIM1", "HAL_TIM_MspPostInit", alternate=1),
    pin("PA15", "TIM2_CH1_ETR", "TIM2", "HAL_TIM_MspPostInit", alternate=1),
    pin("PD5", "GPIO_OUT", "GPIO", "MX_GPIO_Init", mode="output", alternate=0),
    pin("PI8", "RTC_TS", "RTC", "(reset)", mode="input", alternate=0, additional="RTC_TS"),
    pin("PK7", "LTDC_DE", "LTDC", "HAL_LTDC_MspInit", alternate=14),
    # Not a pin of this chip: a report that lists it anyway must not widen port K.
    pin("PK8", "AF14", "", "HAL_LTDC_MspInit", alternate=14),
]}


class Layout(unittest.TestCase):
    def setUp(self):
        self.cells, self.legend = plot_pins.layout(REPORT)
        self.by_pin = {cell["pin"]: cell for cell in self.cells}
        self.labels = {entry["group"]: entry["label"] for entry in self.legend}

    def test_instances_of_one_call_back_are_apart(self):
        colours = plot_pins.colours_for(self.legend)
        for first, second in (("USART1", "USART6"), ("OTG_FS", "OTG_HS"), ("TIM1", "TIM2")):
            with self.subTest(first=first, second=second):
                self.assertEqual(self.by_pin[{"USART1": "PA9", "OTG_FS": "PA11", "TIM1": "PA8"}[first]]["group"],
                                 first)
                self.assertNotEqual(colours[first], colours[second])
                self.assertIn(first, self.labels)
                self.assertIn(second, self.labels)
        self.assertEqual(self.labels["USART6"], "USART6: HAL_UART_MspInit")

    def test_pins_are_labelled_with_their_signal(self):
        for name, label, detail in (("PA9", "USART1_TX", "AF7"), ("PB0", "OTG_HS_ULPI_D1", "AF10"),
                                    ("PD5", "GPIO_OUT", "out, level 0")):
            with self.subTest(pin=name):
                self.assertEqual(self.by_pin[name]["label"], label)
                self.assertEqual(self.by_pin[name]["detail"], detail)
        self.assertEqual(plot_pins.wrapped("OTG_HS_ULPI_STP"), "OTG_HS_\nULPI_STP")
        self.assertEqual(plot_pins.wrapped("USART1_TX"), "USART1_TX")

    def test_a_pin_the_rtc_takes_is_shown_as_the_rtcs(self):
        cell = self.by_pin["PI8"]
        self.assertTrue(cell["hatched"])
        self.assertEqual((cell["group"], cell["label"], cell["detail"]), ("RTC", "RTC_TS", "RTC pin"))
        self.assertIn("whatever their GPIO configuration", self.labels["RTC"])
        self.assertFalse(self.by_pin["PA9"]["hatched"])

    def test_port_k_has_pk0_to_pk7(self):
        drawn = [cell["pin"] for cell in self.cells if cell["pin"].startswith("PK")]
        self.assertEqual(drawn, ["PK%d" % n for n in range(8)])
        self.assertEqual(len(self.cells), 10 * 16 + 8)
        self.assertIsNone(self.by_pin["PA0"]["group"], "a pin the report does not list is unused")


if __name__ == "__main__":
    unittest.main()
