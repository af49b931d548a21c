#!/usr/bin/python3
"""Writes the keyring scheme's test data with python3-cryptography and the
openssl command, independently of the program's own code.

Run from this folder: ./make_keyring_vectors.py
Output:
  keystore/rsa_key.seed  Base64 of 64 random bytes, no line feed
  keystore/rsa_key.der   Base64 of the private key's DER (PKCS#1), encrypted
                         with `openssl enc -aes-256-cbc`: key SHA-256(seed
                         text), IV the first 16 bytes of SHA-256(seed text +
                         "_tarnwick_nx_pepr")
  keyring_vectors.txt    one value a line: name plain-hex cipher-text
                         ("-" for an empty plain text); the cipher text is
                         Base64 of: wrapped-key length (2 bytes, big-endian),
                         the AES-256 key wrapped with RSA-OAEP (SHA-256, MGF1
                         SHA-256), the 12-byte GCM IV, the 16-byte tag, the
                         AES-256-GCM cipher text. "foreign" is wrapped under
                         another RSA key.
  uisettings_keyring.txt a settings file {"scheme":2,"value":"keyctl...."}
                         holding {"lastLanguage":"de"}
Check the key file alone: openssl enc -d -aes-256-cbc -K <key> -iv <iv> -a -A
"""
import base64
import hashlib
import os
import subprocess

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

SALT = b"_tarnwick_nx_pepr"


def seed_key_iv(seed_text):
    key = hashlib.sha256(seed_text).digest()
    iv = hashlib.sha256(seed_text + SALT).digest()[:16]
    return key.hex(), iv.hex()


def key_file(private_key, seed_text):
    der = private_key.private_bytes(serialization.Encoding.DER,
                                    serialization.PrivateFormat.TraditionalOpenSSL,
                                    serialization.NoEncryption())
    key_hex, iv_hex = seed_key_iv(seed_text)
    encrypted = subprocess.run(["openssl", "enc", "-aes-256-cbc", "-K", key_hex, "-iv", iv_hex],
                               input=der, stdout=subprocess.PIPE, check=True).stdout
    return base64.b64encode(encrypted)


def keyring_value(public_key, plain):
    aes_key = os.urandom(32)
    wrapped = public_key.encrypt(
        aes_key,
        padding.OAEP(mgf=padding.MGF1(algorithm=hashes.SHA256()), algorithm=hashes.SHA256(),
                     label=None))
    iv = os.urandom(12)
    sealed = AESGCM(aes_key).encrypt(iv, plain, None)
    cipher, tag = sealed[:-16], sealed[-16:]
    blob = len(wrapped).to_bytes(2, "big") + wrapped + iv + tag + cipher
    return base64.b64encode(blob).decode()


def main():
    private_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    other_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    seed_text = base64.b64encode(os.urandom(64))
    os.makedirs("keystore", exist_ok=True)
    with open("keystore/rsa_key.seed", "wb") as f:
        f.write(seed_text)
    with open("keystore/rsa_key.der", "wb") as f:
        f.write(key_file(private_key, seed_text))

    settings = b'{"lastLanguage":"de"}\n'
    plains = [
        ("empty", b""),
        ("one", b"x"),
        ("settings", settings),
        ("utf8", "Grüße – 設定".encode()),
        ("long", bytes(0x21 + (i * 7) % 94 for i in range(5000))),
    ]
    public = private_key.public_key()
    with open("keyring_vectors.txt", "w") as f:
        for name, plain in plains:
            f.write("%s %s %s\n" % (name, plain.hex() or "-", keyring_value(public, plain)))
        f.write("foreign %s %s\n" % (settings.hex(), keyring_value(other_key.public_key(),
                                                                     settings)))
    with open("uisettings_keyring.txt", "w") as f:
        f.write('{"scheme":2,"value":"keyctl.%s"}\n' % keyring_value(public, settings))


if __name__ == "__main__":
    main()
