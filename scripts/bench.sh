#!/usr/bin/env bash
# Builds and runs the benchmark programs under Wine (not part of the tests):
#   scripts/bench.sh            every benchmark
#   scripts/bench.sh resample   only bench_resample
# Each prints its own timings and the ratios against its reference loops.
#
# The album benchmark builds an album from 20 large wallpaper photographs of
# a Debian package and runs the peer tool (vipsthumbnail) on the same photos
# for the same two outputs (one process per size, quality 85) in the same
# run, then prints the ratio of the two times. It installs both packages when
# they are missing. VELMO_BENCH_CPUS (a taskset list such as "0,1") pins both
# to those cores; VELMO_BENCH_RUNS (default 3) is the number of runs of each,
# the best counting; VELMO_BENCH_WORKERS caps the photos the build works on
# at once (default: one per core, at most 8).
#
# Then a large album: the same photos under 10 names each (200 photos), the
# build and the peer each timed as whole processes (the album build with its
# Wine start and the wineserver's share), printing wall-clock time, CPU time
# (user and system apart), cores busy (CPU / wall), minor page faults (fresh
# pages touched), context switches (involuntary / voluntary) and peak memory
# of both and the ratio of the walls,
# and the same for a rebuild over the finished album (which replaces it);
# and a build of 1,000 photos (50 names each) for its peak memory alone.
# VELMO_BENCH_LARGE (default "200") and VELMO_BENCH_HUGE (default "1000";
# empty skips it) change those counts. The build's per-thread timeline (busy,
# waiting for memory, waiting for its turn, writing) comes with each run.
#
# "scripts/bench.sh window" measures the program's window from outside: the
# longest wait for it to answer while a folder of 1,000 photos is listed,
# previewed and added, and during a build of 200 photos; then, with small
# generated photos, while an album of 10,000 photos is first built and while
# it is rebuilt with 10 photos (VELMO_BENCH_WINDOW_ALBUM, default "10000",
# changes the count; empty leaves that part out).
#
# "scripts/bench.sh rows" measures the removal of every row of album lists
# of 500 to 3,000 rows against "Remove all" on the same lists, and the time
# per row of each size against the smallest.
#
# "scripts/bench.sh hostile" measures the window the same way over files
# that state 16000 x 16000 pictures in little data and the tests' kept
# hostile files: each previewed, all added, an album built, and a build
# cancelled with Esc (not part of the default run: its pictures take about
# a minute to make, once).
#
# "scripts/bench.sh lab" builds a photo lab's list, scaled down
# (scripts/lab_pictures.py: 150 TIFF scans, then line-art EMF/WMF drawings
# of 12, 24, 40 and 64 MB, then eight PNGs; VELMO_BENCH_LAB_SCANS and
# VELMO_BENCH_LAB_DRAWINGS change them) with this build's bench_album and
# with the one in VELMO_BENCH_OLD_BUILD (the build folder of the code to
# compare with), alternating, VELMO_BENCH_RUNS rounds (default 5), the
# first of each round changing; it prints each build's wall time, peak
# memory and the reads of the photos' pictures ("-" from a build that does
# not count them), the medians and their ratio, and the machine's load
# before and after. The lab is made once in ${TMPDIR:-/tmp}/velmo-lab-bench
# and again whenever the counts asked differ from those it was made with.
#
# "scripts/bench.sh costly" times big single pictures on the roads a user
# meets (bench/costly_bench.cpp: a plain load into a fresh picture and into
# a reused one, the facts read, the small preview, the enlarged preview),
# each file and road in a process of its own, with this build and with the
# one in VELMO_BENCH_OLD_BUILD, alternating, VELMO_BENCH_RUNS rounds
# (default 3; without it only this build), the best of each counting; the files: the kept hostile
# 16000-pixel vector box and 11000-in-8000 run-length metafile, and a
# 16000 x 16000 JPEG and an 8000-pixel metafile frame made once (by
# bench_memory) in ${TMPDIR:-/tmp}/velmo-costly-bench. It prints per file
# and road the new and the old seconds and their ratio, and the machine's
# load before and after.
#
# "scripts/bench.sh beside" measures an album build beside the enlarged
# preview at 100 % (bench_memory --beside): (a) a 16000-pixel TGA shown
# read whole beside a build of eight 16000-pixel PNGs, resizing on; (b) a
# 12000-pixel JPEG beside eight 8000-pixel JPEGs, resizing off; each build
# also without the preview, in a process of its own. It prints each run's
# peak private bytes and working set, what the read budget held with the
# preview shown and at most, and the build's wall time, with the machine's
# load; as a build begins to wait for memory held outside it the preview
# gives its whole picture back (as the window does), and a build that then
# says it waits for the memory the preview's copy holds has the preview let
# go after VELMO_BENCH_PATIENCE seconds (default 10), as its user would; the
# line says when each happened. With VELMO_BENCH_OLD_BUILD (the build folder of the code to compare
# with) both builds run, alternating, VELMO_BENCH_RUNS rounds (default 2).
# VELMO_BENCH_BESIDE_SIDES ("16000 16000 12000 8000": the preview's and the
# photos' sides of each scene) and VELMO_BENCH_PHOTOS (8) change the
# scenes; the pictures are made once (those of 16000 pixels take minutes).
#
# "scripts/bench.sh typing" measures a key's echo in the album list's title
# over a list of 5,000 rows, with one row selected and with 100, and prints
# the ratio of the two.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/scripts/setup.sh"
source "$top/scripts/wine-env.sh"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  names=($(cd "$top/bench" && ls *_bench.cpp | sed 's/_bench\.cpp$//'))
fi
targets=()
for n in "${names[@]}"; do targets+=("bench_$n"); done
# The hostile run drives the window benchmark's program, the lab run the
# album benchmark's.
builds=()
for t in "${targets[@]}"; do
  t=${t/bench_hostile/bench_window}
  t=${t/bench_beside/bench_memory}
  # The costly run makes its generated pictures with bench_memory.
  [ "$t" = bench_costly ] && builds+=(bench_memory)
  builds+=("${t/bench_lab/bench_album}")
