#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

The seeds are the documented cases of each input path (the example configuration file, the
pcw_cvar command lines, the trimming and clamping cases, the punishment templates, the
name-change scenarios); the fuzzer mutates from there. Run it again after changing a case.
"""
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"


def write(target, name, data):
    folder = ROOT / target
    folder.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    (folder / name).write_bytes(data)


# config_file: the file's bytes as they are.
EXAMPLE = (
    "; plugin settings\n"
    "pcw_warn = 10\n"
    "[general options]\n"
    "debug = 2\n"
    '"pcw_update" = "0.005"\n'
    "pcw_new_value=5000\n"
    "# ns_enable = 0\n"
    "// pcw_enable = 0\n"
    "pcw_speed = 3\n"
    "ns_wait 5\n"
    "[Other]\n"
    "pcw_enable = 0\n"
)
write("config_file", "example", EXAMPLE)
write("config_file", "crlf", EXAMPLE.replace("\n", "\r\n"))
write("config_file", "empty", "")
write("config_file", "no-header", "debug = 2\npcw_warn = 3\n")
write("config_file", "header-cases", "  [GENERAL OPTIONS]  \ndebug=3\n[General Options]\nns_warn=1\n"
      "[General Options] ; main\nns_wait=0.5\n")
write("config_file", "templates", "[General Options]\npcw_ban = banid 0 [userid];\n"
      "pcw_new_ban = \"" + "x" * 70 + "\"\nns_ban=kick [userid]; kick [userid]\n")
write("config_file", "long-line", "[General Options]\npcw_warn = " + "9" * 10000 + "\nns_warn = 7")
write("config_file", "binary", b"[General Options]\ndebug\x00= 2\n\xff\xfe=\x01\npcw_update=1e400\n"
      b"pcw_reset=-1e400\nns_wait=nan\npcw_new_wait=0x10\n")
write("config_file", "comments", "\t; x\n   # y\n  \\\\ z\n[General Options]\n  // pcw_enable = 0\n"
      "DEBUG = 3\n")
write("config_file", "engine", "[Engine]\nengine_rehlds_api3 = 1\n[General Options]\ndebug = 2\n[engine]\n"
      "ENGINE_REHLDS_API3 = 0\n[Clock Check]\nengine_rehlds_api3 = 1\n")

# cvar_command: a mode byte (bit 0: null past the last argument), then one argument per line.
CVAR = {
    "no-arguments": "",
    "one-argument": "debug",
    "set-debug": "debug\n2",
    "upper-case": "DEBUG\n9",
    "unknown": "pcw_speed\n3",
    "empty-value": "pcw_warn\n",
    "extra-argument": "pcw_warn\n7\nextra",
    "equals-in-name": "debug=2\nx",
    "template": "pcw_ban\nkick [userid]",
    "long-template": "pcw_new_ban\n" + "k" * 60,
    "wait-below-minimum": "pcw_new_wait\n0.5",
    "long-arguments": "a" * 1000 + "\n" + "b" * 1000,
    "quotes": '"pcw_warn"\n"5";',
}
for name, text in CVAR.items():
    write("cvar_command", name, b"\x00" + text.encode("latin-1"))
write("cvar_command", "null-past-end", b"\x01debug")

# setting_pair: one text for TrimInPlace and ApplySettingPair; split at its first line feed
# it is also a name and a value for ApplySetting.
PAIRS = {
    "quoted-template": 'pcw_ban = "kick [userid]";',
    "two-commands": "pcw_ban = banid 5 [userid]; kick [userid]",
    "two-equals": "a=b=c",
    "empty-value": "pcw_warn =",
    "empty-name": "= 4",
    "no-equals": "pcw_warn 4",
    "unknown": "pcw_speed = 3",
    "trim": '  "x" ; ',
    "semicolons": ";x;",
    "letters": "pcw_warn\nabc",
    "below-minimum": "ns_warn\n1",
    "above-maximum": "pcw_new_value\n5000",
    "negative": "debug\n-5",
    "fraction": "pcw_warn\n7.9",
    "trailing-text": "pcw_warn\n12abc",
    "saturating": "pcw_warn\n99999999999",
    "negative-saturating": "debug\n-99999999999",
    "small-float": "pcw_update\n0.0005",
    "exponent": "pcw_new_reset\n1e9",
    "huge-exponent": "ns_wait\n1e400",
    "hexadecimal": "pcw_update\n0x10",
    "infinity": "ns_wait\ninf",
    "not-a-number": "ns_wait\nnan",
    "spaces": "ns_wait\n \t\v\f\r 5",
    "signs": "ns_warn\n+-3",
}
for name, text in PAIRS.items():
    write("setting_pair", name, text)

# punish_command: user id (4 bytes, little-endian), bare-substitution buffer size, template.
def punish(user_id, size, text):
    return struct.pack("<iB", user_id, size) + text.encode("latin-1")


write("punish_command", "kick", punish(7, 255, "kick [userid]"))
write("punish_command", "two-placeholders", punish(12, 255, "banid 5 [userid]; kick [userid]"))
write("punish_command", "other-case", punish(12, 255, "kick [USERID] [userid"))
write("punish_command", "no-placeholder", punish(3, 255, "say hello"))
write("punish_command", "empty", punish(3, 255, ""))
write("punish_command", "negative-id", punish(-1, 255, "kick [userid]"))
write("punish_command", "seven-placeholders", punish(-1, 255, "[userid]" * 7 + "1234567"))
write("punish_command", "beyond-template", punish(-1, 255, "[userid]" * 40))
write("punish_command", "small-buffer", punish(123456, 9, "kick [userid] now"))
write("punish_command", "replacement-text", punish(1, 40, "[userid][userid]\nx[userid]y[userid]z"))


# name_change: the byte scenarios of name_change_fuzz.cpp.
CONNECT, ENTER, DISCONNECT, RENAME, ECHO, OTHER_KEY, TIME, LIFE, LINK, SETTING, DROP_NAME, FRAME, MAP = range(13)
SETTING_NAMES = ["ns_enable", "ns_type", "ns_warn", "ns_wait", "ns_debug", "pcw_debug", "debug"]


def op(operation, slot=0, *arguments):
    return bytes([operation, slot]) + b"".join(arguments)


def text(value):
    value = value.encode("latin-1")
    return bytes([len(value)]) + value


def rename(slot, name, echo=True):
    return op(RENAME, slot, text(name)) + (op(ECHO, slot) if echo else b"")


def setting(name, value):
    return op(SETTING, 0, bytes([SETTING_NAMES.index(name)]), text(value))


def scenario(*operations, clients=4, start=0):
    return bytes([start, clients - 1]) + b"".join(operations)


# Slot bytes are 0-based client numbers (slot byte 0 is the first client).
join = op(CONNECT, 0) + op(ENTER, 0)
flood = b"".join(rename(0, name) for name in ["Carol", "Dave", "Erin", "Frank", "Grace", "Heidi"])
write("name_change", "worked-example",
      scenario(setting("debug", "2"), join, op(TIME, 0, bytes([4])), rename(0, "Bravo", echo=False), flood,
               op(TIME, 0, bytes([2])), rename(0, "Ivan")))
write("name_change", "bad-connection",
      scenario(join, op(LINK, 0, bytes([4, 0]), struct.pack("<i", 12)), rename(0, "Bravo"), flood, flood))
write("name_change", "no-punishment",
      scenario(setting("ns_type", "1"), setting("ns_warn", "2"), join, rename(0, "Bravo"), flood))
write("name_change", "dead-player",
      scenario(join, rename(0, "Bravo", echo=False), rename(0, "Carol", echo=False),
               op(LIFE, 0, bytes([2, 1])), op(FRAME, 0), op(LIFE, 0, bytes([0, 3])), rename(0, "Dave")))
write("name_change", "map-change",
      scenario(join, rename(0, "Bravo", echo=False), rename(0, "Carol", echo=False), op(MAP, 0, bytes([7])),
               op(FRAME, 0), join, rename(0, "Dave"), flood))
write("name_change", "missing-name",
      scenario(join, op(DROP_NAME, 0, bytes([1])), op(DROP_NAME, 0, bytes([0])), rename(0, "Alpha")))
write("name_change", "format-names",
      scenario(setting("debug", "3"), join, rename(0, "%s%n%x"), rename(0, "%999999d"), rename(0, "%n%n%n%n"),
               rename(0, "[userid]"), rename(0, "%s"), flood))
write("name_change", "two-players",
      scenario(join, op(CONNECT, 1), op(ENTER, 1), rename(1, "Bravo", echo=False), rename(0, "Bravo", echo=False),
               op(FRAME, 0), op(OTHER_KEY, 0, text("vip")), op(DISCONNECT, 1), rename(1, "Zed")))
write("name_change", "disabled",
      scenario(setting("ns_enable", "0"), join, flood, setting("ns_enable", "1"), flood))
