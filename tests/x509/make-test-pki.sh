#!/bin/sh
# Builds a small test PKI with openssl in the current (empty, temporary)
# folder, for the certificate and CRL tests:
#   root (RSA, self-signed) -> int (RSA CA, pathlen 0) -> leaves issued with
#   `openssl ca`: good, ec256, ec384, ed25519, expired, notyet, revoked,
#   held (certificateHold in the base CRL, removeFromCRL in the delta),
#   delta (revoked in the delta CRL only), sha1 and ecsha1 (SHA-1 signatures
#   on an RSA and an EC P-256 key)
#   int -> sub (CA; breaks int's pathlen 0) -> deep
#   root -> nosign (CA whose key usage lacks keyCertSign) -> badku
#   root -> nobc (no basic constraints) -> nobcleaf
#   int -> critext (an unknown critical extension), x25519 (an X25519 key)
#   ecroot (P-384, self-signed) -> ecleaf (P-256); edroot (Ed25519) -> edleaf
#   dsaroot (DSA 1024, self-signed) -> dsaleaf
#   critroot (self-signed, an unknown critical extension)
#   root -> stale (CA whose CRL expired in 2020) -> staleleaf
#   int -> kucert (keyCertSign without cA); root -> caleaf (cA TRUE, a leaf)
# CRLs: int.crl (base), int-delta.crl (delta of int.crl), root.crl,
# nosign.crl, ecroot.crl, edroot.crl, critroot.crl, stale.crl (out of date). Every leaf names
# http://crl.test/<issuer>.crl as its distribution point, and the leaves of
# int also http://crl.test/int-delta.crl as their freshest CRL.
set -eu
export CANAME=none
days_ok="-startdate 20200101000000Z -enddate 20991231000000Z"

