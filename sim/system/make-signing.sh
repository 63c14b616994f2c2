#!/bin/sh
# lumidesk-make-signing <dir> --signer "<name>" [--ca <dir>] [--ca-name "<name>"] [--no-code-signing]
# Makes package-signing material in <dir>: ca.pem (the trust anchor), ca.key, signer.pem
# and signer.key. --ca signs with the CA of an earlier <dir> instead of a new one, so two
# signers can share one anchor. --no-code-signing leaves out the code-signing purpose.
set -eu
usage() { echo "usage: lumidesk-make-signing <dir> --signer <name> [--ca <dir>] [--ca-name <name>] [--no-code-signing]" >&2; exit 2; }

[ $# -ge 1 ] || usage
dir=$1; shift
signer=""; ca_from=""; ca_name="Corvane Demo Root CA"; eku="extendedKeyUsage = codeSigning"
while [ $# -gt 0 ]; do
    case "$1" in
        --signer) [ $# -ge 2 ] || usage; signer=$2; shift 2 ;;
        --ca) [ $# -ge 2 ] || usage; ca_from=$2; shift 2 ;;
        --ca-name) [ $# -ge 2 ] || usage; ca_name=$2; shift 2 ;;
        --no-code-signing) eku=""; shift ;;
        *) usage ;;
    esac
done
[ -n "$signer" ] || usage

# A distinguished name for -subj: its separators and escapes taken literally.
subject() { printf '/CN=%s' "$(printf '%s' "$1" | sed 's/[\\/+=,]/\\&/g')"; }
serial() { printf '0x%s' "$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')"; }

umask 077
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -n "$ca_from" ]; then
    cp "$ca_from/ca.pem" "$dir/ca.pem"
    cp "$ca_from/ca.key" "$dir/ca.key"
else
    openssl req -x509 -utf8 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 3650 -subj "$(subject "$ca_name")" \
        -set_serial "$(serial)" \
        -addext "basicConstraints = critical, CA:TRUE" \
        -addext "keyUsage = critical, keyCertSign, cRLSign" 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
fi

openssl req -new -utf8 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$dir/signer.key" -out "$work/signer.csr" -subj "$(subject "$signer")" 2>"$work/log" \
    || { cat "$work/log" >&2; exit 1; }
{
    echo "basicConstraints = critical, CA:FALSE"
    echo "keyUsage = critical, digitalSignature"
    [ -z "$eku" ] || echo "$eku"
} > "$work/ext.cnf"
openssl x509 -req -in "$work/signer.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -set_serial "$(serial)" \
    -days 825 -extfile "$work/ext.cnf" -out "$dir/signer.pem" 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
chmod 644 "$dir/ca.pem" "$dir/signer.pem"
