#!/usr/bin/env bash
# zentrel-log on the files an operator may hand it: it never aborts, prints
# what it can, says what it skipped and ends with its documented status.
#
#   zentrel-log-test.sh <zentrel-log> <a Zentrel.log written by the program>
set -uo pipefail
tool=$1 sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect <name> <status> <text in the output> -- <arguments>
# The tool's standard output is checked with its errors, unless `to` names
# where it goes instead: a file, or "closed".
expect() {
  local name=$1 status=$2 text=$3
  shift 4
  local output actual
  case ${to:-} in
    "") output=$(cd "$work" && "$tool" "$@" 2>&1) ;;
    closed) output=$(cd "$work" && "$tool" "$@" 2>&1 >&-) ;;
    *) output=$(cd "$work" && "$tool" "$@" 2>&1 >"$to") ;;
  esac
  actual=$?
  if [[ $actual -ne $status || $output != *"$text"* ]]; then
    echo "FAIL $name: status $actual (wanted $status), output:" >&2
    printf '%s\n' "$output" | head -5 >&2
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

mkdir "$work/folder"
expect "a folder" 2 "is a folder, not a log file" -- folder
expect "a missing file" 2 "cannot read missing.log: there is no such file" -- missing.log
if [ "$(id -u)" -ne 0 ]; then
  : >"$work/locked.log"
  chmod 000 "$work/locked.log"
  expect "an unreadable file" 2 "cannot read locked.log: it exists but cannot be opened" -- locked.log
else
  echo "skip an unreadable file (root reads every file)"
fi
expect "--help" 0 "usage: zentrel-log" -- --help

cp "$sample" "$work/Zentrel.log.tmp"
expect "only the leftover of a cut-short save" 0 "reading Zentrel.log.tmp, which a save cut short" --
cp "$sample" "$work/Zentrel.log"
expect "the log beside a leftover" 0 "Zentrel.log.tmp exists too" --

# Output that cannot be written is no success.
to=/dev/full expect "output to a full disk" 2 "the output could not be written" -- Zentrel.log
to=closed expect "output closed" 2 "the output could not be written" -- Zentrel.log

# A gigabyte with no line end: one line, skipped, read in pieces.
truncate -s 1G "$work/huge.log"
expect "a file of 1 GiB" 1 "0 lines printed, 1 skipped" -- huge.log

# The summary and the page, beside the plain print.
cp "$sample" "$work/sample.log"
expect "a summary" 0 "discs loaded: " -- --summary sample.log
expect "a page, and where it is" 0 "the page of sample.log (20 log lines) is $work/page.html" -- --html page.html sample.log
if ! grep -q "<svg" "$work/page.html"; then
  echo "FAIL a page: no timeline in page.html" >&2
  failures=$((failures + 1))
fi
expect "a page that cannot be written" 2 "cannot write folder" -- --html folder sample.log
expect "a page of its own is written anew" 0 "" -- --html page.html sample.log

# The page is never written over the log it would read, under any name, nor
# over a file that is not one of its pages: status 2, and every file stays.
#   refused <name> <set-up, run in a fresh folder> -- <arguments>
refused() {
  local name=$1 setup=$2 folder before after output actual
  shift 3
  folder=$(mktemp -d "$work/refused.XXXXXX")
  (cd "$folder" && eval "$setup")
  files() { (cd "$folder" && find . -type f -exec md5sum {} + | sort); }
  before=$(files)
  output=$(cd "$folder" && "$tool" "$@" 2>&1)
  actual=$?
  after=$(files)
  if [[ $actual -ne 2 || $output != *"nothing written"* || $before != "$after" ]]; then
    echo "FAIL $name: status $actual (wanted 2), output:" >&2
    printf '%s\n' "$output" | head -5 >&2
    [ "$before" == "$after" ] || echo "  and the files changed" >&2
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
refused "the page named as the log read by default" 'cp "$sample" Zentrel.log' -- --html Zentrel.log
refused "the page named as the log given" 'cp "$sample" my.log' -- --html my.log my.log
refused "the page a hard link to the log" 'cp "$sample" my.log && ln my.log page.html' -- --html page.html my.log
refused "the page a symbolic link to the log" 'cp "$sample" my.log && ln -s my.log page.html' -- --html page.html my.log
refused "the page another path to the log" 'cp "$sample" my.log && mkdir sub' -- --html sub/../my.log my.log
refused "the page over the leftover read in the log's place" 'cp "$sample" Zentrel.log.tmp' -- --html Zentrel.log.tmp
refused "the page named as the log's leftover" 'cp "$sample" Zentrel.log' -- --html Zentrel.log.tmp
refused "the page over a file that is not a page" 'cp "$sample" my.log && echo notes >notes.html' -- --html notes.html my.log
refused "the page over an empty file" 'cp "$sample" my.log && : >empty.html' -- --html empty.html my.log
expect "--html without its page" 2 "usage:" -- --html
expect "two logs" 2 "usage:" -- --summary a.log b.log

((failures == 0)) || exit 1
