#!/usr/bin/env bash
# Builds and checks libvypack on Debian 12.
#
#   ./run.sh demo    install what is missing, build (build/), run the demo
#   ./run.sh test    install, build and run the test suite (build/), again under
#                    AddressSanitizer + UBSan (build-asan/), then fuzz every
#                    libFuzzer target for a bounded time (build-fuzz/, clang)
#   ./run.sh build   install and build build/ only
#   ./run.sh fuzz    install, build build-fuzz/ and fuzz only
#
# Environment: VYPACK_FUZZ_SECONDS (default 30) per fuzz target,
# VYPACK_JOBS (default: number of cores) for the build and test parallelism,
# VYPACK_CORPUS_DIR (default ../shared/corpus).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")"
ROOT=$(pwd)
JOBS=${VYPACK_JOBS:-$(nproc)}
FUZZ_SECONDS=${VYPACK_FUZZ_SECONDS:-30}
CORPUS=${VYPACK_CORPUS_DIR:-$ROOT/../shared/corpus}
# Archive names are in the local 8-bit encoding: make that UTF-8 everywhere.
export LC_ALL=C.UTF-8
export DEBIAN_FRONTEND=noninteractive
export QT_QPA_PLATFORM=offscreen
if [[ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]]; then
    export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi

# llvm-14: llvm-symbolizer, for readable stacks in sanitizer reports.
BUILD_PACKAGES=(cmake ninja-build gcc g++ clang libclang-rt-14-dev llvm-14 pkg-config qtbase5-dev zlib1g-dev libbz2-dev
    liblzma-dev libzstd-dev libisal-dev libssl-dev qtbase5-dev-tools qttools5-dev-tools shared-mime-info doxygen)
ORACLE_PACKAGES=(tar libarchive-tools zip unzip 7zip p7zip-full binutils gzip bzip2 xz-utils zstd pigz python3 file)

log() { printf '\n### %s  [%ss]\n' "$*" "$SECONDS"; }
die() { printf 'run.sh: %s\n' "$*" >&2; exit 1; }

install_packages() {
    local missing=() p
    for p in "${BUILD_PACKAGES[@]}" "${ORACLE_PACKAGES[@]}"; do
        if [[ $(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null) != installed ]]; then
            missing+=("$p")
        fi
    done
    ((${#missing[@]} == 0)) && return 0
    if [[ $(id -u) != 0 ]]; then
        echo "run.sh: missing Debian packages; install them with:" >&2
        echo "sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    log "installing ${missing[*]}"
    apt-get update </dev/null
    apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
}

corpus_args() {
    if [[ -d $CORPUS ]]; then
        echo "-DVYPACK_CORPUS_DIR=$(cd "$CORPUS" && pwd)"
    else
        echo "run.sh: warning: no corpus at $CORPUS; corpus tests will be skipped" >&2
    fi
}

# configure DIR ARGS...: configure once, then let CMake re-run itself as needed.
configure() {
    local dir=$1
    shift
    if [[ ! -f $dir/build.ninja ]]; then
        cmake -S "$ROOT" -B "$dir" -G Ninja $(corpus_args) "$@"
    else
        cmake "$dir" $(corpus_args) "$@" >/dev/null
    fi
}

build_main() {
    log "build (build/)"
    configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build build -j "$JOBS"
}

build_asan() {
    log "build with AddressSanitizer + UBSan (build-asan/)"
    configure build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYPACK_SANITIZE=ON \
        -DVYPACK_BUILD_BENCH=OFF -DVYPACK_BUILD_DEMO=OFF
    cmake --build build-asan -j "$JOBS"
}

build_fuzz() {
    log "build libFuzzer targets with clang (build-fuzz/)"
    configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DVYPACK_FUZZ=ON \
        -DVYPACK_BUILD_TOOLS=OFF -DVYPACK_BUILD_BENCH=OFF -DVYPACK_BUILD_DEMO=OFF -DVYPACK_BUILD_TESTS=OFF
    cmake --build build-fuzz -j "$JOBS"
}

# Remembered for the closing summary.
SUMMARY=()
TESTS_PASSED=0
TESTS_FAILED=0

run_ctest() {
    local dir=$1 out rc=0
    log "ctest in $dir/"
    out=$(mktemp)
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"$JOBS" 2>&1 | tee "$out" || rc=$?
    local line
    line=$(grep -E '^[0-9]+% tests passed' "$out" | tail -n1 || true)
    SUMMARY+=("$dir: ${line:-no ctest summary}")
    if [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
        TESTS_FAILED=$((TESTS_FAILED + BASH_REMATCH[1]))
        TESTS_PASSED=$((TESTS_PASSED + BASH_REMATCH[2] - BASH_REMATCH[1]))
    else
        rc=1
    fi
    rm -f "$out"
    return "$rc"
}

# The corpus folder that seeds a fuzz target: fuzz_vy<format> -> <format>;
# "-" for the raw codecs, which archives do not seed (fuzz/seeds/ does).
corpus_for() {
    case $1 in
        fuzz_vydeflate64 | fuzz_vyppmd) echo - ;;
        fuzz_vyar) echo ar ;;
        fuzz_vytar | fuzz_vypackreader) echo tar ;;
        fuzz_vycompressiondevice | fuzz_vy*filter) echo stream ;;
        fuzz_vyzip) echo zip ;;
        fuzz_vy7zip) echo 7z ;;
        fuzz_vyrcc) echo rcc ;;
        *) echo "" ;;
    esac
}

