#!/usr/bin/python3
# Converts Project Wycheproof JSON vector files into the line format the
# crypto tests read: one case per line, fields separated by single spaces,
# byte strings in hex and "-" for an empty one; lines starting with "#" are
# comments.
#   AEAD files:  tcId result key iv aad msg ct tag
#   MAC files:   tcId result tagBytes key msg tag
# Usage: convert.py <json dir> <output dir>
import json, os, sys

src, dst = sys.argv[1], sys.argv[2]
h = lambda s: s if s else "-"
for name, kind in [("aes_gcm_test", "aead"), ("chacha20_poly1305_test", "aead"),
                   ("hmac_sha1_test", "mac"), ("hmac_sha224_test", "mac"), ("hmac_sha256_test", "mac"),
                   ("hmac_sha384_test", "mac"), ("hmac_sha512_test", "mac"), ("hmac_sha512_256_test", "mac")]:
    data = json.load(open(os.path.join(src, name + ".json")))
    with open(os.path.join(dst, name + ".txt"), "w") as out:
        out.write("# %s, converted from %s.json by convert.py\n" % (data.get("algorithm"), name))
        for g in data["testGroups"]:
            for t in g["tests"]:
                if kind == "aead":
                    f = [t["tcId"], t["result"], t["key"], t["iv"], t["aad"], t["msg"], t["ct"], t["tag"]]
                else:
                    f = [t["tcId"], t["result"], g["tagSize"] // 8, t["key"], t["msg"], t["tag"]]
                out.write(" ".join(h(str(x)) if isinstance(x, str) else str(x) for x in f) + "\n")
