#!/usr/bin/env python3
"""scripts/check-docs.py against this tree and against copies of its files with one fault put in:
a default or a range that a page, the shipped config.ini or the code changes alone, a section the
code gains, a row too many or too few, a release README.txt that points outside the archive.
Run by scripts/lint.sh docs; `python3 tests/docs/check_docs_test.py -v` shows each case."""
import importlib.util
import os
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
LOADED = importlib.util.spec_from_file_location("check_docs", os.path.join(ROOT, "scripts", "check-docs.py"))
check_docs = importlib.util.module_from_spec(LOADED)
LOADED.loader.exec_module(check_docs)

README = "README.md"
GUIDE = os.path.join("docs", "operator.md")
DETECTION = os.path.join("docs", "detection.md")
CONFIG = os.path.join("package", "config.ini")
SETTINGS_CPP = os.path.join("src", "config", "settings.cpp")
SETTINGS_H = os.path.join("src", "config", "settings.h")
CONFIG_FILE_CPP = os.path.join("src", "config", "config_file.cpp")


def read(relative):
    with open(os.path.join(ROOT, relative), encoding="utf-8") as file:
        return file.read()


def new_section(stem, header, name, default, high):
    """A section as the code adds one: its record, table and header (the code as written)."""
    record = stem.lower() + "Settings"
    return {
        SETTINGS_H: ("extern GateSettings gateSettings;",
                     f"extern GateSettings gateSettings;\nstruct {stem}Settings {{\n    int32_t {name};\n}};"),
        SETTINGS_CPP: ("GateSettings gateSettings = kDefaultGateSettings;",
                       f"GateSettings gateSettings = kDefaultGateSettings;\n{stem}Settings {record} = {{{default}}};\n"
                       f"const SettingEntry k{stem}SettingTable[] = {{\n"
                       f"    IntegerSetting(\"{name}\", &{record}.{name}, 0, {high}),\n}};"),
        CONFIG_FILE_CPP: ('constexpr const char *kGateSectionHeader = "[Connection Gate]";',
                          'constexpr const char *kGateSectionHeader = "[Connection Gate]";\n'
                          f'constexpr const char *k{stem}SectionHeader = "{header}";'),
    }


NEW_SECTION = new_section("Spare", "[Spare]", "spare_switch", 0, 1)
# The [Engine] section the pages already describe, as the code is to read it.
ENGINE_SECTION = new_section("Engine", "[Engine]", "engine_rehlds_api3", 0, 1)

