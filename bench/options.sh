# The options of the bench scripts that take only a number of runs and a work folder: --runs N,
# --work DIR and -h/--help (which prints the calling script's header comment). The caller sets the
# defaults of runs and work, then sources this file with "$@".
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -h|--help) awk 'NR > 1 && /^#/ {sub(/^# ?/, ""); print; next} NR > 1 {exit}' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
