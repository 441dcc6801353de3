# What the scripts share about parallel jobs (sourced): every core unless
# --jobs N says otherwise, for machines that others use too.
jobs=$(nproc)

# check_jobs <N>: N is a whole number from 1, or the script ends with 2.
check_jobs() {
  [[ ${1:-} =~ ^[1-9][0-9]*$ ]] && return 0
  echo "$(basename "$0"): --jobs takes a number of jobs from 1 up, not '${1:-}'" >&2
  exit 2
}
