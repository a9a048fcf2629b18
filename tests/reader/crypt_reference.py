"""Reference encryptions for the decryption tests, made with python3-cryptography.

Writes one case a line to the file named by the first argument:
  cipher <TAB> file key hex <TAB> object number <TAB> generation <TAB> plain hex <TAB> encrypted hex
Object keys follow the PDF standard security handler: MD5 of the file key, three bytes of
the object number and two of the generation, low byte first ("sAlT" appended for AES),
cut to min(key length + 5, 16) bytes. AES data are the IV followed by CBC ciphertext with
PKCS#7 padding."""
import hashlib
import random
import sys

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, modes
from cryptography.hazmat.primitives.ciphers.algorithms import AES

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import ARC4
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import ARC4


def object_key(file_key, num, gen, aes):
    data = file_key + bytes([num & 0xFF, (num >> 8) & 0xFF, (num >> 16) & 0xFF, gen & 0xFF, (gen >> 8) & 0xFF])
    if aes:
        data += b"sAlT"
    return hashlib.md5(data).digest()[: min(len(file_key) + 5, 16)]


def main():
    rng = random.Random(7)
    lines = []
    for i in range(24):
        aes = i % 2 == 1
        key_len = 16 if aes else rng.choice([5, 11, 16])
        file_key = bytes(rng.randrange(256) for _ in range(key_len))
        num, gen = rng.randrange(1, 1 << 24), rng.randrange(0, 1 << 16)
        plain = bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 15, 16, 17, 100, 4000])))
        key = object_key(file_key, num, gen, aes)
        if aes:
            iv = bytes(rng.randrange(256) for _ in range(16))
            padder = padding.PKCS7(128).padder()
            padded = padder.update(plain) + padder.finalize()
            enc = Cipher(AES(key), modes.CBC(iv)).encryptor()
            data = iv + enc.update(padded) + enc.finalize()
        else:
            enc = Cipher(ARC4(key), mode=None).encryptor()
            data = enc.update(plain) + enc.finalize()
        lines.append("\t".join(["aes" if aes else "rc4", file_key.hex(), str(num), str(gen), plain.hex(), data.hex()]))
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
