#!/usr/bin/env bash
# The demo's sign-in in Chromium, trusted as the README tells: the connect page is refused as an
# unknown authority's, then reaches the dev service once its CA is in the user's NSS database.
#
#   browser_trust_test.sh SERVICE_PROGRAM
set -euo pipefail
service=$1
scratch=$(mktemp -d)
service_pid=
cleanup() {
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "browser_trust_test: $*" >&2; exit 1; }

"$service" --port 0 --out "$scratch/keys" > "$scratch/service.log" 2>&1 &
service_pid=$!
origin=
for _ in $(seq 300); do
  origin=$(sed -n 's/^Vensilor dev service on //p' "$scratch/service.log")
  [[ -n $origin ]] && break
  kill -0 "$service_pid" 2>/dev/null || fail "the dev service ended: $(cat "$scratch/service.log")"
  sleep 0.1
done
[[ -n $origin ]] || fail "the dev service did not start"
connect="$origin/desktop/connect?state=browser-trust&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"

# Chromium reads the user's NSS database in ~/.pki/nssdb.
home=$scratch/home
mkdir -p "$home/.pki/nssdb"
sign_in() { # name: loads the connect page as a user with this home would
  HOME=$home timeout 120 chromium --headless=new --no-sandbox --disable-gpu --no-first-run \
    --user-data-dir="$scratch/profile-$1" --dump-dom "$connect" > "$scratch/$1.html" 2> "$scratch/$1.err" || true
}
# A browser is answered with the page that opens the program's link.
reached() { grep -q "/desktop/connect?… -> 200" "$scratch/service.log"; }

sign_in untrusted
# Its error page names the refusal; some builds log it on standard error as well.
grep -q ERR_CERT_AUTHORITY_INVALID "$scratch/untrusted.html" "$scratch/untrusted.err" || fail "an unknown authority was not refused: $(grep -i err "$scratch/untrusted.err" | head -5)"
reached && fail "the connect page was served through a refused certificate"

# Chromium made the database at its first start; a user without one makes it first.
[[ -f $home/.pki/nssdb/cert9.db ]] || certutil -d "sql:$home/.pki/nssdb" -N --empty-password < /dev/null
certutil -d "sql:$home/.pki/nssdb" -A -t "C,," -n "Vensilor dev service" -i "$scratch/keys/ca.pem" < /dev/null
sign_in trusted
if grep -q ERR_CERT "$scratch/trusted.html" "$scratch/trusted.err"; then
  fail "the trusted authority still warns: $(grep -h -o 'ERR_CERT[A-Z_]*' "$scratch/trusted.html" "$scratch/trusted.err" | head -3)"
fi
reached || fail "the connect page was not reached: $(grep -i err "$scratch/trusted.err" | head -5)"
grep -q "you can close this tab" "$scratch/trusted.html" || fail "the connect page does not say that its tab can be closed: $(head -c 400 "$scratch/trusted.html")"
echo "browser_trust_test: refused before, reached once trusted"
