#!/usr/bin/env bash
# Runs the test suite the ways that show a test leaning on its neighbours:
#   1. every case of every test program alone (--gtest_filter=Suite.Case),
#      several at a time;
#   2. three whole suites one after the other, each program's cases shuffled,
#      each suite with a seed of its own;
#   3. two whole suites at once, shuffled, each a load for the other.
# Builds first, like tools/run-tests.sh (ZELK_BUILD_DIR, ZELK_BUILD_TYPE and
# ZELK_CMAKE_ARGS choose the build; ZELK_SKIP_INSTALL=1 skips the packages).
# ZELK_STRESS_JOBS (default half the cores) is how many cases, or test
# programs of one suite, run at a time. Every seed is printed: a failing
# order is replayed with GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=N. What failed is
# kept in the run's folder (build/stress/<time>), whose path is printed at
# the end; the exit code is 1 when anything failed. Test names as arguments
# (login_chain_test ...) limit the run to those tests.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${ZELK_SKIP_INSTALL:-}" ]; then
  tools/install-deps.sh
fi
tools/build.sh
BUILD_DIR="$(cd "${ZELK_BUILD_DIR:-build}" && pwd)"
JOBS=${ZELK_STRESS_JOBS:-$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))}
RUN="$BUILD_DIR/stress/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$RUN/programs" "$RUN/alone"
export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox"
unset GTEST_SHUFFLE GTEST_RANDOM_SEED GTEST_FILTER

seed() { shuf -i 1-99999 -n 1; }

ONLY=()
if [ $# -gt 0 ]; then
  ONLY=(-R "^($(IFS='|'; echo "$*"))\$")
fi

# One launcher per test of the suite, with the folder, environment and time
# limit CTest gives it; its arguments go to the test program.
ctest --test-dir "$BUILD_DIR" --show-only=json-v1 "${ONLY[@]}" > "$RUN/tests.json"
python3 - "$RUN/tests.json" "$RUN/programs" <<'PY'
import json, os, shlex, sys
tests = json.load(open(sys.argv[1]))["tests"]
for test in tests:
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    lines = ["#!/usr/bin/env bash", "cd " + shlex.quote(props.get("WORKING_DIRECTORY", "."))]
    lines += ["export " + shlex.quote(a) for a in props.get("ENVIRONMENT", [])]
    command = " ".join(shlex.quote(w) for w in test["command"])
    lines.append("exec timeout -k 10 %s %s \"$@\"" % (shlex.quote(str(props.get("TIMEOUT", 1500))), command))
    path = os.path.join(sys.argv[2], test["name"])
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")
    os.chmod(path, 0o755)
PY

# The cases of a test program, as --gtest_filter names them; nothing for a
# test that is no test program.
cases_of() { # launcher
  case "$(tail -1 "$1")" in
    *_test\ \"\$@\") ;;
    *) return 0 ;;
  esac
  "$1" --gtest_list_tests 2>> "$RUN/list.log" | awk '
    /^[^ ]/ { suite = $1; next }
    /^  / { if ($1 !~ /^DISABLED_/ && suite !~ /^DISABLED_/) print suite $1 }'
}

# Runs one test alone ("-" for the whole program); its output is kept only
# when it fails.
run_alone() { # run folder, test, case
  local log="$1/alone/$2.${3//\//_}.log"
  if [ "$3" = - ]; then
    "$1/programs/$2" > "$log" 2>&1 || { echo "FAILED alone: $2"; return 1; }
  else
    "$1/programs/$2" --gtest_filter="$3" > "$log" 2>&1 || { echo "FAILED alone: $2 $3"; return 1; }
  fi
  rm -f "$log"
}
export -f run_alone

failed=0
started=$SECONDS

echo "== every case alone, $JOBS at a time"
for launcher in "$RUN"/programs/*; do
  name="${launcher##*/}"
  listed="$(cases_of "$launcher")" || { echo "FAILED to list the cases of $name" >&2; failed=1; continue; }
  if [ -z "$listed" ]; then
    printf '%s\t-\n' "$name"
  else
    printf '%s\n' "$listed" | sed "s/^/$name\t/"
  fi
done > "$RUN/alone.list"
echo "$(wc -l < "$RUN/alone.list") cases"
# shellcheck disable=SC2016 # the case's words expand in the shell xargs starts
tr '\t' '\n' < "$RUN/alone.list" | tr '\n' '\0' |
  xargs -0 -n 2 -P "$JOBS" bash -c 'run_alone "$0" "$1" "$2"' "$RUN" || failed=1

# One whole suite through CTest, shuffled; its output in the run's folder.
suite() { # label, seed
  echo "suite $1: seed $2"
  GTEST_SHUFFLE=1 GTEST_RANDOM_SEED="$2" \
    ctest --test-dir "$BUILD_DIR" -j "$JOBS" --output-on-failure "${ONLY[@]}" > "$RUN/suite-$1.log" 2>&1
}
report() { # label
  grep -E '^[0-9]+% tests passed|^\s+[0-9]+ - ' "$RUN/suite-$1.log" | sed "s/^/  $1: /"
}

echo "== three shuffled whole suites, one after the other"
for round in 1 2 3; do
  if suite "shuffled-$round" "$(seed)"; then report "shuffled-$round"; else report "shuffled-$round"; failed=1; fi
done

echo "== two shuffled whole suites at once"
suite pair-a "$(seed)" & pair_a=$!
suite pair-b "$(seed)" & pair_b=$!
wait "$pair_a" || failed=1
wait "$pair_b" || failed=1
report pair-a
report pair-b

echo "== $(( (SECONDS - started) / 60 )) min; logs in $RUN"
if [ "$failed" -ne 0 ]; then
  echo "FAILED (above; the output of each failure is in $RUN)"
  exit 1
fi
echo "PASSED"
