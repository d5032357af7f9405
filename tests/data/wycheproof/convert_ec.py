#!/usr/bin/python3
# Converts the Project Wycheproof ECDSA and ECDH files into the line format
# the key tests read (fields separated by single spaces, byte strings in hex,
# "-" for an empty one; "#" starts a comment line).
#   ECDSA:  tcId result publicPoint msg sig      (publicPoint uncompressed)
#   ECDH:   tcId result curveOid publicPoint private shared
#   ECDH with the public key DER (ecdh_secp256r1_spki_test.txt):
#           tcId result publicKeyDER private shared
# For ECDH the public key is a SubjectPublicKeyInfo; curveOid and publicPoint
# are taken from it when it is plain DER with the id-ecPublicKey algorithm
# and a named curve, and are "-" otherwise (such keys are never valid for
# the tests, which read only named-curve keys).
# Usage: convert_ec.py <json dir> <output dir>
import json, os, sys

src, dst = sys.argv[1], sys.argv[2]
h = lambda s: s if s else "-"

def tlv(b, i):
    if i + 2 > len(b): raise ValueError
    t, l, j = b[i], b[i + 1], i + 2
    if l & 0x80:
        n = l & 0x7F
        if n == 0 or n > 2 or j + n > len(b): raise ValueError
        l = int.from_bytes(b[j:j + n], "big"); j += n
        if l < 128 or (n == 2 and l < 256): raise ValueError  # not DER
    if j + l > len(b): raise ValueError
    return t, b[j:j + l], j + l

def oid(v):
    a, x = [v[0] // 40, v[0] % 40], 0
    for c in v[1:]:
        x = (x << 7) | (c & 0x7F)
        if not c & 0x80: a.append(x); x = 0
    return ".".join(map(str, a))

def spki(der):
    try:
        b = bytes.fromhex(der)
        t, body, end = tlv(b, 0)
        if t != 0x30 or end != len(b): raise ValueError
        t, alg, i = tlv(body, 0)
        t2, bits, i2 = tlv(body, i)
        if t != 0x30 or t2 != 0x03 or i2 != len(body) or not bits or bits[0] != 0: raise ValueError
        ta, a, j = tlv(alg, 0)
        tc, c, j2 = tlv(alg, j)
        if ta != 6 or oid(a) != "1.2.840.10045.2.1" or tc != 6 or j2 != len(alg): raise ValueError
        return oid(c), bits[1:].hex()
    except (ValueError, IndexError):
        return "-", "-"

d = json.load(open(os.path.join(src, "ecdsa_secp256r1_sha256_test.json")))
with open(os.path.join(dst, "ecdsa_secp256r1_sha256_test.txt"), "w") as out:
    out.write("# ECDSA P-256 SHA-256, converted from ecdsa_secp256r1_sha256_test.json by convert_ec.py\n")
    for g in d["testGroups"]:
        for t in g["tests"]:
            out.write(" ".join([str(t["tcId"]), t["result"], g["publicKey"]["uncompressed"], h(t["msg"]), h(t["sig"])]) + "\n")

d = json.load(open(os.path.join(src, "ecdh_secp256r1_test.json")))
with open(os.path.join(dst, "ecdh_secp256r1_test.txt"), "w") as out:
    out.write("# ECDH P-256, converted from ecdh_secp256r1_test.json by convert_ec.py\n")
    for g in d["testGroups"]:
        for t in g["tests"]:
            c, p = spki(t["public"])
            out.write(" ".join([str(t["tcId"]), t["result"], c, h(p), h(t["private"]), h(t["shared"])]) + "\n")

# The same ECDH cases with the whole public key DER (named and explicit
# parameters, any encoding), for the key import:
#   tcId result publicKeyDER private shared
with open(os.path.join(dst, "ecdh_secp256r1_spki_test.txt"), "w") as out:
    out.write("# ECDH P-256 public keys as DER, converted from ecdh_secp256r1_test.json by convert_ec.py\n")
    for g in d["testGroups"]:
        for t in g["tests"]:
            out.write(" ".join([str(t["tcId"]), t["result"], h(t["public"]), h(t["private"]), h(t["shared"])]) + "\n")