run_fuzzers() {
    log "fuzzing each target for ${FUZZ_SECONDS}s"
    local targets=() t
    for t in build-fuzz/fuzz/fuzz_*; do
        [[ -x $t ]] && targets+=("$t")
    done
    if ((${#targets[@]} == 0)); then
        echo "no fuzz targets built"
        SUMMARY+=("fuzz: no targets")
        return 0
    fi
    local work
    work=$(mktemp -d "${TMPDIR:-/tmp}/vypack-fuzz.XXXXXX")
    mkdir -p build-fuzz/artifacts
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"

    local failed=() running=0 name sub seeds
    # Each may take up to its 2 GB limit.
    local fuzz_jobs=$((JOBS < 6 ? JOBS : 6))
    for t in "${targets[@]}"; do
        name=$(basename "$t")
        # libFuzzer adds what it finds to its first folder: work on a copy.
        seeds=$work/$name
        mkdir -p "$seeds"
        sub=$(corpus_for "$name")
        if [[ -d $CORPUS && $sub != - ]]; then
            if [[ -n $sub && -d $CORPUS/$sub ]]; then
                cp -r "$CORPUS/$sub/." "$seeds/"
            else
                find "$CORPUS" -type f ! -name '*.json' ! -name '*.md' ! -name '*.py' ! -name '*.sh' \
                    -exec cp -t "$seeds/" {} +
            fi
        fi
        if [[ -d fuzz/seeds/$name ]]; then
            cp -r "fuzz/seeds/$name/." "$seeds/"
        fi
        chmod -R u+w "$seeds"
        echo "$name: $(find "$seeds" -type f | wc -l) seed files"
        (
            rc=0
            "$t" -max_total_time="$FUZZ_SECONDS" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
                -artifact_prefix="$ROOT/build-fuzz/artifacts/$name-" "$seeds" >"$work/$name.log" 2>&1 || rc=$?
            echo "$rc" >"$work/$name.rc"
        ) &
        running=$((running + 1))
        if ((running >= fuzz_jobs)); then
            wait -n || true
            running=$((running - 1))
        fi
    done
    wait
    for t in "${targets[@]}"; do
        name=$(basename "$t")
        if [[ $(cat "$work/$name.rc" 2>/dev/null) == 0 ]]; then
            echo "$name: ok, $(grep -m1 -o 'number_of_executed_units: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$') runs"
        else
            failed+=("$name")
            echo "$name: FAILED; last lines of its log:"
            tail -n 60 "$work/$name.log" | sed 's/^/    /'
        fi
    done
    rm -rf "$work"
    SUMMARY+=("fuzz: ${#targets[@]} targets, ${#failed[@]} failed${failed:+ (${failed[*]})}; crash inputs go to build-fuzz/artifacts/")
    ((${#failed[@]} == 0))
}

summary() {
    log "summary"
    local s
    for s in "${SUMMARY[@]}"; do
        echo "$s"
    done
}

cmd=${1:-}
case $cmd in
    demo)
        install_packages
        build_main
        log "demo"
        demo/run-demo.sh build
        ;;
    build)
        install_packages
        build_main
        ;;
    fuzz)
        install_packages
        build_fuzz
        rc=0
        run_fuzzers || rc=1
        summary
        exit $rc
        ;;
    test)
        install_packages
        rc=0
        build_main
        run_ctest build || rc=1
        build_asan
        run_ctest build-asan || rc=1
        build_fuzz
        run_fuzzers || rc=1
        summary
        echo "total time: ${SECONDS}s"
        # Both ctest runs together, in the plain form.
        echo "ctest: $TESTS_PASSED passed, $TESTS_FAILED failed"
        exit $rc
        ;;
    *)
        sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
esac