# file -> (text as it is, text with the fault), and what the findings must name. Every case
# changes one place only, so that a page that disagrees with the code is what is found.
CASES = {
    "a README default": ({README: ("| `pcw_warn` | 4 |", "| `pcw_warn` | 5 |")}, [f"{README}:", "`pcw_warn` default 5"]),
    "a guide default": ({GUIDE: ("| `ns_wait` | 10.0 |", "| `ns_wait` | 10.5 |")}, [f"{GUIDE}:", "`ns_wait` default 10.5"]),
    "a guide template default": ({GUIDE: ("| `clock_ban` | `kick [userid]` |", "| `clock_ban` | `kick` |")},
                                 [f"{GUIDE}:", "`clock_ban` default `kick`"]),
    "a guide range": ({GUIDE: ("| `clock_budget` | 250 | 50 – 5000 |", "| `clock_budget` | 250 | 50 – 4000 |")},
                      [f"{GUIDE}:", "`clock_budget` range '50 – 4000'"]),
    "a guide template length": ({GUIDE: ("| `pcw_ban` | `kick [userid]` | up to 63 characters |",
                                         "| `pcw_ban` | `kick [userid]` | up to 64 characters |")},
                                [f"{GUIDE}:", "`pcw_ban` range 'up to 64 characters'"]),
    "a default in prose": ({DETECTION: ("passes `pcw_warn` (4)", "passes `pcw_warn` (5)")},
                           [f"{DETECTION}:", "`pcw_warn` (5)"]),
    "a row fewer": ({README: ("| `ns_ban` | `kick [userid]` | command run for a name-change flood |\n", "")},
                    [f"{README}: no table row for `ns_ban`"]),
    "a row under another section": ({GUIDE: ("| `gate_max_loss` | 0 | 0 – 127 |", "| `clock_warn` | 4 | 1 – 100 |")},
                                    ["`clock_warn` listed under [Connection Gate]"]),
    "a row the section does not have": (
        {README: ("| `clock_ban` | `kick [userid]` | command run for a fast clock |\n",
                  "| `clock_ban` | `kick [userid]` | command run for a fast clock |\n| `clock_speed` | 1 | x |\n")},
        [f"{README}:", "`clock_speed`, which [Clock Check] does not have"]),
    "a shipped value": ({CONFIG: ("gate_min_ping = 1", "gate_min_ping = 2")}, [f"{CONFIG}:", "`gate_min_ping = 2`"]),
    "a shipped range": ({CONFIG: ("never counts (0 to 499)", "never counts (0 to 500)")},
                        [f"{CONFIG}:", "`gate_min_ping` range '0 to 500'"]),
    "a shipped built-in value": ({CONFIG: ("(0 to 3; built-in value 0)", "(0 to 3; built-in value 1)")},
                                 [f"{CONFIG}:", "`debug` built-in value 1"]),
    "a shipped line in another section": ({CONFIG: ("\n[Connection Gate]\n", "\n")},
                                          ["`gate_min_ping` in [Clock Check]; the plugin reads it in [Connection Gate]"]),
    "a code default": ({SETTINGS_CPP: ("    4,      // pcw_warn", "    5,      // pcw_warn")},
                       [f"{README}:", f"{GUIDE}:", f"{CONFIG}:", f"{DETECTION}:", "the code's: 5", "default: 5"]),
    "a code range": ({SETTINGS_CPP: ("&gateSettings.gate_max_loss, 0, kGateHighestLoss)",
                                     "&gateSettings.gate_max_loss, 0, 100)")},
                     [f"{GUIDE}:", f"{CONFIG}:", "the code's: 0 – 100"]),
    "a code constant": ({SETTINGS_H: ("kGateHighestPing = 499;", "kGateHighestPing = 500;")},
                        [f"{GUIDE}:", f"{CONFIG}:", "the code's: 0 – 500"]),
    "a section the code gains": (NEW_SECTION, [f"{README}: no table row for `spare_switch` under [Spare]",
                                               f"{GUIDE}: no table row for `spare_switch` under [Spare]",
                                               f"{CONFIG}: no line for `spare_switch` in [Spare]"]),
    "the [Engine] section read with another default": (new_section("Engine", "[Engine]", "engine_rehlds_api3", 1, 1), [
        f"{README}:", f"{GUIDE}:", f"{CONFIG}:", "`engine_rehlds_api3` default 0, the code's: 1"]),
    "the release README points outside": ({GUIDE: ("see\n[LAN servers](#lan-servers))", "see\n[LAN servers](detection.md))")},
                                          ["README.txt:", "points outside the release: detection.md"]),
    "the release README names the source tree": ({GUIDE: ("`pcw_cvar` alone prints", "`scripts/demo.sh` prints")},
                                                  ["README.txt:", "names 'scripts/'"]),
    "a part not in the release left open": ({GUIDE: ("\n<!-- end: not in the release -->\n", "\n", )},
                                            [f"{GUIDE}:", "not in the release"]),
}


class CheckDocs(unittest.TestCase):
    def test_the_tree_as_it_is(self):
        self.assertEqual(check_docs.check(ROOT), [])

    def test_each_fault_is_found(self):
        for name, (changes, expected) in CASES.items():
            with self.subTest(name):
                replaced = {}
                for path, (old, new) in changes.items():
                    text = read(path)
                    self.assertIn(old, text, f"{name}: {path} no longer holds the text the case changes")
                    replaced[path] = text.replace(old, new, 1)
                findings = check_docs.check(ROOT, replaced)
                joined = "\n".join(findings)
                for piece in expected:
                    self.assertIn(piece, joined, f"{name}: no finding with '{piece}' in:\n{joined}")

    def test_the_engine_section_holds_once_the_code_reads_it(self):
        replaced = {path: read(path).replace(old, new, 1) for path, (old, new) in ENGINE_SECTION.items()}
        self.assertEqual(check_docs.check(ROOT, replaced), [])

    def test_a_section_the_code_does_not_read_is_not_checked(self):
        # Rows written ahead of the code that reads them: nothing to hold them against yet.
        text = read(README)
        row = "| `[Later Check]` | Default | What it does |\n|---|---|---|\n| `later_enable` | 0 | not read yet |\n\n"
        replaced = {README: text.replace("| Console command |", row + "| Console command |", 1)}
        self.assertEqual(check_docs.check(ROOT, replaced), [])

    def test_reading_time_counts_the_essentials_only(self):
        words, minutes = check_docs.reading_time(check_docs.Tree(ROOT))
        guide = read(GUIDE)
        essentials, reference = guide.split(check_docs.END_OF_ESSENTIALS)
        self.assertGreater(words, 1000)
        self.assertLess(words, len(guide.split()))
        longer, _ = check_docs.reading_time(check_docs.Tree(ROOT, {GUIDE: essentials + " one two three\n" +
                                                                    check_docs.END_OF_ESSENTIALS + reference}))
        self.assertEqual(longer, words + 3)
        later, _ = check_docs.reading_time(check_docs.Tree(ROOT, {GUIDE: guide + "\nfour five\n"}))
        self.assertEqual(later, words)
        self.assertAlmostEqual(minutes, words / check_docs.WORDS_A_MINUTE)


if __name__ == "__main__":
    unittest.main()
