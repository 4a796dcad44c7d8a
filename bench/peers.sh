#!/usr/bin/env bash
# Whole vesk commands timed side by side with peer programs doing the same job, in one run: mean wall time
# (hyperfine), the ratio vesk / peer, and the peak resident memory of each side (GNU time; for a pipeline,
# or a program that starts others, that of the largest process). Every command is checked once for the
# right result; a failing or wrong command stops the run.
#
# Usage: bench/peers.sh [--scale F] [--out FILE] [--runs N] [--only LIST] [--jobs N]
#   --scale F    multiply the data sizes (1 GiB intake file and bundle, 100 MB tree and transcript,
#                1,000,000 audit entries) by F; 0.1 for a quick run (default 1)
#   --out FILE   write the Markdown table to FILE, a row as each comparison ends (default: print it at the end)
#   --runs N     timed runs of each large command (default 3; start-up and key derivation take more)
#   --only LIST  comma-separated comparisons to run (default all): startup,intake,pack,kdf,gedcom,audit,strip,share
#   --jobs N     parallel compile jobs for building (default 1)
#
# It builds what it needs in build-bench/ (configured with -DVESK_BENCH=ON), installs missing tools with
# apt-get and the GEDCOM peer with npm (into bench/peers/node_modules), and works in a temporary folder
# that is removed on exit. Hyperfine's own report goes to standard error.
set -euo pipefail
checkout="$(cd "$(dirname "$0")/.." && pwd)"
build="$checkout/build-bench"
peers="$checkout/bench/peers"

scale=1
out=""
runs=3
only="startup,intake,pack,kdf,gedcom,audit,strip,share"
jobs=1
while [ $# -gt 0 ]; do
  case "$1" in
    --scale) scale="${2:?--scale needs a value}"; shift 2 ;;
    --out) out="${2:?--out needs a file}"; shift 2 ;;
    --runs) runs="${2:?--runs needs a count}"; shift 2 ;;
    --only) only="${2:?--only needs a list}"; shift 2 ;;
    --jobs) jobs="${2:?--jobs needs a count}"; shift 2 ;;
    -h | --help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "peers.sh: unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
awk -v s="$scale" 'BEGIN { exit !(s > 0) }' || { echo "peers.sh: --scale must be a positive number" >&2; exit 2; }
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "peers.sh: --runs must be a positive whole number" >&2; exit 2; }
for name in ${only//,/ }; do
  case "$name" in
    startup | intake | pack | kdf | gedcom | audit | strip | share) ;;
    *) echo "peers.sh: unknown comparison in --only: $name" >&2; exit 2 ;;
  esac
done

fail() {
  echo "peers.sh: $*" >&2
  exit 1
}
wanted() { [[ ",$only," == *",$1,"* ]]; }

# ---- Tools, build and the npm peer ----

install_missing() {
  local -A package_of=(
    [hyperfine]=hyperfine [/usr/bin/time]=time [age]=age [argon2]=argon2 [openssl]=openssl [script]=bsdutils
    [node]=nodejs [npm]=npm [python3]=python3 [perl]=perl [cmake]=cmake [sha256sum]=coreutils)
  local missing=() tool
  for tool in "${!package_of[@]}"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("${package_of[$tool]}")
  done
  dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q "install ok installed" || missing+=(libbenchmark-dev)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  fi
}
install_missing

cmake -S "$checkout" -B "$build" -DVESK_BENCH=ON -DVESK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vesk_bench -j "$jobs" >&2
vesk="$build/vesk"
strip_tool="$build/strip"
tool="$build/bench/vesk_bench_tool"

if wanted gedcom && [ ! -d "$peers/node_modules/parse-gedcom" ]; then
  # The version package.json pins, from the registry npm is configured with; no install scripts run.
  (cd "$peers" && npm install --no-package-lock --ignore-scripts --no-audit --no-fund --loglevel=error) >&2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vesk-peers-XXXXXX")"
