#!/bin/sh
# Makes the PKCS#12 files of tests/x509/PKCS12Test.cpp's
# WrongPasswordWithValidPaddingIsAnError, and finds for each the wrong
# password the test uses: one under which the decrypted content still ends
# in valid PKCS#7 padding (about 1 password in 256), so that only a parse of
# what was decrypted can tell the password is wrong.
#
# The files are written by `openssl pkcs12 -export` without MAC (-nomac
# after -iter: a later -iter would bring the MAC back) for an Ed25519 pair:
# - keybag-aes256.p12: certificate safe not encrypted, key in a shrouded bag
#   under PBES2 (PBKDF2-HMAC-SHA-256, AES-256-CBC);
# - keybag-3des.p12: the same with pbeWithSHAAnd3-KeyTripleDES-CBC (the
#   PKCS#12 key derivation, 8-octet blocks);
# - certsafe-aes256.p12: certificate safe encrypted under PBES2 AES-256-CBC,
#   key in a plain key bag.
# The right password of all three is "right". The search tries "wrong-0",
# "wrong-1", ... and prints the first that gives valid padding for the
# file's encrypted content (python3 with the cryptography package, Debian's
# python3-cryptography). Run in this folder; it overwrites the files.
set -eu
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey ed25519 -nodes -keyout "$work/ed.key" -out "$work/ed.pem" -subj /CN=ed -days 36500 2>/dev/null
export_p12() {
  openssl pkcs12 -export -iter 2048 -nomac "$@" -in "$work/ed.pem" -inkey "$work/ed.key" -name ed \
    -passout pass:right
}
export_p12 -certpbe NONE -keypbe AES-256-CBC -out keybag-aes256.p12
export_p12 -certpbe NONE -keypbe PBE-SHA1-3DES -out keybag-3des.p12
export_p12 -certpbe AES-256-CBC -keypbe NONE -out certsafe-aes256.p12
python3 - keybag-aes256.p12 keybag-3des.p12 certsafe-aes256.p12 <<'PY'
import hashlib, sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:  # cryptography before 43
    TripleDES = algorithms.TripleDES

def tlv(b, i):
    tag, n = b[i], b[i + 1]
    i += 2
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(b[i:i + k], 'big')
        i += k
    return tag, b[i:i + n], i + n

def items(b):
    i, out = 0, []
    while i < len(b):
        tag, v, i = tlv(b, i)
        out.append((tag, v))
    return out

def oid(v):
    first = v[0]
    parts, n = [first // 40, first % 40], 0
    for c in v[1:]:
        n = n << 7 | c & 0x7F
        if not c & 0x80:
            parts.append(n)
            n = 0
    return '.'.join(map(str, parts))

def pkcs12_kdf(password, salt, iterations, purpose, size):
    # RFC 7292 B.2 with SHA-1 (v = 64, u = 20).
    bmp = (password + '\0').encode('utf-16-be')
    d = bytes([purpose]) * 64
    s = (salt * 64)[:64 * ((len(salt) + 63) // 64)]
    p = (bmp * 64)[:64 * ((len(bmp) + 63) // 64)]
    block = bytearray(s + p)
    out = b''
    while len(out) < size:
        a = d + bytes(block)
        for _ in range(iterations):
            a = hashlib.sha1(a).digest()
        out += a
        b = int.from_bytes((a * 4)[:64], 'big')
        for j in range(0, len(block), 64):
            x = (int.from_bytes(block[j:j + 64], 'big') + b + 1) % (1 << 512)
            block[j:j + 64] = x.to_bytes(64, 'big')
    return out[:size]

def decryptor(alg, password):
    # alg: the AlgorithmIdentifier's content.
    (_, o), (_, params) = items(alg)[:2]
    o = oid(o)
    if o == '1.2.840.113549.1.5.13':  # PBES2: PBKDF2 (SHA-256) and AES-256-CBC
        kdf, enc = items(params)
        kdfp = items(items(kdf[1])[1][1])
        salt, it = kdfp[0][1], int.from_bytes(kdfp[1][1], 'big')
        iv = items(enc[1])[1][1]
        key = hashlib.pbkdf2_hmac('sha256', password.encode(), salt, it, 32)
        return Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor(), 16
    if o == '1.2.840.113549.1.12.1.3':  # pbeWithSHAAnd3-KeyTripleDES-CBC
        p = items(params)
        salt, it = p[0][1], int.from_bytes(p[1][1], 'big')
        key = pkcs12_kdf(password, salt, it, 1, 24)
        iv = pkcs12_kdf(password, salt, it, 2, 8)
        return Cipher(TripleDES(key), modes.CBC(iv)).decryptor(), 8
    raise SystemExit('unexpected scheme ' + o)

def encrypted_parts(pfx):
    # (AlgorithmIdentifier content, ciphertext) of the file's one encrypted
    # content: an encryptedData safe or a shrouded key bag.
    top = items(items(pfx)[0][1])
    safe = items(items(items(top[1][1])[1][1])[0][1])[0][1]
    for _, info in items(safe):
        kind, content = items(info)
        if oid(kind[1]) == '1.2.840.113549.1.7.6':
            eci = items(items(items(content[1])[0][1])[1][1])
            return eci[1][1], eci[2][1]
        for _, bag in items(items(items(content[1])[0][1])[0][1]):
            fields = items(bag)
            if oid(fields[0][1]) == '1.2.840.113549.1.12.10.1.2':
                epki = items(items(fields[1][1])[0][1])
                return epki[0][1], epki[1][1]
    raise SystemExit('no encrypted content')

for name in sys.argv[1:]:
    alg, data = encrypted_parts(open(name, 'rb').read())
    for n in range(100000):
        password = 'wrong-%d' % n
        d, size = decryptor(alg, password)
        plain = d.update(data) + d.finalize()
        pad = plain[-1]
        if 1 <= pad <= size and plain[-pad:] == bytes([pad]) * pad:
            print('%s: %s (padding %d)' % (name, password, pad))
            break
PY
