#!/usr/bin/python3
# Converts the Project Wycheproof RSA PKCS#1 v1.5 and DSA signature files
# and the RSA-OAEP decryption file into the line format the key tests read:
# fields separated by single spaces, byte strings in hex and "-" for an
# empty one; lines starting with "#" are comments. A "key" line starts each
# test group:
#   RSA:  key <n> <e>        DSA:  key <p> <q> <g> <y>
#   OAEP: key <n> <e> <d> <p> <q> <dp> <dq> <qinv>
#   PSS:  key <n> <e> <hash> <mgf1 hash> <salt length>   (hashes as "SHA-1")
# and every case of the group follows as
#   case <tcId> <result> <msg> <sig>     (OAEP: <msg> <ct> <label>)
# Usage: convert_sig.py <json dir> <output dir>
import json, os, sys

src, dst = sys.argv[1], sys.argv[2]
h = lambda s: s if s else "-"
for name, kind in [("rsa_signature_2048_sha256_test", "rsa"), ("dsa_2048_224_sha256_test", "dsa"),
                   ("dsa_2048_224_sha224_test", "dsa"), ("rsa_oaep_2048_sha1_mgf1sha1_test", "oaep"),
                   ("rsa_pss_2048_sha1_mgf1_20_test", "pss")]:
    data = json.load(open(os.path.join(src, name + ".json")))
    with open(os.path.join(dst, name + ".txt"), "w") as out:
        out.write("# %s, converted from %s.json by convert_sig.py\n" % (data.get("algorithm"), name))
        for g in data["testGroups"]:
            if kind == "oaep":
                k = g["privateKey"]
                out.write("key %s\n" % " ".join(k[f] for f in ["modulus", "publicExponent", "privateExponent", "prime1",
                                                               "prime2", "exponent1", "exponent2", "coefficient"]))
                for t in g["tests"]:
                    out.write("case %d %s %s %s %s\n" % (t["tcId"], t["result"], h(t["msg"]), h(t["ct"]), h(t["label"])))
                continue
            k = g["publicKey"]
            if kind == "rsa":
                out.write("key %s %s\n" % (k["modulus"], k["publicExponent"]))
            elif kind == "pss":
                assert g["mgf"] == "MGF1"
                out.write("key %s %s %s %s %d\n" % (k["modulus"], k["publicExponent"], g["sha"], g["mgfSha"], g["sLen"]))
            else:
                out.write("key %s %s %s %s\n" % (k["p"], k["q"], k["g"], k["y"]))
            for t in g["tests"]:
                out.write("case %d %s %s %s\n" % (t["tcId"], t["result"], h(t["msg"]), h(t["sig"])))