trap 'rm -rf "$work"' EXIT
vault="$work/vault"

scaled() { awk -v b="$1" -v s="$scale" 'BEGIN { v = int(b * s); if (v < 1) v = 1; printf "%d\n", v }'; }
file_bytes=$(scaled 1073741824)
tree_bytes=$(scaled 100000000)
text_bytes=$(scaled 100000000)
audit_entries=$(scaled 1000000)

# ---- The table ----

table="${out:-$work/table.md}"
{
  echo "| Comparison | vesk | mean ± σ | peer | mean ± σ | vesk / peer | vesk peak | peer peak |"
  echo "|---|---|---|---|---|---|---|---|"
} >"$table"
echo "scale $scale, $(nproc) cores, load average at start:$(cut -d' ' -f1-3 /proc/loadavg | sed 's/^/ /')" >&2

# ---- One comparison ----
# Sides are added with `side NAME COMMAND [PREPARE]`; the first `vesk_sides` are vesk's, the rest peers'.
# `compare TITLE` times them all in one hyperfine run, measures each side's peak memory in one more run,
# prints a summary and adds a row for every pairing of a vesk side with a peer.
names=() commands=() prepares=()
side() {
  names+=("$1")
  commands+=("$2")
  prepares+=("${3:-true}")
}
reset_sides() { names=() commands=() prepares=(); }

compare() {
  local title="$1" warmup="$2" count="$3" shell_flag="${4:-}"
  local args=() peaks=() i
  for i in "${!names[@]}"; do
    args+=(--prepare "${prepares[$i]}" -n "${names[$i]}" "${commands[$i]}")
  done
  echo >&2
  echo "== $title" >&2
  # shellcheck disable=SC2086  # the shell flag is empty or one word
  hyperfine $shell_flag --warmup "$warmup" --runs "$count" --export-json "$work/run.json" "${args[@]}" >&2 \
    || fail "$title: hyperfine failed (a command exited non-zero)"
  for i in "${!names[@]}"; do
    sh -c "${prepares[$i]}"
    /usr/bin/time -f %M -o "$work/peak" sh -c "${commands[$i]}" >/dev/null 2>"$work/peak.err" \
      || fail "$title: ${names[$i]} failed: $(cat "$work/peak.err")"
    peaks+=("$(tail -n 1 "$work/peak")")
  done
  python3 - "$work/run.json" "$title" "$vesk_sides" "${peaks[@]}" >>"$table" <<'PY'
import json, sys

results = json.load(open(sys.argv[1]))["results"]
title, vesk_sides, peaks = sys.argv[2], int(sys.argv[3]), [int(k) for k in sys.argv[4:]]

def seconds(r):
    mean, sd, unit = r["mean"], r["stddev"] or 0.0, "s"
    if mean < 1:
        mean, sd, unit = mean * 1e3, sd * 1e3, "ms"
    decimals = 0 if mean >= 100 else 1 if mean >= 10 else 2
    return f"{mean:.{decimals}f} {unit} ± {sd:.{decimals}f}"

def cell(name):
    return "`" + name.replace("|", "\\|") + "`"

def mib(kib):
    return f"{kib / 1024:.1f} MiB"

for v in range(vesk_sides):
    for p in range(vesk_sides, len(results)):
        a, b = results[v], results[p]
        ratio = a["mean"] / b["mean"]
        print(f"| {title} | {cell(a['command'])} | {seconds(a)} | {cell(b['command'])} | {seconds(b)} | "
              f"{ratio:.2f} | {mib(peaks[v])} | {mib(peaks[p])} |")
        print(f"{title}: {a['command']} {seconds(a)} vs {b['command']} {seconds(b)}: ratio {ratio:.2f}, "
              f"peak {mib(peaks[v])} vs {mib(peaks[p])}", file=sys.stderr)
PY
  reset_sides
}

# ---- The comparisons ----

