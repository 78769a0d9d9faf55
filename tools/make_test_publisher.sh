#!/usr/bin/env bash
# Makes a test code-signing publisher in DIR: root.pem/root.key (a
# self-signed root) and publisher.pem/publisher.key (a code-signing
# certificate the root issued, with the given common name).
#   make_test_publisher.sh OPENSSL DIR COMMON_NAME
set -euo pipefail
openssl=$1 dir=$2 name=$3
mkdir -p "$dir"
cd "$dir"
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n' > root.ext
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n' > publisher.ext
"$openssl" req -new -newkey rsa:2048 -nodes -keyout root.key -out root.csr -subj "/CN=$name Root" 2>/dev/null
"$openssl" x509 -req -in root.csr -signkey root.key -days 3650 -sha256 -extfile root.ext -out root.pem 2>/dev/null
"$openssl" req -new -newkey rsa:2048 -nodes -keyout publisher.key -out publisher.csr -subj "/CN=$name" 2>/dev/null
"$openssl" x509 -req -in publisher.csr -CA root.pem -CAkey root.key -set_serial "0x$("$openssl" rand -hex 8)" \
    -days 3650 -sha256 -extfile publisher.ext -out publisher.pem 2>/dev/null
rm -f root.csr publisher.csr root.ext publisher.ext
chmod 600 root.key publisher.key
