#!/usr/bin/env bash
# failoverGroup.sh <command> <group> ...: the replication group of a build's
# failover self-check program (scripts/mariadb group mode; its ports, the
# passwords and the folders come from the environment).
#
#   setup <group> <data program> [args...]  resets the group, makes test_v3 on
#       the master with the data program (run with --host= and --user= of the
#       master and its further args; the password through the environment)
#       and waits, bounded, until both slaves applied it
#   run <group> <program> <suite> [options...]  runs one suite of the failover
#       program on the group: host texts, user, replication user and port map
#       as options, both passwords through the environment only
#   check <group>  the group's first shape again: the first server master and
#       writable, both slaves replicate from it, the test tables' checksums
#       equal on the three
#   log <group>  the failover log of the client library under the
#       application-data folder ($XDG_DATA_HOME) holds nothing: no automatic
#       failover ran (setup removes it)
#   stop <group>
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
cmd=$1 group=$2
shift 2
base=${QM_MARIADB_DIR:?QM_MARIADB_DIR}
gdir=$base/$group
wait_seconds=${QM_FAILOVER_GROUP_WAIT:-60}
failover_log=${XDG_DATA_HOME:-}/Harrowmeld/Quillomar/quillomar_clinet_err.log
case $cmd in setup | log) [ -n "${XDG_DATA_HOME:-}" ] || { echo "failoverGroup: no XDG_DATA_HOME" >&2; exit 2; } ;; esac

load() {
  [ -f "$gdir/group.env" ] || { echo "failoverGroup: no group $group in $base" >&2; exit 2; }
  # shellcheck disable=SC1091
  . "$gdir/group.env"
  while IFS='=' read -r key value; do
    case $key in USER) user=$value ;; esac
  done <"$CLIENT_ENV"
  password=$(cat "$gdir/password")
  repl_password=$(cat "$gdir/repl-password")
  map="$SERVICE_PORT1:$PORT1,$SERVICE_PORT2:$PORT2,$SERVICE_PORT3:$PORT3"
}

# SQL as root on server i, through its socket and standard input.
sql() {
  local s="SOCKET$1"
  mariadb --no-defaults -uroot --socket="${!s}" -N -B <<<"$2"
}

# The slave status column of server i by name (empty when it is no slave).
slave_column() {
  local s="SOCKET$1"
  mariadb --no-defaults -uroot --socket="${!s}" -E <<<"SHOW SLAVE STATUS" |
    awk -v c="$2" '{ sub(/^ +/, "") } $1 == c ":" { $1 = ""; sub(/^ /, ""); print }'
}

wait_applied() {
  local pos i
  pos=$(sql 1 "SELECT @@gtid_binlog_pos")
  for i in 2 3; do
    [ "$(sql "$i" "SELECT MASTER_GTID_WAIT('$pos', $wait_seconds)")" = 0 ] ||
      { echo "failoverGroup: server $i did not apply $pos within $wait_seconds s" >&2; return 1; }
  done
}

case $cmd in
setup)
  program=$1
  shift
  rm -f "$failover_log"
  "$root/scripts/mariadb" group reset "$group"
  load
  QM_CHECK_PASSWORD=$password QMWIRE_PORT_MAP=$map "$program" --host="127.0.0.1:$PORT1" --user="$user" "$@"
  wait_applied
  echo "failoverGroup: test_v3 on the three servers of $group"
  ;;
run)
  program=$1 suite=$2
  shift 2
  load
  export QM_CHECK_PASSWORD=$password QM_CHECK_REPL_PASSWORD=$repl_password QMWIRE_PORT_MAP=$map
  # an automatic failover of the resolver would run the build's role manager
  [ -n "${QM_FAILOVER_ROLECTL_DIR:-}" ] && export PATH=$QM_FAILOVER_ROLECTL_DIR:$PATH
  exec "$program" --host1="$HOST_TEXT1" --host2="$HOST_TEXT2" --host3="$HOST_TEXT3" --user="$user" \
    --repl_user="$REPL_USER" --port_map="$map" --run_test="$suite" \
    --log_level=test_suite --report_level=short --color_output=no "$@"
  ;;
check)
  load
  rc=0
  [ -z "$(sql 1 "SHOW SLAVE STATUS")" ] || { echo "server 1 replicates: it is no master" >&2; rc=1; }
  [ "$(sql 1 "SELECT @@read_only")" = 0 ] || { echo "server 1 is read only" >&2; rc=1; }
  for i in 2 3; do
    for _ in $(seq 1 $((wait_seconds * 10))); do
      [ "$(slave_column "$i" Slave_IO_Running)" = Connecting ] || break
      sleep 0.1
    done
    io=$(slave_column "$i" Slave_IO_Running) applier=$(slave_column "$i" Slave_SQL_Running)
    from=$(slave_column "$i" Master_Port)
    [ "$io/$applier/$from" = "Yes/Yes/$PORT1" ] ||
      { echo "server $i: receiver $io, applier $applier, master port $from (want Yes, Yes, $PORT1)" >&2; rc=1; }
  done
  if [ $rc = 0 ]; then
    wait_applied || rc=1
    sums=$(sql 1 "CHECKSUM TABLE test_v3.fieldtest, test_v3.timetest")
    for i in 2 3; do
      other=$(sql "$i" "CHECKSUM TABLE test_v3.fieldtest, test_v3.timetest")
      [ "$other" = "$sums" ] || { echo "server $i checksums differ: $other, master $sums" >&2; rc=1; }
    done
    echo "checksums: $(tr '\n\t' '; ' <<<"$sums")"
  fi
  [ $rc = 0 ] && echo "failoverGroup: server 1 master, servers 2 and 3 replicate from it, checksums equal"
  exit $rc
  ;;
log)
  logfile=$failover_log
  if [ -s "$logfile" ]; then
    echo "failoverGroup: an automatic failover ran; its log $logfile:" >&2
    cat "$logfile" >&2
    exit 1
  fi
  echo "failoverGroup: no automatic failover (log $logfile empty or absent)"
  ;;
stop)
  "$root/scripts/mariadb" group stop "$group"
  ;;
*)
  sed -n '2,18p' "$0"
  exit 2
  ;;
esac