if wanted startup; then
  mkdir -p "$work/empty-vault"
  listed=$("$vesk" --vault-root "$work/empty-vault" project list) || fail "project list failed"
  [ -z "$listed" ] || fail "project list on an empty vault printed: $listed"
  vesk_sides=1
  side "vesk project list" "$vesk --vault-root $work/empty-vault project list"
  side "/bin/true" "/bin/true"
  compare "start-up (empty vault)" 20 200 -N
fi

if wanted intake; then
  "$vesk" --vault-root "$vault" project new intake >/dev/null
  head -c "$file_bytes" /dev/urandom >"$work/scan.bin"
  sum=$(sha256sum "$work/scan.bin" | cut -d' ' -f1)
  vesk_sides=1
  # Each run stores the file anew; the peers' copy is forced to disk as vesk's is.
  side "vesk intake add" "$vesk --vault-root $vault intake add $work/scan.bin --project intake >/dev/null" \
    "rm -rf $vault/intake/raw"
  side "sha256sum + cp + sync" "sha256sum $work/scan.bin >/dev/null && cp $work/scan.bin $work/copy.bin && sync $work/copy.bin" \
    "rm -f $work/copy.bin"
  side "openssl dgst + cp + sync" "openssl dgst -sha256 $work/scan.bin >/dev/null && cp $work/scan.bin $work/copy.bin && sync $work/copy.bin" \
    "rm -f $work/copy.bin"
  compare "intake add ($(numfmt --to=iec-i --suffix=B "$file_bytes") file)" 1 "$runs"
  cmp -s "$work/scan.bin" "$vault/intake/raw/$sum.bin" || fail "intake add did not store the file under its SHA-256"
  grep -q "\"$sum\"" "$vault/intake/intake-manifest.json" || fail "the intake manifest does not list the file"
  rm -f "$work/scan.bin" "$work/copy.bin"
  rm -rf "$vault/intake"
fi

if wanted pack; then
  pass="bench-passphrase"
  "$vesk" --vault-root "$vault" project new pack >/dev/null
  # Incompressible blobs of at most 64 MiB, like scans.
  left=$file_bytes
  i=0
  while [ "$left" -gt 0 ]; do
    chunk=$((left < 67108864 ? left : 67108864))
    head -c "$chunk" /dev/urandom >"$vault/pack/raw/blob-$i.bin"
    left=$((left - chunk))
    i=$((i + 1))
  done
  # age reads a passphrase only from a terminal: script gives it one, and types it twice (new passphrase).
  printf '%s\n%s\n' "$pass" "$pass" >"$work/typed-twice"
  printf '%s\n' "$pass" >"$work/typed-once"
  # Forced to disk at the end, as vesk's bundle is.
  printf 'tar -C "%s" -cf - pack | age -p -o "%s" && sync "%s"\n' "$vault" "$work/peer.age" "$work/peer.age" \
    >"$work/peer-pack.sh"
  printf 'age -d "%s" | tar -C "%s" -xf -\n' "$work/peer.age" "$work/extract" >"$work/peer-unpack.sh"
  vesk_sides=2
  side "vesk concierge pack (age)" \
    "$vesk --vault-root $vault concierge pack --project pack --passphrase $pass --output $work/bundle.age >/dev/null" \
    "rm -f $work/bundle.age"
  side "vesk concierge pack --fernet" \
    "$vesk --vault-root $vault concierge pack --project pack --passphrase $pass --fernet --output $work/bundle.fernet >/dev/null" \
    "rm -f $work/bundle.fernet"
  side "tar | age -p + sync" "script -qec 'sh $work/peer-pack.sh' /dev/null <$work/typed-twice >/dev/null" "rm -f $work/peer.age"
  compare "concierge pack ($(numfmt --to=iec-i --suffix=B "$file_bytes") project)" 1 "$runs"
  for method in age fernet; do
    "$vesk" --vault-root "$vault" concierge import --bundle "$work/bundle.$method" --project "from-$method" \
      --passphrase "$pass" >/dev/null || fail "the $method bundle does not import"
    cmp -s "$vault/pack/raw/blob-0.bin" "$vault/from-$method/raw/blob-0.bin" || fail "the $method bundle round trip differs"
    rm -rf "${vault:?}/from-$method" "$work/bundle.$method"
  done
  mkdir -p "$work/extract"
  script -qec "sh $work/peer-unpack.sh" /dev/null <"$work/typed-once" >/dev/null
  cmp -s "$vault/pack/raw/blob-0.bin" "$work/extract/pack/raw/blob-0.bin" || fail "the tar | age round trip differs"
  rm -rf "$vault/pack" "$work/extract" "$work/peer.age"
