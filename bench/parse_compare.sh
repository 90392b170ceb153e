#!/usr/bin/env bash
# Side-by-side parse figures: this library against pugixml, libxml2 and expat, each engine in its
# own process (bench/parse_driver.cpp), engines alternating from round to round, in both modes
# (white-space-only text kept, and dropped with each engine's matching option), cold (one parse
# in a fresh process) and steady (the median of several parses after a warm-up in one process).
#
#   bench/parse_compare.sh [BUILD_DIR]     (default build/release; needs bench/parse_driver)
#
# Environment:
#   ROUNDS=3                 processes per engine, mode and kind
#   STEADY=10                timed parses per steady process on the small input
#   STEADY_LARGE=3           the same on the large one
#   ENGINES="morvane pugixml libxml2 expat"
#   MODES="kept dropped kept-read dropped-read"
#   KINDS="steady cold"
#   INPUTS="xmark large"     xmark: XMark f0.1 (11.7 MB); large: ten XMark f0.1 sites under one
#                            root (~116 MB), generated here and deleted at exit; records, text,
#                            namespaced: bench_parse's generated documents (~50, 20, 20 MB)
#   DATA=../shared/bench     where xmark-f0.1.xml.gz is
#   RAW=FILE                 also keep every driver line in FILE
#
# Prints, per input, mode and kind, each engine's median MB/s (CPU time), the ratio of this
# library's median to each peer's, peak resident bytes per input byte (the process's peak minus
# what it held with the input loaded) and, for this library, arena bytes per input byte.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
driver=$build/bench/parse_driver
[[ -x $driver ]] || { echo "no driver at $driver (build the parse_driver target)" >&2; exit 2; }
data=${DATA:-$here/../shared/bench}
rounds=${ROUNDS:-3}
steady=${STEADY:-10}
steady_large=${STEADY_LARGE:-3}
read -r -a engines <<<"${ENGINES:-morvane pugixml libxml2 expat}"
read -r -a modes <<<"${MODES:-kept dropped kept-read dropped-read}"
read -r -a kinds <<<"${KINDS:-steady cold}"
read -r -a inputs <<<"${INPUTS:-xmark large}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
raw=${RAW:-$work/raw.txt}
: >"$raw"

gunzip -c "$data/xmark-f0.1.xml.gz" >"$work/xmark.xml"
for input in "${inputs[@]}"; do
  if [[ $input == large ]]; then
    {
      echo '<?xml version="1.0" standalone="yes"?>'
      echo '<sites>'
      for _ in 1 2 3 4 5 6 7 8 9 10; do sed '1d' "$work/xmark.xml"; done
      echo '</sites>'
    } >"$work/large.xml"
  elif [[ $input != xmark ]]; then
    "$driver" generate "$input" "$work/$input.xml"
  fi
done

for input in "${inputs[@]}"; do
  file=$work/$input.xml
  n=$steady
  [[ $input == large || $input == records ]] && n=$steady_large
  for ((round = 0; round < rounds; round++)); do
    for kind in "${kinds[@]}"; do
      iterations=$n
      [[ $kind == cold ]] && iterations=1
      for mode in "${modes[@]}"; do
        # engines in turn, starting one further along each round
        for ((k = 0; k < ${#engines[@]}; k++)); do
          engine=${engines[$(((round + k) % ${#engines[@]}))]}
          if line=$("$driver" "$engine" "$mode" "$file" "$iterations" 2>/dev/null); then
            echo "input=$input kind=$kind round=$round $line" >>"$raw"
          fi
        done
      done
    done
  done
done

python3 - "$raw" <<'EOF'
import statistics, sys
rows = []
for line in open(sys.argv[1]):
    rows.append(dict(kv.split("=", 1) for kv in line.split()))
groups = {}
for r in rows:
    groups.setdefault((r["input"], r["mode"], r["kind"]), {}).setdefault(r["engine"], []).append(r)
def med(rs, key):
    return statistics.median(float(r[key]) for r in rs)
for (inp, mode, kind), by_engine in sorted(groups.items()):
    mb = float(next(iter(by_engine.values()))[0]["bytes"]) / 1e6
    print(f"\n{inp} ({mb:.1f} MB), {mode}, {kind}:")
    ours = by_engine.get("morvane")
    for engine, rs in sorted(by_engine.items(), key=lambda kv: kv[0] != "morvane"):
        speed = med(rs, "mbps")
        lo = min(float(r["mbps"]) for r in rs)
        hi = max(float(r["mbps"]) for r in rs)
        text = (f"  {engine:8} {speed:8.1f} MB/s ({lo:.0f}-{hi:.0f}, {len(rs)} processes)"
                f"  wall {med(rs, 'wall_ms'):8.1f} ms  peak RSS/byte {med(rs, 'peak_rss_per_byte'):5.2f}")
        if engine == "morvane":
            text += f"  arena/byte {med(rs, 'arena_per_byte'):5.2f}"
            if "arena_used_per_byte" in rs[0]:
                text += f" (written {med(rs, 'arena_used_per_byte'):5.2f})"
        elif ours:
            text += f"  morvane/{engine} {med(ours, 'mbps') / speed:5.2f}x"
        print(text)
EOF
