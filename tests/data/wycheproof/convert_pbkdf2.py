#!/usr/bin/python3
# Converts the Project Wycheproof PBKDF2 vector files into the line format
# the crypto tests read (same conventions as convert.py: one case per line,
# fields separated by single spaces, byte strings in hex, "-" for empty):
#   tcId result iterationCount dkLen password salt dk
# Usage: convert_pbkdf2.py <json dir> <output dir>
import json, os, sys

src, dst = sys.argv[1], sys.argv[2]
h = lambda s: s if s else "-"
for name in ["pbkdf2_hmacsha1_test", "pbkdf2_hmacsha256_test"]:
    data = json.load(open(os.path.join(src, name + ".json")))
    with open(os.path.join(dst, name + ".txt"), "w") as out:
        out.write("# %s, converted from %s.json by convert_pbkdf2.py\n" % (data.get("algorithm"), name))
        for g in data["testGroups"]:
            for t in g["tests"]:
                out.write(" ".join([str(t["tcId"]), t["result"], str(t["iterationCount"]), str(t["dkLen"]),
                                    h(t["password"]), h(t["salt"]), h(t["dk"])]) + "\n")