cat > openssl.cnf <<'EOF'
[ ca ]
default_ca = ca_section
[ ca_section ]
dir = .
database = $dir/$ENV::CANAME.index
new_certs_dir = $dir/newcerts
serial = $dir/$ENV::CANAME.serial
crlnumber = $dir/$ENV::CANAME.crlnum
default_md = sha256
policy = policy_any
unique_subject = no
copy_extensions = none
default_crl_days = 30
[ policy_any ]
commonName = supplied
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ v3_root ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ v3_int ]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:http://crl.test/$ENV::CANAME.crl
[ v3_nosign ]
basicConstraints = critical, CA:true
keyUsage = critical, digitalSignature, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:http://crl.test/$ENV::CANAME.crl
[ v3_leaf ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:http://crl.test/$ENV::CANAME.crl
[ v3_leaf_delta ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:http://crl.test/$ENV::CANAME.crl
freshestCRL = URI:http://crl.test/$ENV::CANAME-delta.crl
[ v3_nobc ]
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ v3_critext ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
1.3.6.1.4.1.99999.1 = critical, DER:05:00
[ v3_root_critext ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
1.3.6.1.4.1.99999.1 = critical, DER:05:00
[ v3_kucert ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, keyCertSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:http://crl.test/$ENV::CANAME.crl
[ v3_caleaf ]
basicConstraints = critical, CA:true
keyUsage = critical, digitalSignature, keyCertSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:http://crl.test/$ENV::CANAME.crl
[ crl_base ]
authorityKeyIdentifier = keyid
[ crl_delta ]
authorityKeyIdentifier = keyid
deltaCRL = critical, DER:02:01:01
EOF
mkdir -p newcerts

init_ca() {
  : > "$1.index"
  echo 1000 > "$1.serial"
  echo 01 > "$1.crlnum"
}

# sign <ca> <name> <extension section> [extra ca options...]
sign() {
  ca=$1 name=$2 ext=$3
  shift 3
  CANAME=$ca openssl ca -batch -config openssl.cnf -notext -cert "$ca.pem" -keyfile "$ca.key" \
    -in "$name.csr" -out "$name.pem" -extensions "$ext" "$@" 2>/dev/null
}

# req <name> <key options...>
req() {
  name=$1
  shift
  openssl genpkey "$@" -out "$name.key" 2>/dev/null
  openssl req -new -config openssl.cnf -key "$name.key" -subj "/CN=$name/O=Brelix Test" -out "$name.csr"
}

# selfsigned <name> [-ext <section>] <key options...>
selfsigned() {
  name=$1 ext=v3_root
  shift
  if [ "$1" = -ext ]; then ext=$2; shift 2; fi
  openssl genpkey "$@" -out "$name.key" 2>/dev/null
  openssl req -new -x509 -config openssl.cnf -key "$name.key" -subj "/CN=$name/O=Brelix Test" \
    -days 3650 -extensions $ext -out "$name.pem"
  init_ca "$name"
}

rsa="-algorithm RSA -pkeyopt rsa_keygen_bits:2048"
selfsigned root $rsa
selfsigned ecroot -algorithm EC -pkeyopt ec_paramgen_curve:P-384
selfsigned edroot -algorithm ED25519

req int $rsa;    sign root int v3_int $days_ok;       init_ca int
req nosign $rsa; sign root nosign v3_nosign $days_ok; init_ca nosign

for leaf in good revoked held delta; do
  req $leaf $rsa
  sign int $leaf v3_leaf_delta $days_ok
done
req ec256 -algorithm EC -pkeyopt ec_paramgen_curve:P-256;   sign int ec256 v3_leaf_delta $days_ok
req ec384 -algorithm EC -pkeyopt ec_paramgen_curve:P-384;   sign int ec384 v3_leaf_delta $days_ok
req ed25519 -algorithm ED25519;                             sign int ed25519 v3_leaf_delta $days_ok
req expired $rsa; sign int expired v3_leaf_delta -startdate 20200101000000Z -enddate 20210101000000Z
req notyet $rsa;  sign int notyet v3_leaf_delta -startdate 20990101000000Z -enddate 21000101000000Z
req sha1 $rsa;    sign int sha1 v3_leaf_delta $days_ok -md sha1
req ecsha1 -algorithm EC -pkeyopt ec_paramgen_curve:P-256; sign int ecsha1 v3_leaf_delta $days_ok -md sha1

req sub $rsa;   sign int sub v3_int $days_ok; init_ca sub
req deep $rsa;  sign sub deep v3_leaf $days_ok
req badku $rsa; sign nosign badku v3_leaf $days_ok
req nobc $rsa;    sign root nobc v3_nobc $days_ok; init_ca nobc
req nobcleaf $rsa; sign nobc nobcleaf v3_leaf $days_ok
req critext $rsa; sign int critext v3_critext $days_ok
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out dsa.param 2>/dev/null
selfsigned dsaroot -paramfile dsa.param
req dsaleaf -paramfile dsa.param; sign dsaroot dsaleaf v3_leaf $days_ok
# An X25519 key can sign no request: its certificate carries it by force.
openssl genpkey -algorithm X25519 -out x25519.key 2>/dev/null
openssl pkey -in x25519.key -pubout -out x25519.pub
CANAME=int openssl x509 -req -in good.csr -CA int.pem -CAkey int.key -force_pubkey x25519.pub -subj /CN=x25519 \
  -set_serial 0x2001 -days 30 -extfile openssl.cnf -extensions v3_leaf -out x25519.pem 2>/dev/null
selfsigned critroot -ext v3_root_critext $rsa
req stale $rsa;     sign root stale v3_int $days_ok; init_ca stale
req staleleaf $rsa; sign stale staleleaf v3_leaf $days_ok
req kucert $rsa;    sign int kucert v3_kucert $days_ok
req caleaf $rsa;    sign root caleaf v3_caleaf $days_ok
req ecleaf -algorithm EC -pkeyopt ec_paramgen_curve:P-256; sign ecroot ecleaf v3_leaf $days_ok
req edleaf -algorithm ED25519;                             sign edroot edleaf v3_leaf $days_ok

# Revocations and CRLs: the base CRL lists revoked and (on hold) held.
CANAME=int openssl ca -config openssl.cnf -cert int.pem -keyfile int.key -revoke revoked.pem \
  -crl_reason keyCompromise 2>/dev/null
CANAME=int openssl ca -config openssl.cnf -cert int.pem -keyfile int.key -revoke held.pem \
  -crl_reason certificateHold 2>/dev/null
for ca in int root nosign ecroot edroot sub nobc dsaroot critroot; do
  CANAME=$ca openssl ca -config openssl.cnf -gencrl -cert $ca.pem -keyfile $ca.key -crlexts crl_base \
    -out $ca.crl 2>/dev/null
done
# stale's only CRL went out of date in 2020.
CANAME=stale openssl ca -config openssl.cnf -gencrl -cert stale.pem -keyfile stale.key -crlexts crl_base \
  -crl_lastupdate 20200101000000Z -crl_nextupdate 20200201000000Z -out stale.crl 2>/dev/null
# The delta: delta revoked, held released (removeFromCRL).
CANAME=int openssl ca -config openssl.cnf -cert int.pem -keyfile int.key -revoke delta.pem \
  -crl_reason superseded 2>/dev/null
sed -i 's/,certificateHold/,removeFromCRL/' int.index
CANAME=int openssl ca -config openssl.cnf -gencrl -cert int.pem -keyfile int.key -crlexts crl_delta \
  -out int-delta.crl 2>/dev/null
# DER forms for the round trips.
for crl in *.crl; do openssl crl -in "$crl" -outform DER -out "${crl%.crl}.crl.der"; done
for pem in *.pem; do openssl x509 -in "$pem" -outform DER -out "${pem%.pem}.der"; done
