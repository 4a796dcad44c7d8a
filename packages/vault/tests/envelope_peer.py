"""Independent Argon2id + AES-256-GCM implementation of the vault envelope, for interoperability tests.

decrypt ENVELOPE_FILE PASSPHRASE  -> prints the plaintext bytes
encrypt PASSPHRASE PROJECT M T P  -> reads the plaintext from stdin, prints an envelope
"""
import base64
import json
import os
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def derive(passphrase, salt, m, t, p):
    return hash_secret_raw(passphrase.encode("utf-8"), salt, time_cost=t, memory_cost=m, parallelism=p,
                           hash_len=32, type=Type.ID, version=19)


def main():
    if sys.argv[1] == "decrypt":
        env = json.load(open(sys.argv[2], encoding="utf-8"))
        params = env["kdf_params"]
        key = derive(sys.argv[3], base64.b64decode(env["salt"]), params["m"], params["t"], params["p"])
        plain = AESGCM(key).decrypt(base64.b64decode(env["nonce"]), base64.b64decode(env["ct"]),
                                    env["aad"].encode("utf-8"))
        sys.stdout.buffer.write(plain)
    else:
        passphrase, project, m, t, p = sys.argv[2], sys.argv[3], *map(int, sys.argv[4:7])
        salt, nonce = os.urandom(16), os.urandom(12)
        ct = AESGCM(derive(passphrase, salt, m, t, p)).encrypt(nonce, sys.stdin.buffer.read(), project.encode())
        b64 = lambda b: base64.b64encode(b).decode()
        print(json.dumps({"v": 1, "kdf": "argon2id", "kdf_params": {"m": m, "t": t, "p": p}, "salt": b64(salt),
                          "alg": "AES-256-GCM", "nonce": b64(nonce), "aad": project, "ct": b64(ct),
                          "created": "2026-01-01T00:00:00+00:00"}))


main()
