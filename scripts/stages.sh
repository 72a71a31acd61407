# Sourced by the test scripts. `stage NAME COMMAND...` runs one stage of a run
# and prints, as soon as it ends (passed or failed), how long it took: wall
# time, and the processor time (user and system) of every process it ran. The
# script that began the run prints every stage's figures again when it ends.

# Processor time, in clock ticks, of this shell's children that have ended:
# user and system (fields 16 and 17 of /proc/PID/stat; the name, field 2, may
# hold spaces, so the fields are counted from its closing parenthesis).
stage_child_ticks() {
  local stat
  read -r stat <"/proc/$$/stat"
  local -a fields
  read -r -a fields <<<"${stat##*) }"
  echo "${fields[13]} ${fields[14]}"
}

print_stage_times() {
  local status=$?
  if [ -s "$MORVI_STAGE_TIMES" ]; then
    echo "stage times ($(nproc) processors):"
    column -t -s $'\t' "$MORVI_STAGE_TIMES" 2>/dev/null || cat "$MORVI_STAGE_TIMES"
  fi
  rm -f "$MORVI_STAGE_TIMES"
  return "$status"
}

if [ -z "${MORVI_STAGE_TIMES:-}" ]; then
  MORVI_STAGE_TIMES=$(mktemp)
  export MORVI_STAGE_TIMES
  trap print_stage_times EXIT
fi

stage() {
  local name=$1
  shift
  local tick
  tick=$(getconf CLK_TCK)
  local -a before after
  read -r -a before <<<"$(stage_child_ticks)"
  local started=$SECONDS status=0
  "$@" || status=$?
  read -r -a after <<<"$(stage_child_ticks)"
  local line
  line=$(printf '%s\t%d s wall\t%d s user\t%d s system\t%s' "$name" $((SECONDS - started)) \
    $(((after[0] - before[0]) / tick)) $(((after[1] - before[1]) / tick)) \
    "$([ "$status" -eq 0 ] && echo passed || echo "failed ($status)")")
  echo "stage $line" | tr '\t' ' '
  echo "$line" >>"$MORVI_STAGE_TIMES"
  return "$status"
}