done
bash "$top/scripts/build.sh" --target "${builds[@]}"
velmo_wine_prefix

# The photos: every JPEG of the wallpaper package whose long side is at
# least 2560 pixels, copied under unique names.
album_photos() {
  local dest=$1
  if ! dpkg -s plasma-workspace-wallpapers libvips-tools >/dev/null 2>&1; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      plasma-workspace-wallpapers libvips-tools >/dev/null
  fi
  rm -rf "$dest"
  mkdir -p "$dest"
  local f size w h name
  for f in /usr/share/wallpapers/*/contents/images*/*.jpg; do
    [ -L "$f" ] && continue
    size=$(basename "$f" .jpg)
    w=${size%x*}
    h=${size#*x}
    [ "$w" -ge 2560 ] || [ "$h" -ge 2560 ] || continue
    name=$(echo "$f" | sed 's|/usr/share/wallpapers/||; s|/contents/images||; s|/|_|g')
    cp "$f" "$dest/$name"
  done
}

# Seconds of wall-clock time of a command.
seconds_of() {
  local a b
  a=$(date +%s.%N)
  "$@" >/dev/null
  b=$(date +%s.%N)
  echo "$b - $a" | bc -l
}

# The photos of Source under Copies names each in Dest (hard links when
# they can be: the same bytes for both tools either way).
album_copies() {
  local source=$1 dest=$2 copies=$3 f i
  rm -rf "$dest"
  mkdir -p "$dest"
  for f in "$source"/*.jpg; do
    for i in $(seq -w 1 "$copies"); do
      ln "$f" "$dest/c${i}_$(basename "$f")" 2>/dev/null || cp "$f" "$dest/c${i}_$(basename "$f")"
    done
  done
}

# User + system seconds of a process from /proc (0 when it is gone).
cpu_of_pid() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  echo "$stat" | awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz }'
}

# Runs a command under /usr/bin/time (its output into Out.stdout); prints
# "wall cpu peak_kb user sys minor_faults involuntary_cs voluntary_cs".
measure() {
  local out=$1; shift
  /usr/bin/time -f "%e %U %S %M %R %c %w" -o "$out" "$@" >"$out.stdout" 2>/dev/null || true
  # A program that ended with a failure status (a lab build that left
  # pictures out) has a line of its own before the figures.
  awk '/^[0-9]/ { printf "%s %.3f %s %s %s %s %s %s\n", $1, $2 + $3, $4, $2, $3, $5, $6, $7 }' "$out"
}

# The large-album case: Count photos, the build against the peer, whole
# processes, best wall of the runs.
bench_album_large() {
  local work=$1 count=$2 with_peer=$3 runs=$4
  local copies=$(( (count + 19) / 20 ))
  local dir="$work/photos$count"
  album_copies "$work/photos" "$dir" "$copies"
  local n
  n=$(ls "$dir" | wc -l)
  echo "-- $n photos ($copies names per photo), whole processes, best of $runs"
  local best_peer="" peer_line="" best_ours="" ours_line="" line wall cpu mem r
  if [ "$with_peer" = 1 ]; then
    for r in $(seq "$runs"); do
      rm -rf "$work/peer"
      mkdir -p "$work/peer/Images" "$work/peer/Thumbnails"
      local a b
      a=$(measure "$work/peer-a" "${pin[@]}" vipsthumbnail --size 1000 -o "$work/peer/Images/%s.jpg[Q=85]" "$dir"/*.jpg)
      b=$(measure "$work/peer-b" "${pin[@]}" vipsthumbnail --size 140 -o "$work/peer/Thumbnails/tn_%s.jpg[Q=85]" "$dir"/*.jpg)
      # Both processes summed (the larger peak).
      line=$(echo "$a $b" | awk '{ printf "%.3f %.3f %d %.3f %.3f %d %d %d\n", $1 + $9, $2 + $10,
        ($3 > $11 ? $3 : $11), $4 + $12, $5 + $13, $6 + $14, $7 + $15, $8 + $16 }')
      wall=${line%% *}
      if [ -z "$best_peer" ] || [ "$(echo "$wall < $best_peer" | bc -l)" = 1 ]; then best_peer=$wall; peer_line=$line; fi
    done
  fi
  local photos_w program_w album_w server before after
  photos_w=$(winepath -w "$dir")
  program_w=$(winepath -w "$VELMO_BUILD_DIR/app")
  album_w=$(winepath -w "$work/album")
  # One wineserver for the runs, started here so that its CPU time is known.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -f -p &
  server=$!
  sleep 0.5
  velmo_wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  # One build of the album: the fields of measure, the wineserver's CPU
  # time during the build added to the build's (and to its system time,
  # where the server's work belongs), then the server's CPU time.
  album_run() {
    local before after line
    before=$(cpu_of_pid "$server")
    line=$(measure "$work/album-time" "${pin[@]}" "$top/scripts/wine-exec.sh" \
      "$VELMO_BUILD_DIR/bench/bench_album.exe" "$photos_w" "$program_w" "$album_w" 1)
    after=$(cpu_of_pid "$server")
    echo "$line $before $after" | awk '{ s = $10 - $9; printf "%.3f %.3f %d %.3f %.3f %d %d %d %.3f\n",
      $1, $2 + s, $3, $4, $5 + s, $6, $7, $8, s }'
  }
  # Each run builds the album afresh, then again over the finished album
  # (a rebuild, which also replaces the previous album's files).
  local best_rebuild="" rebuild_line=""
  for r in $(seq "$runs"); do
    rm -rf "$work/album/bench"
    line=$(album_run)
    wall=${line%% *}
    if [ -z "$best_ours" ] || [ "$(echo "$wall < $best_ours" | bc -l)" = 1 ]; then
      best_ours=$wall
      ours_line=$line
      cp "$work/album-time.stdout" "$work/album-report"
    fi
    [ "$with_peer" = 1 ] || continue
    line=$(album_run)
    wall=${line%% *}
    if [ -z "$best_rebuild" ] || [ "$(echo "$wall < $best_rebuild" | bc -l)" = 1 ]; then
      best_rebuild=$wall
      rebuild_line=$line
    fi
  done
  wineserver -k >/dev/null 2>&1 || true
  wait "$server" 2>/dev/null || true
  cat "$work/album-report" 2>/dev/null | tr -d '\r' | sed 's/^/   /'
  printf '%-34s %8s %8s %8s %8s %6s %9s %14s %8s\n' "" "wall s" "cpu s" "user s" "sys s" "busy" \
    "min flt" "ctx sw inv/vol" "peak MB"
  row() {
    echo "$2" | awk -v name="$1" '{ printf "%-34s %8.2f %8.2f %8.2f %8.2f %6.2f %9d %14s %8.0f\n", name, $1, $2,
      $4, $5, ($1 > 0 ? $2 / $1 : 0), $6, $7 "/" $8, $3 / 1024 }'
  }
  [ -n "$peer_line" ] && row "peer (vipsthumbnail, both sizes)" "$peer_line"
  row "album build (whole Wine process)" "$ours_line"
  echo "$ours_line" | awk '{ printf "  of its cpu and sys the wineserver: %.2f s\n", $9 }'
  [ -n "$rebuild_line" ] && row "album rebuild over the album" "$rebuild_line"
  [ -n "$peer_line" ] && printf 'ratio album / peer (%s photos): %.2f\n' "$n" "$(echo "$best_ours / $best_peer" | bc -l)"
  [ -n "$peer_line" ] && [ -n "$best_rebuild" ] &&
    printf 'ratio rebuild / peer (%s photos): %.2f; rebuild - build: %.2f s\n' "$n" \
      "$(echo "$best_rebuild / $best_peer" | bc -l)" "$(echo "$best_rebuild - $best_ours" | bc -l)"
  return 0
}

bench_album() {
  local work=${TMPDIR:-/tmp}/velmo-album-bench
  local runs=${VELMO_BENCH_RUNS:-3}
  local pin=()
  [ -n "${VELMO_BENCH_CPUS:-}" ] && pin=(taskset -c "$VELMO_BENCH_CPUS")
  album_photos "$work/photos"
  local count
  count=$(ls "$work/photos" | wc -l)
  echo "photos: $count, $(cd "$work/photos" && ls | tr '\n' ' ')"
  echo "cores: ${VELMO_BENCH_CPUS:-all ($(nproc))}"

  # The peer: one process per output size over all photos.
  local peer best_peer="" t
  peer() {
    rm -rf "$work/peer"
    mkdir -p "$work/peer/Images" "$work/peer/Thumbnails"
    "${pin[@]}" vipsthumbnail --size 1000 -o "$work/peer/Images/%s.jpg[Q=85]" "$work"/photos/*.jpg 2>/dev/null
    "${pin[@]}" vipsthumbnail --size 140 -o "$work/peer/Thumbnails/tn_%s.jpg[Q=85]" "$work"/photos/*.jpg 2>/dev/null
  }
  for _ in $(seq "$runs"); do
    t=$(seconds_of peer)
    if [ -z "$best_peer" ] || [ "$(echo "$t < $best_peer" | bc -l)" = 1 ]; then best_peer=$t; fi
  done
  /usr/bin/time -f "%M" -o "$work/peer-mem" "${pin[@]}" vipsthumbnail --size 1000 \
    -o "$work/peer/Images/%s.jpg[Q=85]" "$work"/photos/*.jpg 2>/dev/null

  mkdir -p "$work/album"
  local out
  out=$(/usr/bin/time -f "%M" -o "$work/album-mem" "${pin[@]}" \
    "$top/scripts/wine-exec.sh" "$VELMO_BUILD_DIR/bench/bench_album.exe" \
    "$(winepath -w "$work/photos")" "$(winepath -w "$VELMO_BUILD_DIR/app")" "$(winepath -w "$work/album")" "$runs" |
    tr -d '\r')
  echo "$out"
  local ours
  ours=$(echo "$out" | sed -n 's/^album_seconds //p')
  printf 'peer (vipsthumbnail, both sizes): %.3f s, peak memory %.0f MB\n' "$best_peer" \
    "$(echo "$(cat "$work/peer-mem") / 1024" | bc -l)"
  printf 'album build: %.3f s, peak memory %.0f MB (largest process of the Wine run)\n' "$ours" \
    "$(echo "$(cat "$work/album-mem") / 1024" | bc -l)"
  printf 'ratio album / peer: %.2f\n' "$(echo "$ours / $best_peer" | bc -l)"

  local large huge
  for large in ${VELMO_BENCH_LARGE-200}; do bench_album_large "$work" "$large" 1 "$runs"; done
  for huge in ${VELMO_BENCH_HUGE-1000}; do bench_album_large "$work" "$huge" 0 1; done
}

# The photo lab, scaled down, built by this code and by the code in
# VELMO_BENCH_OLD_BUILD in turn (see the head of this file).
bench_lab() {
  local work=${TMPDIR:-/tmp}/velmo-lab-bench
  local runs=${VELMO_BENCH_RUNS:-5}
  local old=${VELMO_BENCH_OLD_BUILD:?set VELMO_BENCH_OLD_BUILD to the build folder of the code to compare with}
  # The lab is made again when it was made with other counts (lab.made
  # holds the counts it was made with; a lab without it is made again).
  local counts="${VELMO_BENCH_LAB_SCANS:-150} ${VELMO_BENCH_LAB_DRAWINGS:-12 24 40 64}"
  if [ ! -d "$work/lab" ] || [ "$(cat "$work/lab.made" 2>/dev/null)" != "$counts" ]; then
    rm -rf "$work/lab" "$work/lab.made"
    # shellcheck disable=SC2086
    python3 "$top/scripts/lab_pictures.py" "$work/lab" "${VELMO_BENCH_LAB_SCANS:-150}" \
      ${VELMO_BENCH_LAB_DRAWINGS:-12 24 40 64}
    echo "$counts" >"$work/lab.made"
  fi
  echo "lab: $(ls "$work/lab" | wc -l) files, $(du -sh --apparent-size "$work/lab" | cut -f1)"
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  mkdir -p "$work/album"
  local lab_w album_w
  lab_w=$(winepath -w "$work/lab")
  album_w=$(winepath -w "$work/album")
  local -a walls_new=() walls_old=()
  lab_run() {
    local which=$1 dir=$2 line reads
    rm -rf "$work/album/bench"
    line=$(VELMO_BENCH_ALL_FILES=1 measure "$work/lab-$which" "$top/scripts/wine-exec.sh" \
      "$dir/bench/bench_album.exe" "$lab_w" "$(winepath -w "$dir/app")" "$album_w" 1)
    reads=$(tr -d '\r' <"$work/lab-$which.stdout" | sed -n 's/^reads per photo (last run): //p')
    # An older build may not count its reads.
    [ -n "$reads" ] || reads=-
    printf '  %-4s wall %7.2f s  peak %5.0f MB  reads: %s  %s\n' "$which" "${line%% *}" \
      "$(echo "$line" | awk '{ print $3 / 1024 }')" "$reads" \
      "$(tr -d '\r' <"$work/lab-$which.stdout" | grep -E '^(photos|left out)' | tr '\n' ' ')"
    echo "${line%% *}" >"$work/lab-$which.wall"
  }
  local r
  for r in $(seq "$runs"); do
    echo "-- round $r (load $(cut -d' ' -f1 /proc/loadavg))"
    if [ $((r % 2)) = 1 ]; then
      lab_run new "$VELMO_BUILD_DIR"; walls_new+=("$(cat "$work/lab-new.wall")")
      lab_run old "$old"; walls_old+=("$(cat "$work/lab-old.wall")")
    else
      lab_run old "$old"; walls_old+=("$(cat "$work/lab-old.wall")")
      lab_run new "$VELMO_BUILD_DIR"; walls_new+=("$(cat "$work/lab-new.wall")")
    fi
  done
  median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }
  local mn mo
  mn=$(median "${walls_new[@]}")
  mo=$(median "${walls_old[@]}")
  printf 'median wall: new %.2f s, old %.2f s, new / old %.3f (%s rounds)\n' "$mn" "$mo" "$(echo "$mn / $mo" | bc -l)" "$runs"
  printf 'per round new / old:'
  for r in $(seq 0 $((runs - 1))); do printf ' %.3f' "$(echo "${walls_new[$r]} / ${walls_old[$r]}" | bc -l)"; done
  echo
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
}

# Big single pictures read by this code and by the code in
# VELMO_BENCH_OLD_BUILD in turn (see the head of this file).
bench_costly() {
  local work=${TMPDIR:-/tmp}/velmo-costly-bench
  local runs=${VELMO_BENCH_RUNS:-3}
  # Without an older build (the run of every benchmark) only this build's
  # times are printed.
  local old=${VELMO_BENCH_OLD_BUILD:-}
  [ -z "$old" ] || [ -f "$old/bench/bench_costly.exe" ] || {
    echo "no bench_costly.exe in $old/bench" >&2
    return 1
  }
  mkdir -p "$work"
  velmo_start_session
  trap velmo_end_session EXIT
  local memory="$VELMO_BUILD_DIR/bench/bench_memory.exe"
  [ -s "$work/big-16000.jpg" ] ||
    "$top/scripts/wine-exec.sh" "$memory" --write jpg 16000 16000 "$(winepath -w "$work/big-16000.jpg")"
  [ -s "$work/frame-8000.emf" ] ||
    "$top/scripts/wine-exec.sh" "$memory" --write emf 8000 8000 "$(winepath -w "$work/frame-8000.emf")"
  local hostile=$top/tests/fixtures/io/hostile
  local files=("$work/big-16000.jpg" "$work/frame-8000.emf" "$hostile/pxv-one-16000px-box-slow-mem.pxv"
    "$hostile/emf-stretchdibits-rle8-11000-slow.emf")
  local roads=(load facts small-preview enlarged-preview)
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  # best[tree:file:road] = "seconds ok"
  declare -A best=()
  one() {
    local tree=$1 dir=$2 road=$3 file=$4 name line r s ok
    [ -n "$dir" ] || return 0
    while read -r r s ok; do
      [ -n "$ok" ] || continue
      name="$tree:$(basename "$file"):$r"
      if [ -z "${best[$name]:-}" ] || [ "$(echo "$s < ${best[$name]%% *}" | bc -l)" = 1 ]; then
        best[$name]="$s $ok"
      fi
    done < <(VELMO_TEST_TIMEOUT=300 "$top/scripts/wine-exec.sh" "$dir/bench/bench_costly.exe" "$road" \
      "$(winepath -w "$file")" 2>/dev/null | tr -d '\r' | grep -E '^[a-z-]+ [0-9.]+ [01]$')
  }
  local round f road
  for round in $(seq "$runs"); do
    echo "-- round $round (load $(cut -d' ' -f1 /proc/loadavg))"
    for f in "${files[@]}"; do
      for road in "${roads[@]}"; do
        if [ $((round % 2)) = 1 ]; then
          one new "$VELMO_BUILD_DIR" "$road" "$f"; one old "$old" "$road" "$f"
        else
          one old "$old" "$road" "$f"; one new "$VELMO_BUILD_DIR" "$road" "$f"
        fi
      done
    done
  done
  printf '%-46s %-17s %8s %8s %9s\n' file road "new s" "old s" "new/old"
  local name n o
  for f in "${files[@]}"; do
    for road in load-fresh load-reused facts small-preview enlarged-preview; do
      name="$(basename "$f"):$road"
      n=${best[new:$name]:-}
      o=${best[old:$name]:-}
      printf '%-46s %-17s %8s %8s %9s %s\n' "$(basename "$f")" "$road" "${n%% *}" "${o%% *}" \
        "$([ -n "$n" ] && [ -n "$o" ] && printf '%.2f' "$(echo "${n%% *} / ${o%% *}" | bc -l)")" \
        "$([ "${n#* }" = 0 ] && printf '(new: no picture) ')$([ "${o#* }" = 0 ] && printf '(old: no picture)')"
    done
  done
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  velmo_end_session
  trap - EXIT
}

# The window's answers (bench/window_bench.cpp): a folder of 1,000 photos
# listed, previewed and added, then a build of 200 photos, on a private
# virtual display; prints the longest wait for the window in each.
bench_window() {
  local work=${TMPDIR:-/tmp}/velmo-window-bench
  album_photos "$work/photos"
  album_copies "$work/photos" "$work/photos1000" 50
  album_copies "$work/photos" "$work/photos200" 10
  rm -rf "$work/photos"
  rm -rf "$work/albums"
  mkdir -p "$work/albums"
  velmo_start_session
  trap velmo_end_session EXIT
  "$top/scripts/wine-exec.sh" "$VELMO_BUILD_DIR/bench/bench_window.exe" "$(winepath -w "$VELMO_BUILD_DIR/app/Velmo.exe")" \
    "$(winepath -w "$work/photos1000")" 1000 "$(winepath -w "$work/photos200")" 200 "$(winepath -w "$work/albums")" |
    tr -d '\r'
  local many=${VELMO_BENCH_WINDOW_ALBUM-10000}
  if [ -n "$many" ]; then
    # Small photos (one JPEG of 64 x 48 under many names): the album's
    # size in files is what counts here, not the image work.
    rm -rf "$work/small$many" "$work/small10" "$work/albums"
    mkdir -p "$work/small$many" "$work/small10" "$work/albums"
    convert -size 64x48 gradient:navy-orange -quality 85 "$work/small.jpg"
    local i
    for i in $(seq -w 1 "$many"); do ln "$work/small.jpg" "$work/small$many/s$i.jpg"; done
    for i in $(seq -w 1 10); do cp "$work/small.jpg" "$work/small10/t$i.jpg"; done
    "$top/scripts/wine-exec.sh" "$VELMO_BUILD_DIR/bench/bench_window.exe" \
      "$(winepath -w "$VELMO_BUILD_DIR/app/Velmo.exe")" - 0 "$(winepath -w "$work/small$many")" "$many" \
      "$(winepath -w "$work/albums")" "$(winepath -w "$work/small10")" 10 | tr -d '\r'
  fi
  velmo_end_session
  trap - EXIT
}

# The window's answers over files that state big pictures over little data
# or are damaged (bench/window_bench.cpp --hostile): 16000 x 16000 PNG, GIF
# and Deflate TIFF pictures (scripts/big_pictures.py, made once; about a
# minute), the kept hostile files of the tests, and one small photo; each
# previewed, all added, built, and built again with Esc 2 s in.
bench_hostile() {
  local work=${TMPDIR:-/tmp}/velmo-hostile-bench
  mkdir -p "$work/files"
  [ -f "$work/big/big-16000.gif" ] || { mkdir -p "$work/big" && python3 "$top/scripts/big_pictures.py" "$work/big"; }
  rm -rf "$work/files" "$work/albums"
  mkdir -p "$work/files" "$work/albums"
  cp "$work"/big/* "$top"/tests/fixtures/io/hostile/*.* "$work/files/"
  rm -f "$work/files/README.md"
  convert -size 640x480 gradient:navy-orange -quality 85 "$work/files/photo.jpg"
  local count
  count=$(find "$work/files" -maxdepth 1 -type f | wc -l)
  velmo_start_session
  trap velmo_end_session EXIT
  "$top/scripts/wine-exec.sh" "$VELMO_BUILD_DIR/bench/bench_window.exe" --hostile \
    "$(winepath -w "$VELMO_BUILD_DIR/app/Velmo.exe")" "$(winepath -w "$work/files")" "$count" \
    "$(winepath -w "$work/albums")" | tr -d '\r'
  velmo_end_session
  trap - EXIT
}

# A key's echo in the album list's title (bench/typing_bench.cpp): a list of
# 5,000 rows, typed into with one row selected and with 100; on a private
# virtual display. VELMO_BENCH_TYPING ("rows selected keys", default
# "5000 100 60") changes the counts.
bench_typing() {
  local work=${TMPDIR:-/tmp}/velmo-typing-bench
  mkdir -p "$work"
  velmo_start_session
  trap velmo_end_session EXIT
  # shellcheck disable=SC2086
  "$top/scripts/wine-exec.sh" "$VELMO_BUILD_DIR/bench/bench_typing.exe" \
    "$(winepath -w "$VELMO_BUILD_DIR/app/Velmo.exe")" "$(winepath -w "$work")" ${VELMO_BENCH_TYPING:-5000 100 60} |
    tr -d '\r'
  velmo_end_session
  trap - EXIT
}

# The removal of every row of the album list against "Remove all"
# (bench/rows_bench.cpp), by list size; on a private virtual display.
# VELMO_BENCH_ROWS (default "500 1000 2000 3000") changes the sizes.
bench_rows() {
  local work=${TMPDIR:-/tmp}/velmo-rows-bench
  mkdir -p "$work"
  velmo_start_session
  trap velmo_end_session EXIT
  # shellcheck disable=SC2086
  "$top/scripts/wine-exec.sh" "$VELMO_BUILD_DIR/bench/bench_rows.exe" \
    "$(winepath -w "$VELMO_BUILD_DIR/app/Velmo.exe")" "$(winepath -w "$work")" ${VELMO_BENCH_ROWS:-500 1000 2000 3000} |
    tr -d '\r'
  velmo_end_session
  trap - EXIT
}

# An album build beside the enlarged preview at 100 %, with and without
# the preview, this code and VELMO_BENCH_OLD_BUILD's in turn (see the head
# of this file).
bench_beside() {
  local work=${TMPDIR:-/tmp}/velmo-beside-bench
  local runs=${VELMO_BENCH_RUNS:-2} count=${VELMO_BENCH_PHOTOS:-8}
  local -a sides=(${VELMO_BENCH_BESIDE_SIDES:-16000 16000 12000 8000})
  local -a dirs=(new "$VELMO_BUILD_DIR")
  [ -n "${VELMO_BENCH_OLD_BUILD:-}" ] && dirs+=(old "$VELMO_BENCH_OLD_BUILD")
  mkdir -p "$work"
  velmo_start_session
  trap velmo_end_session EXIT
  local maker="$VELMO_BUILD_DIR/bench/bench_memory.exe"
  # One picture of a kind and side, made once; the photos are its copies.
  picture() {
    local kind=$1 side=$2 file="$work/$3"
    if [ ! -s "$file" ]; then
      local t0=$SECONDS
      "$top/scripts/wine-exec.sh" "$maker" --write "$kind" "$side" "$side" "$(winepath -w "$file")" >/dev/null ||
        { echo "could not write $file"; rm -f "$file"; return 1; }
      echo "made $3 in $((SECONDS - t0)) s" >&2
    fi
  }
  picture tga "${sides[0]}" "preview-${sides[0]}.tga"
  picture png "${sides[1]}" "photo-${sides[1]}.png"
  picture jpg "${sides[2]}" "preview-${sides[2]}.jpg"
  picture jpg "${sides[3]}" "photo-${sides[3]}.jpg"
  local scene i
  # Each scene's photos: a folder of their own per side and count.
  photos_of() { echo "$work/photos-$([ "$1" = a ] && echo "${sides[1]}.png" || echo "${sides[3]}.jpg")-$count"; }
  for scene in a b; do
    local src=$([ $scene = a ] && echo "photo-${sides[1]}.png" || echo "photo-${sides[3]}.jpg")
    mkdir -p "$(photos_of $scene)"
    for i in $(seq "$count"); do
      [ -s "$(photos_of $scene)/$i-$src" ] || cp "$work/$src" "$(photos_of $scene)/$i-$src"
    done
  done
  beside_run() {
    local which=$1 dir=$2 scene=$3 preview=$4 resize line album="$work/album-$1"
    resize=$([ "$scene" = a ] && echo 1 || echo 0)
    rm -rf "$album"
    mkdir -p "$album"
    local -a photos=()
    for f in "$(photos_of "$scene")"/*; do photos+=("$(winepath -w "$f")"); done
    line=$("$top/scripts/wine-exec.sh" "$dir/bench/bench_memory.exe" --beside "$preview" "$resize" \
      "$(winepath -w "$dir/app")" "$(winepath -w "$album")" "${photos[@]}" | tr -d '\r' | grep '^preview' || true)
    printf '  %-3s scene %s %s\n' "$which" "$scene" "${line:-(no result)}"
  }
  local r k
  for r in $(seq "$runs"); do
    echo "-- round $r (load $(cut -d' ' -f1-3 /proc/loadavg))"
    for scene in a b; do
      local shown=$([ $scene = a ] && echo "preview-${sides[0]}.tga" || echo "preview-${sides[2]}.jpg")
      # The first build of each round changes.
      local -a order=(0 2)
      [ $((r % 2)) = 0 ] && order=(2 0)
      for k in "${order[@]}"; do
        [ -n "${dirs[$((k + 1))]:-}" ] || continue
        beside_run "${dirs[$k]}" "${dirs[$((k + 1))]}" $scene "$(winepath -w "$work/$shown")"
        beside_run "${dirs[$k]}" "${dirs[$((k + 1))]}" $scene -
      done
    done
  done
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  velmo_end_session
  trap - EXIT
}

for t in "${targets[@]}"; do
  echo "== $t"
  if [ "$t" = bench_album ]; then
    bench_album
  elif [ "$t" = bench_window ]; then
    bench_window
  elif [ "$t" = bench_typing ]; then
    bench_typing
  elif [ "$t" = bench_lab ]; then
    bench_lab
  elif [ "$t" = bench_costly ]; then
    bench_costly
  elif [ "$t" = bench_rows ]; then
    bench_rows
  elif [ "$t" = bench_beside ]; then
    bench_beside
  elif [ "$t" = bench_hostile ]; then
    bench_hostile
  else
    "$top/scripts/wine-exec.sh" "$VELMO_BUILD_DIR/bench/$t.exe"
  fi
done
