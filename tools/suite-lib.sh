# shellcheck shell=bash
# Helpers for suite scripts (sourced, not run: it has no .sh suite name of its own).

# The program's version, for the tests outside the C++ build (harnesses, stand-ins,
# page tests) to expect.
ZV_APP_VERSION=$("$(dirname "${BASH_SOURCE[0]}")"/app-version.sh) || echo "tools/suite-lib.sh: the program's version is unknown" >&2
export ZV_APP_VERSION

# zv_suite_line NAME PASSED FAILED SKIPPED: the line ./test reads as the suite's result;
# every suite ends with it.
zv_suite_line() {
  echo "SUITE $1 passed=$2 failed=$3 skipped=$4"
}

# zv_check NAME OK DETAIL: one check of a suite's own, counted in the caller's passed or
# failed (OK is 1 or 0); a failure prints DETAIL.
zv_check() {
  if (($2)); then
    echo "PASS $1"
    passed=$((passed + 1))
  else
    echo "FAIL $1: $3"
    failed=$((failed + 1))
  fi
}

# zv_ctest_suite NAME BUILD_DIR [ctest args...]: runs ctest and prints the SUITE line.
zv_ctest_suite() {
  local name=$1 dir p f s
  dir=$(cd "$2" && pwd)
  shift 2
  local xml=$dir/ctest-$name.xml
  rm -f "$xml"
  (cd "$dir" && ctest --output-on-failure --output-junit "$xml" -j "${ZV_JOBS:-$(nproc)}" "$@")
  local rc=$?
  if [[ -f $xml ]] && read -r p f s < <(zv_report_counts "$xml"); then
    zv_suite_line "$name" "$p" "$f" "$s"
  else
    zv_suite_line "$name" 0 1 0
  fi
  return $rc
}

# zv_report_counts XML: "passed failed skipped" of a test report, CTest's JUnit file or
# a GoogleTest program's XML, counted case by case: a failure or an error fails a case,
# a skipped, disabled or not-run case is skipped.
zv_report_counts() {
  python3 - "$1" <<'PY'
import sys, xml.etree.ElementTree as ET
passed = failed = skipped = 0
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    status = case.get("status", "run")
    if case.find("failure") is not None or case.find("error") is not None or status == "fail":
        failed += 1
    elif case.find("skipped") is not None or status in ("notrun", "disabled"):
        skipped += 1
    else:
        passed += 1
print(passed, failed, skipped)
PY
}

# zv_tap_counts TAP: "passed failed skipped" of a report of node's test runner, from the
# summary at its end (a cancelled test fails, a todo one is skipped); fails when the
# summary is missing, does not add up to its tests (the report was cut short), or
# counts no test at all.
zv_tap_counts() {
  [[ -s $1 ]] || return 1
  local key value tests="" pass="" fail="" cancelled="" skipped="" todo=""
  while read -r key value; do
    case $key in
      tests) tests=$value ;; pass) pass=$value ;; fail) fail=$value ;;
      cancelled) cancelled=$value ;; skipped) skipped=$value ;; todo) todo=$value ;;
    esac
  done < <(sed -nE 's/^# (tests|pass|fail|cancelled|skipped|todo) ([0-9]+)$/\1 \2/p' "$1")
  [[ -n $tests && -n $pass && -n $fail && -n $cancelled && -n $skipped && -n $todo ]] || return 1
  ((tests > 0 && pass + fail + cancelled + skipped + todo == tests)) || return 1
  echo "$pass $((fail + cancelled)) $((skipped + todo))"
}

