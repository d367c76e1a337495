#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, build/fuzz) and runs each one for SECONDS (default 60).
#   bash scripts/fuzz.sh [SECONDS]          seeds: fuzz/seeds/<target> plus the shared corpus when present;
#                                           new inputs are kept in build/fuzz/corpus/<target>
#   bash scripts/fuzz.sh --smoke [SECONDS]  CI: the checked-in seeds only, 20 s each, nothing kept
#   bash scripts/fuzz.sh --minimise [DIR]   replaces fuzz/seeds/<target> by the smallest set of inputs from it
#                                           and DIR/<target> (default build/fuzz/corpus) that keeps every
#                                           feature they reach (libFuzzer's set-cover merge); to check in.
#                                           Grown inputs over MAX_INPUT bytes (default 8192) are left out,
#                                           so that what is checked in stays small
#   FUZZ_TARGETS="zip_reader xml_reader"    runs only those targets
# fuzz/regressions/<target> holds inputs that once found a fault; every run replays them first.
# A crash, leak, timeout (10 s an input) or allocation over the limits is written to build/fuzz/artifacts/
# and makes the script fail after all targets have run.
set -euo pipefail
cd "$(dirname "$0")/.."
smoke=0
minimise=0
if [ "${1:-}" = --smoke ]; then
  smoke=1
  shift
elif [ "${1:-}" = --minimise ]; then
  minimise=1
  shift
fi
seconds=${1:-$([ $smoke = 1 ] && echo 20 || echo 60)}
build=build/fuzz
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXLIMPORT_FUZZ=ON \
    -DXLIMPORT_TESTS=OFF -DXLIMPORT_GUI=OFF >/dev/null
fi
cmake --build "$build" --target fuzzers

declare -A dictionary=(
  [compound_document]=cfb [biff8_loader]=biff8 [formula_decoder]=formula_tokens [formula_parser]=formula_text
  [zip_reader]=zip [xml_reader]=xml [openxml_package]=openxml [ods_package]=ods [sheet_read_ahead]=openxml
  [code_page_decoder]=code_pages [mapping_file]=mapping [number_format]=number_format [text_reader]=text
)
targets=${FUZZ_TARGETS:-compound_document biff8_loader formula_decoder formula_parser zip_reader xml_reader openxml_package ods_package sheet_read_ahead code_page_decoder mapping_file number_format text_reader}

corpus=${XLIMPORT_CORPUS_DIR:-$PWD/../shared/corpus}
[ -f "$corpus/MANIFEST.tsv" ] || corpus=$PWD/../../shared/corpus
extra=$build/corpus-seeds
if [ $smoke = 0 ] && [ -f "$corpus/MANIFEST.tsv" ] && [ ! -d "$extra" ]; then
  /usr/bin/python3 fuzz/make_seeds.py --corpus "$corpus" "$extra"
fi

mkdir -p "$build/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [ $minimise = 1 ]; then
  grown=${1:-$build/corpus}
  for target in $targets; do
    [ -d "$grown/$target" ] || continue
    merged=$(mktemp -d)
    small=$(mktemp -d)
    find "$grown/$target" -type f -size -$((${MAX_INPUT:-8192} + 1))c -exec cp -t "$small" {} +
    "$build/fuzz/fuzz_$target" -set_cover_merge=1 -timeout=60 -rss_limit_mb=1024 -malloc_limit_mb=512 \
      "$merged" "fuzz/seeds/$target" "$small" >"$build/$target-minimise.log" 2>&1
    rm -rf "fuzz/seeds/$target" "$small"
    mv "$merged" "fuzz/seeds/$target"
    chmod 755 "fuzz/seeds/$target"
    echo "$target: $(ls "fuzz/seeds/$target" | wc -l) inputs, $(du -sh --apparent-size "fuzz/seeds/$target" | cut -f1)"
  done
  exit 0
fi

failed=()
for target in $targets; do
  if [ $smoke = 1 ]; then
    work=$(mktemp -d)
  else
    work=$build/corpus/$target
    mkdir -p "$work"
  fi
  seeds=(fuzz/seeds/$target)
  # Inputs that once found a fault, kept by name whatever --minimise keeps.
  [ -d fuzz/regressions/$target ] && seeds+=(fuzz/regressions/$target)
  [ $smoke = 0 ] && [ -d "$extra/$target" ] && seeds+=("$extra/$target")
  echo "== $target: $seconds s"
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
    -malloc_limit_mb=512 -dict="fuzz/dict/${dictionary[$target]}.dict" \
    -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 "$work" "${seeds[@]}" \
    >"$build/$target.log" 2>&1; then
    failed+=("$target")
    tail -n 40 "$build/$target.log"
  fi
  grep -E "^stat::(number_of_executed_units|peak_rss_mb|new_units_added)" "$build/$target.log" | tr '\n' ' '
  echo
  [ $smoke = 1 ] && rm -rf "$work"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that found a fault: ${failed[*]} (inputs in $build/artifacts)" >&2
  exit 1
fi
