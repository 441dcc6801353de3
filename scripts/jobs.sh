# What the scripts share about their options (sourced): parallel jobs on
# every core unless --jobs N says otherwise, for machines that others use
# too, and --help, which prints the script's opening comment.
jobs=$(nproc)

# check_jobs <N>: N is a whole number from 1, or the script ends with 2.
check_jobs() {
  [[ ${1:-} =~ ^[1-9][0-9]*$ ]] && return 0
  echo "$(basename "$0"): --jobs takes a number of jobs from 1 up, not '${1:-}'" >&2
  exit 2
}

# The script's opening comment, up to its first "set" line.
show_help() { sed -n '2,/^set /{/^set /d;s/^# \{0,1\}//;p}' "$0"; }

# take_jobs_options <arguments>: for a script whose only options are
# --jobs N and --help.
take_jobs_options() {
  while [ $# -gt 0 ]; do
    case $1 in
      --jobs) check_jobs "${2:-}"; jobs=$2; shift 2 ;;
      --help) show_help; exit 0 ;;
      *) echo "usage: $0 [--jobs N] [--help]" >&2; exit 2 ;;
    esac
  done
}