fi

if wanted kdf; then
  pass="bench-passphrase"
  value="900-12-3456"
  "$vesk" --vault-root "$vault" project new kdf >/dev/null
  secret=$(VESK_PASSPHRASE="$pass" VESK_SECRET_VALUE="$value" "$vesk" --vault-root "$vault" vault secret add \
    --project kdf --person @I1@ --kind ssn | grep -oE '[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}' | head -n 1)
  [ -n "$secret" ] || fail "vault secret add printed no secret id"
  # The peer derives with the costs the envelope records, so both do the same work.
  read -r m t p < <(python3 -c 'import json, sys; k = json.load(open(sys.argv[1]))["kdf_params"]; print(k["m"], k["t"], k["p"])' \
    "$vault/kdf/secrets/identity.enc")
  echo "key derivation costs: Argon2id m=$m KiB, t=$t, p=$p, 32-byte key, 16-byte salt" >&2
  revealed=$(VESK_PASSPHRASE="$pass" "$vesk" --vault-root "$vault" vault secret reveal "$secret" --project kdf)
  [ "$revealed" = "$value" ] || fail "vault secret reveal gave '$revealed'"
  derived=$(printf %s "$pass" | argon2 vesk-bench-salt! -id -t "$t" -k "$m" -p "$p" -l 32 -r)
  [[ "$derived" =~ ^[0-9a-f]{64}$ ]] || fail "argon2 gave '$derived'"
  vesk_sides=1
  side "vesk vault secret reveal" \
    "VESK_PASSPHRASE=$pass $vesk --vault-root $vault vault secret reveal $secret --project kdf >/dev/null"
  side "argon2 -id" "printf %s $pass | argon2 vesk-bench-salt! -id -t $t -k $m -p $p -l 32 -r >/dev/null"
  compare "key derivation (Argon2id m=$m t=$t p=$p)" 2 10
fi

# The GEDCOM parse and the share build work on the same generated tree.
if wanted gedcom || wanted share; then
  counts=$("$tool" tree "$work/tree.ged" "$tree_bytes")
  records_line=$(echo "$counts" | awk '{ print $1, $2, $3, $4 }')
  echo "tree: $counts" >&2
fi

if wanted gedcom; then
  "$vesk" --vault-root "$vault" project new gedcom >/dev/null
  parsed=$("$tool" parse "$work/tree.ged")
  [ "$parsed" = "$records_line" ] || fail "vesk parsed '$parsed', the tree has '$records_line'"
  # parse-gedcom holds the whole tree as objects: give node's heap room rather than measure its limit.
  node_peer="node --max-old-space-size=16384 $peers/parse_gedcom.js $work/tree.ged"
  parsed=$($node_peer)
  [ "$parsed" = "$records_line" ] || fail "parse-gedcom parsed '$parsed', the tree has '$records_line'"
  vesk_sides=2
  side "vesk_bench_tool parse" "$tool parse $work/tree.ged >/dev/null"
  side "vesk truth import" "$vesk --vault-root $vault truth import $work/tree.ged --project gedcom >/dev/null"
  side "parse-gedcom (node)" "$node_peer >/dev/null"
  compare "GEDCOM parse ($(numfmt --to=si --suffix=B "$(stat -c %s "$work/tree.ged")") tree)" 1 "$runs"
  cmp -s "$work/tree.ged" "$vault/gedcom/gedcom/truth.ged" || fail "truth import did not keep the tree as it was"
  rm -rf "$vault/gedcom"
