# The simulation runner that simulate.sh and replay.sh drive (sourced after
# jobs.sh): zentrel-simulate, built again with $jobs jobs when it is missing
# or older than a source of a folder it is made of.
runner=build/native/tests/simulation/zentrel-simulate

# build_runner <status>: a runner that does not build ends the script with
# <status>.
build_runner() {
  if [ ! -x "$runner" ] || [ -n "$(find tests/simulation tests/replay tests/support sim link workflows discovery \
      app log state ui usb platform tools -newer "$runner" -name '*.[ch]*' -print -quit)" ]; then
    { cmake --preset native >/dev/null && cmake --build --preset native -j "$jobs" --target zentrel-simulate; } \
      || { echo "$(basename "$0" .sh): the runner did not build" >&2; exit "$1"; }
  fi
}