# zv_gtest_suite NAME XML RC [XML RC]...: sums the reports of GoogleTest programs that
# ended with those exit codes into the SUITE line. A missing report, or one without a
# single case, counts as one failure, and so does a non-zero exit code whose report
# shows none.
zv_gtest_suite() {
  local name=$1 passed=0 failed=0 skipped=0
  shift
  while (($# >= 2)); do
    zv_add_gtest_report "$name" "$1" "$2"
    shift 2
  done
  zv_suite_line "$name" "$passed" "$failed" "$skipped"
  ((failed == 0))
}

# Wine with a private prefix, for the Windows test programs. zv_wine_start PREFIX makes
# the prefix and answers whether wine runs there; zv_wine PREFIX SECONDS ARGS... runs
# wine in it for at most that long; zv_wine_stop PREFIX stops that prefix's wineserver
# (and nothing else).
ZV_WINE=/usr/lib/wine/wine64
# The prefix says it is Windows 10, the oldest system the product runs on, so calls
# wine gives only to newer versions are there as on the user's system; a prefix made
# before that is set so on its next start.
zv_wine_start() {
  [[ -x $ZV_WINE ]] && mkdir -p "$1" &&
    WINEPREFIX=$1 WINEDEBUG=-all timeout 120 "$ZV_WINE" cmd /c exit 0 >/dev/null 2>&1 || return 1
  grep -q '^"CurrentMajorVersionNumber"=dword:0000000a' "$1/system.reg" 2>/dev/null ||
    WINEPREFIX=$1 WINEDEBUG=-all timeout 120 "$ZV_WINE" winecfg /v win10 >/dev/null 2>&1
}
zv_wine() {
  local prefix=$1 seconds=$2
  shift 2
  WINEPREFIX=$prefix WINEDEBUG=-all timeout "$seconds" "$ZV_WINE" "$@"
}
zv_wine_stop() {
  WINEPREFIX=$1 /usr/lib/wine/wineserver -k 2>/dev/null || true
}

# zv_standin_start FOLDER [standin.py options...]: starts the stand-in web service
# with fresh test certificates, its data in FOLDER, and exports its ZV_STANDIN_* (ZV_STANDIN_PID
# among them). Only a stand-in started here is ever stopped by zv_standin_stop,
# never one named by the caller's environment.
zv_standin_start() {
  unset ZV_STANDIN_PID
  local lines
  lines=$(tools/standin/start.sh "$@") || return 1
  eval "$lines"
}
zv_standin_stop() {
  if [[ -n ${ZV_STANDIN_PID:-} ]]; then tools/standin/stop.sh "$ZV_STANDIN_PID"; fi
  unset ZV_STANDIN_PID
}

# The private sound servers of the audio suites, one at a time: zv_sound_installed
# answers whether PulseAudio and PipeWire with its PulseAudio service and session
# manager are there (naming the first missing one); zv_sound_start KIND FOLDER
# [start.sh options...] starts tools/KIND/start.sh (KIND pulse or pipewire), stopping
# the one before, and keeps the lines it prints, the server's environment, in
# zv_sound_lines; zv_sound_run PROGRAM ARGS... runs a program in that environment;
# zv_sound_stop stops the server. Only a server started here is ever stopped, never
# one named by the caller's environment.
zv_sound_kind="" zv_sound_pids="" zv_sound_lines=""
# zv_sound_folder NAME: a scratch folder /tmp/NAME.XXXXXX in zv_sound_dir, and the
# caller's exit stops the server and removes the folder.
zv_sound_folder() {
  zv_sound_dir=$(mktemp -d "/tmp/$1.XXXXXX") || return 1
  trap 'zv_sound_stop; rm -rf "$zv_sound_dir"' EXIT
}
zv_sound_installed() {
  local server
  for server in pulseaudio pipewire pipewire-pulse wireplumber; do
    command -v "$server" >/dev/null || { echo "$server is not installed (tools/deps/audio.apt)" >&2; return 1; }
  done
}
zv_sound_start() {
  local kind=$1 lines
  shift
  zv_sound_stop
  lines=$(tools/"$kind"/start.sh "$@") || return 1
  zv_sound_kind=$kind zv_sound_lines=$lines
  zv_sound_pids=$(
    unset ZV_PULSE_PID ZV_PIPEWIRE_PIDS
    eval "$lines"
    echo "${ZV_PULSE_PID:-}${ZV_PIPEWIRE_PIDS:-}"
  )
}
zv_sound_run() (
  eval "$zv_sound_lines"
  exec "$@"
)
zv_sound_stop() {
  if [[ -n $zv_sound_pids ]]; then tools/"$zv_sound_kind"/stop.sh "$zv_sound_pids"; fi
  zv_sound_kind="" zv_sound_pids="" zv_sound_lines=""
}

# zv_add_gtest_report NAME XML RC: adds the report of a GoogleTest program that ended
# with RC to the caller's passed, failed and skipped.
zv_add_gtest_report() {
  local name=$1 xml=$2 rc=$3 p f s
  if [[ -s $xml ]] && read -r p f s < <(zv_report_counts "$xml"); then
    passed=$((passed + p)); failed=$((failed + f)); skipped=$((skipped + s))
    if ((p + f + s == 0)); then
      echo "[$name] $xml: the report holds no test case (exit $rc)"
      failed=$((failed + 1))
    elif ((rc != 0 && f == 0)); then
      echo "[$name] $xml: the program ended with $rc"
      failed=$((failed + 1))
    fi
  else
    echo "[$name] no test report in $xml (exit $rc)"
    failed=$((failed + 1))
  fi
}

# zv_add_summary_line NAME LOG RC: adds the last "N passed, N failed" line of an
# end-to-end harness's output to the caller's passed and failed; a missing line, or one
# that counts no check, counts as one failure, and so does a non-zero exit code RC with
# no failure counted.
zv_add_summary_line() {
  local name=$1 log=$2 rc=$3 line p f
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1)
  if [[ -z $line ]]; then
    echo "[$name] no summary line in $log (exit $rc)"
    failed=$((failed + 1))
    return
  fi
  read -r p _ f _ <<<"$line"
  passed=$((passed + p)); failed=$((failed + f))
  if ((p + f == 0)); then echo "[$name] $log: the harness ran no check"; failed=$((failed + 1)); fi
  if ((rc != 0 && f == 0)); then echo "[$name] $log: the harness ended with $rc"; failed=$((failed + 1)); fi
}