fi

if wanted audit; then
  "$vesk" --vault-root "$vault" project new audit >/dev/null
  log="$vault/audit/audit/audit.log.jsonl"
  "$tool" audit "$log" "$audit_entries" >/dev/null
  expected="ok: $audit_entries events"
  [ "$("$vesk" --vault-root "$vault" audit verify --project audit)" = "$expected" ] || fail "audit verify did not say '$expected'"
  [ "$(python3 "$peers/verify_audit.py" "$log")" = "$expected" ] || fail "the Python check did not say '$expected'"
  vesk_sides=1
  side "vesk audit verify" "$vesk --vault-root $vault audit verify --project audit >/dev/null"
  side "python3 verify_audit.py" "python3 $peers/verify_audit.py $log >/dev/null"
  side "sha256sum (reading floor)" "sha256sum $log >/dev/null"
  compare "audit verify ($audit_entries entries, $(numfmt --to=iec-i --suffix=B "$(stat -c %s "$log")"))" 1 "$runs"
  rm -rf "$vault/audit"
fi

if wanted strip; then
  "$vesk" --vault-root "$vault" project new strip >/dev/null
  "$tool" transcript "$work/transcript.txt" "$text_bytes"
  vesk_sides=1
  side "strip text" "$strip_tool --vault-root $vault text - --project strip <$work/transcript.txt >$work/stripped.txt"
  side "perl mask_numbers.pl" "perl -CSD $peers/mask_numbers.pl <$work/transcript.txt >$work/masked.txt"
  compare "strip text ($(numfmt --to=si --suffix=B "$(stat -c %s "$work/transcript.txt")"))" 1 "$runs"
  for f in stripped masked; do
    if LC_ALL=C grep -q -P '(?<![0-9])900[^0-9]{0,3}12[^0-9]{0,3}345[0-9](?![0-9])' "$work/$f.txt"; then
      fail "a full number survived in the $f text"
    fi
  done
  # With an empty registry every number is masked, so both sides must write the same text.
  cmp -s "$work/stripped.txt" "$work/masked.txt" || fail "strip text and the Perl peer wrote different texts"
  rm -rf "$vault/strip" "$work/transcript.txt" "$work/stripped.txt" "$work/masked.txt"
fi

if wanted share; then
  "$vesk" --vault-root "$vault" project new share >/dev/null
  cp "$work/tree.ged" "$vault/share/gedcom/truth.ged"
  # Without a built viewer, a stand-in keeps the comparison about the export.
  if [ ! -f "$checkout/packages/share/vendor/topola/index.html" ]; then
    mkdir -p "$work/data/share/vendor/topola" "$work/data/share/templates"
    echo '<!DOCTYPE html><title>viewer</title>' >"$work/data/share/vendor/topola/index.html"
    cp "$checkout/packages/share/templates/"* "$work/data/share/templates/"
    export VESK_DATA_DIR="$work/data"
  fi
  vesk_sides=1
  side "vesk share build" "$vesk --vault-root $vault share build --project share --mode family >/dev/null"
  side "perl scrub_tree.pl (line scrub floor)" "perl -CSD $peers/scrub_tree.pl <$work/tree.ged >$work/scrubbed.ged"
  compare "share build ($(numfmt --to=si --suffix=B "$(stat -c %s "$work/tree.ged")") tree)" 1 "$runs"
  for f in "$vault/share/share/dist/tree/family.ged" "$work/scrubbed.ged"; do
    [ -s "$f" ] || fail "$f is missing or empty"
    if grep -q -e '900-12-3456' -e 'research/digs' "$f"; then fail "$f still holds a full number or a research path"; fi
  done
  rm -rf "$vault/share"
fi

if [ -z "$out" ]; then
  cat "$table"
else
  echo "table written to $out" >&2
fi
