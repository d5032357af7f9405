#!/usr/bin/python3
# Writes the big-integer oracle tables the crypto tests read, computed with
# Python integers. Numbers are signed hexadecimal ("-" in front of negative
# values). Fixed seed: re-running gives the same files.
#   arith.txt:  a b a+b a-b a*b trunc(a/b) a mod |b| (least non-negative) gcd(a,b) a>>7 (floor) decimal(a)
#   modpow.txt: base exp mod result
#   modinv.txt: x mod inverse   ("none" when there is none)
import math, random

rnd = random.Random(20240611)

def h(v):
    return ("-" if v < 0 else "") + format(abs(v), "x")

def num(bits, signed=True):
    v = rnd.getrandbits(bits) | (1 << (bits - 1))
    if rnd.random() < 0.3:   # runs of all-ones and zero words stress carries
        v |= ((1 << (bits // 2)) - 1)
    if rnd.random() < 0.2:
        v &= ~((1 << (bits // 3)) - 1) | 1
    return -v if signed and rnd.random() < 0.5 else v

sizes = [1, 2, 31, 32, 33, 63, 64, 65, 96, 127, 128, 129, 255, 256, 521, 1024, 1031, 2048, 4096, 8192]
with open("arith.txt", "w") as f:
    f.write("# a b a+b a-b a*b a/b amodb gcd a>>7 dec(a)\n")
    for sa in sizes:
        for sb in rnd.sample(sizes, 6):
            a, b = num(sa), num(sb)
            q = abs(a) // abs(b)
            if (a < 0) != (b < 0):
                q = -q
            f.write(" ".join([h(a), h(b), h(a + b), h(a - b), h(a * b), h(q), h(a % abs(b)), h(math.gcd(a, b)),
                              h(a >> 7), str(a)]) + "\n")
    # equal magnitudes, opposite signs, powers of two and their neighbours
    for a, b in [(1 << 64, -(1 << 64)), ((1 << 96) - 1, 1), (-(1 << 32), 1), (-(1 << 32), -1), (-1, 1 << 32),
                 ((1 << 128) + 1, (1 << 64) + 1), (-(2**63), 2**63), (2**256 - 1, 2**128 - 1)]:
        q = abs(a) // abs(b)
        if (a < 0) != (b < 0):
            q = -q
        f.write(" ".join([h(a), h(b), h(a + b), h(a - b), h(a * b), h(q), h(a % abs(b)), h(math.gcd(a, b)),
                          h(a >> 7), str(a)]) + "\n")

with open("modpow.txt", "w") as f:
    for mbits, ebits in [(2, 5), (17, 17), (64, 64), (65, 30), (127, 127), (256, 256), (521, 521), (1024, 1024),
                         (2048, 2048), (2048, 17), (3072, 300), (4096, 256), (8192, 64)]:
        for odd in (True, False):
            m = rnd.getrandbits(mbits) | (1 << (mbits - 1))
            m = m | 1 if odd else m & ~1
            if m < 2:
                m = 2
            base = rnd.getrandbits(mbits + 40)
            e = rnd.getrandbits(ebits) | (1 << (ebits - 1))
            f.write("%s %s %s %s\n" % (h(base), h(e), h(m), h(pow(base, e, m))))

with open("modinv.txt", "w") as f:
    for bits in [8, 32, 64, 100, 256, 1024, 2048]:
        for _ in range(3):
            m = rnd.getrandbits(bits) | (1 << (bits - 1)) | 1
            x = rnd.getrandbits(bits + 8)
            if rnd.random() < 0.3:
                x = -x
            try:
                inv = h(pow(x, -1, m))
            except ValueError:
                inv = "none"
            f.write("%s %s %s\n" % (h(x), h(m), inv))
        m = rnd.getrandbits(bits) | (1 << (bits - 1))
        f.write("%s %s none\n" % (h(6), h(m * 6)))  # a common factor
