#!/bin/sh
# Makes, in the folder $1, a test CA (ca.pem), a certificate for 127.0.0.1
# signed by it (server.pem, server.key) and an unrelated CA (otherca.pem),
# valid for two days. For the message server stand-in only.
set -eu
dir="$1"
mkdir -p "$dir"
cd "$dir"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }
key ca.key
openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj "/CN=Braidnet test CA" 2>/dev/null
key other.key
openssl req -x509 -new -key other.key -out otherca.pem -days 2 -subj "/CN=Unrelated test CA" 2>/dev/null
key server.key
openssl req -new -key server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
  -days 2 -extfile server.ext 2>/dev/null
rm -f server.csr server.ext ca.srl
