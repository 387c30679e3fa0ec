#!/usr/bin/env bash
# Makes the certificates the HTTP tests and the stand-in service use, in FOLDER
# (made fresh each test run, never committed):
#   ca.pem / ca.key            test root CA: the only root the tests trust
#   api.pem, download.pem, other.pem (+ .key)
#                              leaves for api.zorvelin.com, download.zorvelin.com and
#                              other.zorvelin.com under the test root
#   wrong-name.pem             a leaf under the test root that names another host
#   self-signed.pem            a leaf that signs itself (selfsigned.zorvelin.com)
#   expired.pem                a leaf under the test root whose time ran out (expired.zorvelin.com)
#   code-ca.pem                a second test CA, for code signing
#   code-signing.pem/.key/.p12 a code-signing certificate under code-ca
#   untrusted-ca.pem           a CA that nothing trusts
#   untrusted-signing.pem/.key/.p12 a code-signing certificate under it
# The .p12 files have the empty password.
# With --service only what the service itself needs is made: ca, api and download.
set -euo pipefail
service_only=0
if [[ ${1:-} == --service ]]; then
  service_only=1
  shift
fi
out=${1:?usage: make-test-certs.sh [--service] FOLDER}
mkdir -p "$out"
cd "$out"
export OPENSSL_CONF=/dev/null

make_ca() {  # name subject
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=$2" \
    -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$1.key" -out "$1.pem" 2>/dev/null
}

# leaf name ca dns-names extended-usage [days]
make_leaf() {
  local name=$1 ca=$2 dns=$3 eku=$4
  local san="" d
  for d in $dns; do san+="${san:+,}DNS:$d"; done
  cat >"$name.ext" <<EXT
basicConstraints=CA:false
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=$eku
${san:+subjectAltName=$san}
EXT
  openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=${dns%% *}" -keyout "$name.key" -out "$name.csr" 2>/dev/null
  openssl x509 -req -in "$name.csr" -CA "$ca.pem" -CAkey "$ca.key" -CAcreateserial -sha256 -days 30 \
    -extfile "$name.ext" -out "$name.pem" 2>/dev/null
  rm -f "$name.csr" "$name.ext"
}

make_ca ca "Zorvelin Test Root CA"
make_leaf api ca "api.zorvelin.com" serverAuth
make_leaf download ca "download.zorvelin.com" serverAuth
if ((service_only)); then
  rm -f ./*.srl
  exit 0
fi
make_leaf other ca "other.zorvelin.com" serverAuth
make_leaf wrong-name ca "not-this-host.zorvelin.com" serverAuth

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=selfsigned.zorvelin.com" \
  -addext subjectAltName=DNS:selfsigned.zorvelin.com -keyout self-signed.key -out self-signed.pem 2>/dev/null

# An expired leaf: openssl ca takes explicit start and end dates.
mkdir -p expired-ca/new
: >expired-ca/index.txt
cat >expired-ca/ca.cnf <<CNF
[ca]
default_ca = test
[test]
dir = $PWD/expired-ca
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
certificate = $PWD/ca.pem
private_key = $PWD/ca.key
default_md = sha256
policy = any
unique_subject = no
copy_extensions = copy
[any]
commonName = supplied
CNF
echo 01 >expired-ca/serial
openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=expired.zorvelin.com" \
  -addext subjectAltName=DNS:expired.zorvelin.com -keyout expired.key -out expired.csr 2>/dev/null
openssl ca -batch -config expired-ca/ca.cnf -in expired.csr -out expired.pem \
  -startdate 20200101000000Z -enddate 20200201000000Z -notext 2>/dev/null
rm -rf expired.csr expired-ca

make_ca code-ca "Zorvelin Test Code Signing CA"
make_leaf code-signing code-ca "code-signing.zorvelin.com" codeSigning
make_ca untrusted-ca "Untrusted Test CA"
make_leaf untrusted-signing untrusted-ca "untrusted-signing.zorvelin.com" codeSigning
for n in code-signing untrusted-signing; do
  openssl pkcs12 -export -passout pass: -inkey "$n.key" -in "$n.pem" -out "$n.p12" 2>/dev/null
done
rm -f ./*.srl
