#!/usr/bin/env bash
# runSuite.sh <program> <instance folder> <suite> [options...]
# Runs one suite of a self-check program ("*": every suite, in one
# process) against a private instance of scripts/mariadb: host, port and
# user from the instance's client.env, the password through the
# environment only (never on the command line).
set -euo pipefail
program=$1 dir=$2 suite=$3
shift 3
host= port= user= password=
while IFS='=' read -r key value; do
  case $key in
    HOST) host=$value ;;
    PORT) port=$value ;;
    USER) user=$value ;;
    PASSWORD) password=$value ;;
  esac
done <"$dir/client.env"
[ -n "$host" ] && [ -n "$port" ] || { echo "runSuite: no server in $dir/client.env" >&2; exit 2; }
export QM_CHECK_PASSWORD=$password
exec "$program" --host="$host:$port" --user="$user" --run_test="$suite" \
  --log_level=test_suite --report_level=short --color_output=no "$@"
