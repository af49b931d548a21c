#!/usr/bin/python3
"""Writes the legacy settings cipher's test vectors with the openssl command.

Each vector: the text padded with zero bytes to the buffer size, every
16-byte block encrypted with AES-128 on its own (openssl enc -aes-128-ecb
-nopad), Base64 of the whole buffer, then the cut form: the Base64 text up to
the last 16-character group that differs from the Base64 of an encrypted
zero buffer of the same size.

Run from this folder: ./make_crypto_vectors.py
Output: crypto_vectors.txt, one vector a line:
  name key-hex buffer-size plain-hex padded-base64 cut-base64
("-" stands for an empty field), and two settings files of an existing user:
uisettings_wrapped.txt ({"scheme":1,"value":...}) and uisettings_whole.txt
(the legacy form, one cipher text for the whole file).
"""
import base64
import subprocess

BUILT_IN_KEY = b"7A3E81C04B6D9E2\0".hex()
OTHER_KEY = bytes(range(16)).hex()


def aes_ecb(key_hex, data):
    return subprocess.run(
        ["openssl", "enc", "-aes-128-ecb", "-nopad", "-K", key_hex],
        input=data, stdout=subprocess.PIPE, check=True).stdout


def default_size(n):
    return (n + 1023) // 1024 * 1024 + 16


def padded(key_hex, text, size):
    return base64.b64encode(aes_ecb(key_hex, text + bytes(size - len(text)))).decode()


def cut(key_hex, text, size):
    full = padded(key_hex, text, size)
    zeros = padded(key_hex, b"", size)
    last = 0
    for i in range(len(full), 0, -1):
        if full[i - 1] != zeros[i - 1]:
            last = i
            break
    return full[:min(len(full), (last + 15) // 16 * 16)]


def pattern(n):
    return bytes(0x21 + (i * 7) % 94 for i in range(n))


SETTINGS_DOC = (b'{"lastLanguage":"de","windows":{"http://127.0.0.1:9550/index.html?wsPort=9330":'
                b'{"height":700,"kiosk":false,"maximized":false,"width":1000,"x":4294967286,'
                b'"y":20,"zoom":1.25}}}\n')

VECTORS = [("empty", BUILT_IN_KEY, b"", -1)]
VECTORS += [("len%d" % n, BUILT_IN_KEY, pattern(n), -1)
            for n in (1, 15, 16, 17, 1023, 1024, 1025, 4000)]
VECTORS += [
    ("zero_byte", BUILT_IN_KEY, b"abc\0def", -1),
    ("other_key", OTHER_KEY, b"hello", -1),
    ("buffer_32", BUILT_IN_KEY, b"hello", 32),
    ("buffer_2064", BUILT_IN_KEY, b"hello", 2064),
    ("settings", BUILT_IN_KEY, SETTINGS_DOC, -1),
]


def field(text):
    return text if text else "-"


with open("crypto_vectors.txt", "w") as out:
    for name, key, text, size in VECTORS:
        real_size = default_size(len(text)) if size == -1 else size
        out.write(" ".join([name, key, str(size), field(text.hex()),
                            padded(key, text, real_size), field(cut(key, text, real_size))]) + "\n")

settings_cipher = cut(BUILT_IN_KEY, SETTINGS_DOC, default_size(len(SETTINGS_DOC)))
with open("uisettings_wrapped.txt", "w") as out:
    out.write('{"scheme":1,"value":"%s"}\n' % settings_cipher)
with open("uisettings_whole.txt", "w") as out:
    out.write(settings_cipher)
