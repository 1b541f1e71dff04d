#!/usr/bin/env python3
"""Writes the seed corpora: the splitting cases, the decoding examples and the
command lines that the unit tests use, in each target's input format."""
import pathlib

here = pathlib.Path(__file__).parent / "corpus"

def utf16(text):
    return text.encode("utf-16-le", "surrogatepass")

command_lines = ['p "a b"', 'p a\\\\\\"b', 'p "a""b"', 'p a\\\\b', 'p ""', 'p "" x', 'p "C:\\dir\\\\"',
                 'p a \t ', '"C:\\Program Files\\q.exe" a', 'p "unterminated', 'p a\\\\"b c"',
                 '\ud800 x', 'say "hi"\uffffdir\\ x\\\uffff\uffffline\nbreak']
decode_inputs = ["41 E2 82 AC 42", "EF BB BF 41", "41 00 42", "EF BF BD", "E2 82", "E2 82 41", "E0 A0 41",
                 "F0 9F 98", "F0 9F 98 41", "C2 41", "80", "FF", "80 80", "C0 80", "F5 80", "E0 80 80",
                 "ED A0 80", "F4 90 80 80", "61 F1 80 80 E1 80 C2 62 80 63 80 BF 64", "0D 0A", "C2 A0",
                 "E3 80 80", "E2 80 8B", "20 68 69 0D 0A"]
ID, SESSION, PROMPT, EMPTY = b"\xf8", b"\xf9", b"\xfa", b"\xfb"
parse_inputs = [b"", ID + b"\x00" + b"1", ID + b"\x00" + b"1\x00" + SESSION + b"\x00s\x00" + PROMPT + b"\x00hi",
                PROMPT + b"\x00w\x00" + ID + b"\x001\x00" + SESSION + b"\x00s", ID + b"\x00" + PROMPT + b"\x00word",
                SESSION + b"\x00s\x00" + ID, b"\xfc\x00" + ID, EMPTY, b"--id=1", ID + b"\x00\x00" + SESSION + b"\x00\x00" + PROMPT]

for name, items in (("command_line", [utf16(t) for t in command_lines]),
                    ("text_rules", [bytes.fromhex(h) for h in decode_inputs]),
                    ("parse", parse_inputs)):
    folder = here / name
    folder.mkdir(parents=True, exist_ok=True)
    for index, data in enumerate(items):
        (folder / f"seed-{index:02d}").write_bytes(data)
