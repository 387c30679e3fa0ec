#!/usr/bin/env bash
# Makes, in the folder given: a tiny Windows program (mingw-w64), a test root
# CA (ca.pem), another root that nothing trusts, and the program signed under
# each (signed.exe, untrusted.exe), unsigned (unsigned.exe) and signed then
# changed inside its hashed content (tampered.exe). With a port as well: the
# program signed under the test root by a signer whose certificate names a
# revocation list at http://127.0.0.1:PORT/ (listed.exe).
set -euo pipefail
out=$1
crl_port=${2:-}
cd "$out"
printf 'int main(void) { return 0; }\n' > tiny.c
x86_64-w64-mingw32-gcc -O1 -s -o unsigned.exe tiny.c
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > leaf.cnf
make_root() {  # name subject
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
make_signer() {  # name root [extension file]
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=Zorvelin Test Signer" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -out "$1.pem" -days 2 \
    -extfile "${3:-leaf.cnf}" 2>/dev/null
}
make_root ca "Zorvelin Test Root"
make_root other "Untrusted Root"
make_signer signer ca
make_signer stranger other
osslsigncode sign -certs signer.pem -key signer.key -in unsigned.exe -out signed.exe >/dev/null
osslsigncode sign -certs stranger.pem -key stranger.key -in unsigned.exe -out untrusted.exe >/dev/null
cp signed.exe tampered.exe
# One byte of the code section, well inside what the signature hashes.
printf '\x5a' | dd of=tampered.exe bs=1 seek=1100 conv=notrunc 2>/dev/null
cmp -s signed.exe tampered.exe && { echo "tampering changed nothing" >&2; exit 1; }
if [[ -n $crl_port ]]; then
  { cat leaf.cnf; echo "crlDistributionPoints=URI:http://127.0.0.1:$crl_port/root.crl"; } > listed.cnf
  make_signer lister ca listed.cnf
  osslsigncode sign -certs lister.pem -key lister.key -in unsigned.exe -out listed.exe >/dev/null
fi
exit 0
