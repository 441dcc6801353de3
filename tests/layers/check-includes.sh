#!/usr/bin/env bash
# Checks every #include of the source tree against the layers: which folders
# the code of each folder may include from. A wrong include fails with the
# file, the line and the rule it breaks.
#
#   check-includes.sh <source root>
#
# Dependencies point one way, downwards. A folder may always include its own
# headers; tests/ may include anything.
set -uo pipefail
root=${1:?usage: check-includes.sh <source root>}
cd "$root" || exit 2

# folder: the folders it may include from besides itself.
layers='
platform:
state:       platform
log:         platform
usb:         state platform
link:        state log platform
discovery:   usb link log state platform
ui:          platform
workflows:   discovery link log state ui platform
app:         workflows discovery usb link log state ui platform
sim:         platform
sim/program: sim app ui platform
sim/scheduler: platform
tools:       log state platform
tools/diag:  app discovery usb state ui platform
rig:         sim/program sim platform
'

find . -path ./build -prune -o -path ./tests -prune -o -path './.*' -prune -o \
  -type f \( -name '*.h' -o -name '*.cpp' \) -print | sed 's#^\./##' | sort |
  xargs -r awk -v layers="$layers" '
    function folder_of(path) {
      if (path ~ /^sim\/(program|scheduler)\//) { split(path, parts, "/"); return "sim/" parts[2] }
      if (path ~ /^tools\/diag\//) return "tools/diag"
      return substr(path, 1, index(path, "/") - 1)
    }
    # The Windows backends and the headless framework are chosen by the
    # programs (app/win32, sim/program) and the tests, never by the logic.
    function backend_user(path) { return path ~ /\/win32\// || path ~ /^ui\/headless\// || path ~ /^sim\/program\// }
    # Only the Windows backends, the simulated program'\''s panel and the
    # virtual device rig (its driver and device model) talk to Windows directly.
    function windows_user(path) { return path ~ /\/win32\// || path ~ /^sim\/program\// || path ~ /^rig\// }
    function fail(message) { print FILENAME ":" FNR ": " message > "/dev/stderr"; failures++ }
    BEGIN {
      n = split(layers, rows, "\n")
      for (i = 1; i <= n; i++) {
        if (rows[i] !~ /:/) continue
        split(rows[i], parts, ":")
        allowed[parts[1]] = " " parts[2] " "
        gsub(/[ \t]+/, " ", allowed[parts[1]])
      }
      windows = "^(windows|winioctl|setupapi|shellapi|dbt|commctrl|shlobj|objbase|winuser|wingdi)\\.h$"
    }
    FNR == 1 {
      folder = folder_of(FILENAME)
      if (!(folder in allowed)) fail("folder " folder "/ has no row in the layer table of tests/layers/check-includes.sh")
    }
    /^[ \t]*#[ \t]*include[ \t]*</ {
      header = tolower($0); sub(/^[^<]*</, "", header); sub(/>.*/, "", header)
      if (header ~ windows && !windows_user(FILENAME))
        fail("includes <" header ">: only the Windows backends (*/win32/) talk to Windows")
      next
    }
    /^[ \t]*#[ \t]*include[ \t]*"/ {
      included = $0; sub(/^[^"]*"/, "", included); sub(/".*/, "", included)
      if (included !~ /\//) next  # beside the file itself
      if (included == "platform/win32/Windows.h" && !windows_user(FILENAME)) {
        fail("includes \"" included "\": only the Windows backends (*/win32/) talk to Windows"); next
      }
      dir = FILENAME; sub(/\/[^\/]*$/, "", dir)
      incdir = included; sub(/\/[^\/]*$/, "", incdir)
      if ((included ~ /\/win32\// || included ~ /^ui\/headless\//) && dir != incdir && !backend_user(FILENAME)) {
        fail("includes \"" included "\": a backend is chosen by the programs and the tests, not by " folder "/"); next
      }
      target = folder_of(included)
      if (target != folder && index(allowed[folder], " " target " ") == 0) {
        rule = allowed[folder]; gsub(/^ +| +$/, "", rule)
        fail("includes \"" included "\": " folder "/ may include only from " (rule == "" ? "no other folder" : rule))
      }
    }
    END {
      if (failures) { print "check-includes: " failures " include(s) break the layers" > "/dev/stderr"; exit 1 }
    }'
layers_status=$?

# Threads, locks, condition waits, sleeps and clocks go through the seam
# (platform/Sync.h), so that a deterministic scheduler can take them over:
# only platform/ and the scheduler (sim/scheduler/, with its tests) use the
# std ones. A test that must run on real threads marks the line with
# "// not the seam: <why>". Nor does code the scheduler runs keep state in
# a thread_local: its threads are fibers on one system thread, which would
# share it (platform::CurrentThreadId() tells them apart); only the Windows
# window code, which never runs under it, may.
find . -path ./build -prune -o -path './.*' -prune -o -path ./platform -prune -o -path ./tests/layers/fixture -prune -o \
  -path ./sim/scheduler -prune -o -path ./tests/scheduler -prune -o \
  -type f \( -name '*.h' -o -name '*.cpp' \) -print | sed 's#^\./##' | sort |
  xargs -r awk '
    function fail(what, why) {
      sub(/[^_A-Za-z0-9:()]$/, "", what)
      if (why == "") why = "threads, locks, waits, sleeps and clocks go through platform/Sync.h"
      print FILENAME ":" FNR ": uses " what ": " why > "/dev/stderr"
      failures++
    }
    /^[ \t]*\/\// { next }
    FILENAME ~ /^tests\// && /\/\/ not the seam: / { next }
    {
      line = $0
      if (match(line, /std::j?thread([^:_A-Za-z0-9]|$)/)) fail("std::thread")
      else if (match(line, /std::(recursive_|timed_|recursive_timed_|shared_|shared_timed_)?mutex([^_A-Za-z0-9]|$)/)) fail(substr(line, RSTART, RLENGTH))
      else if (match(line, /std::condition_variable(_any)?/)) fail(substr(line, RSTART, RLENGTH))
      else if (match(line, /std::this_thread::sleep_(for|until)/)) fail(substr(line, RSTART, RLENGTH))
      else if (match(line, /[A-Za-z_]*[Cc]lock::now[ \t]*\(/)) fail(substr(line, RSTART, RLENGTH))
      else if (FILENAME !~ /^ui\/win32\// && match(line, /(^|[^_A-Za-z0-9])thread_local([^_A-Za-z0-9]|$)/))
        fail("thread_local", "the scheduler runs threads as fibers on one system thread; key per-thread state by platform::CurrentThreadId()")
    }
    END {
      if (failures) { print "check-includes: " failures " use(s) of threads, locks or clocks bypass the seam" > "/dev/stderr"; exit 1 }
    }'
seam_status=$?
if ((layers_status != 0 || seam_status != 0)); then exit 1; fi
echo "check-includes: every include follows the layers, and every thread, lock and clock goes through the seam"
