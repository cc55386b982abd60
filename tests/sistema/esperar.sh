# Shared by the system test scripts (sourced).
# esperar_que SECONDS COMMAND [ARGS...]: runs COMMAND until it succeeds or SECONDS pass; its output
# is that of the successful run. Short polls, so a condition met early is seen early.
esperar_que() {
  local fin=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -ge $fin ] && return 1
    sleep 0.02
  done
}
