"""Independent Fernet + Argon2id implementation of the concierge Fernet bundle, for interoperability tests.

open BUNDLE PASSPHRASE OUT_TAR           -> writes the plain tar of a bundle
seal FOLDER ARCNAME PASSPHRASE OUT       -> tars a folder with Python's own tar writer and seals it
"""
import base64
import io
import json
import os
import sys
import tarfile

from argon2.low_level import Type, hash_secret_raw
from cryptography.fernet import Fernet


def fernet_key(passphrase, salt):
    raw = hash_secret_raw(passphrase.encode("utf-8"), salt, time_cost=3, memory_cost=65536, parallelism=4,
                          hash_len=32, type=Type.ID, version=19)
    return base64.urlsafe_b64encode(raw)


def main():
    if sys.argv[1] == "open":
        with open(sys.argv[2], encoding="utf-8") as f:
            env = json.load(f)
        if env["format"] != "vesk-concierge-fernet" or env["kdf"] != "argon2id":
            sys.exit("not a concierge Fernet envelope")
        plain = Fernet(fernet_key(sys.argv[3], base64.b64decode(env["salt"]))).decrypt(env["token"].encode("ascii"))
        with open(sys.argv[4], "wb") as f:
            f.write(plain)
    else:
        folder, arcname, passphrase, out = sys.argv[2:6]
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode="w", format=tarfile.PAX_FORMAT) as tar:
            tar.add(folder, arcname=arcname)
        salt = os.urandom(16)
        token = Fernet(fernet_key(passphrase, salt)).encrypt(buf.getvalue()).decode("ascii")
        # Members in another order than the kit's, on one line: a reader must depend on neither.
        env = {"token": token, "v": 1, "kdf_params": {"m": 65536, "t": 3, "p": 4}, "kdf": "argon2id",
               "format": "vesk-concierge-fernet", "salt": base64.b64encode(salt).decode("ascii")}
        with open(out, "w", encoding="utf-8") as f:
            f.write(json.dumps(env))


main()
