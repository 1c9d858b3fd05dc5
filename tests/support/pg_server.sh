#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for one ctest run: pg_server.sh start DIR | stop DIR.
# start: makes a new cluster (a stale one left by a killed run is stopped and
# removed first), listening on 127.0.0.1 on a free port and on a socket in DIR/cluster, local
# connections trusted, TCP connections by scram-sha-256 password; writes DIR/admin_url (the
# superuser's libpq URI) and DIR/user_password (the password of the role `orsanel_test`, which
# is no superuser). stop: stops the cluster, whatever state it is in, and removes it.
# initdb refuses to run as root: as root, the cluster belongs to the `postgres` user.
set -euo pipefail
action="${1:?usage: pg_server.sh start|stop DIR}"
dir="${2:?usage: pg_server.sh start|stop DIR}"
bindir="${PG_BINDIR:-$(pg_config --bindir 2>/dev/null || true)}"
[ -x "$bindir/initdb" ] || bindir=/usr/lib/postgresql/15/bin
# The cluster lives in DIR/cluster, or, when the postgres user cannot reach the build folder (a
# clone in /root, say), in a folder of its own under /tmp whose path DIR/cluster_location keeps.
cluster="$dir/cluster"
[ -f "$dir/cluster_location" ] && cluster="$(cat "$dir/cluster_location")"

as_owner() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

stop_cluster() {
  if [ -f "$cluster/data/postmaster.pid" ]; then
    as_owner "$bindir/pg_ctl" -D "$cluster/data" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
    # A postmaster that pg_ctl could not reach (its folder half removed): by its own pid.
    pid="$(head -n 1 "$cluster/data/postmaster.pid" 2>/dev/null || true)"
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && grep -q postgres "/proc/$pid/cmdline" 2>/dev/null; then
      kill -QUIT "$pid" 2>/dev/null || true
    fi
  fi
  rm -rf "$cluster"
  rm -f "$dir/admin_url" "$dir/user_password" "$dir/cluster_location"
  cluster="$dir/cluster"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

case "$action" in
stop)
  stop_cluster
  ;;
start)
  stop_cluster
  mkdir -p "$cluster"
  if [ "$(id -u)" = 0 ]; then
    chown postgres: "$cluster"
    # The postgres user must reach its folder through the build folder's parents.
    if ! runuser -u postgres -- test -w "$cluster"; then
      rmdir "$cluster"
      cluster="$(mktemp -d /tmp/orsanel-pg.XXXXXX)"
      chown postgres: "$cluster"
      printf '%s\n' "$cluster" > "$dir/cluster_location"
    fi
  fi
  chmod 700 "$cluster"
  admin_password="$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  user_password="$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  printf '%s\n' "$admin_password" > "$cluster/pwfile"
  [ "$(id -u)" = 0 ] && chown postgres: "$cluster/pwfile"
  as_owner "$bindir/initdb" -D "$cluster/data" -U postgres --pwfile="$cluster/pwfile" \
    --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$cluster/initdb.log" 2>&1 || {
    cat "$cluster/initdb.log" >&2; exit 1; }
  rm -f "$cluster/pwfile"
  started=""
  for attempt in 1 2 3 4 5; do
    port="$(free_port)"
    # fsync off: the cluster is thrown away after the run.
    if as_owner "$bindir/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 60 start \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $cluster -c fsync=off -c max_connections=300" >/dev/null; then
      started=yes; break
    fi
  done
  if [ -z "$started" ]; then
    echo "pg_server.sh: the server did not start" >&2
    cat "$cluster/server.log" >&2 || true
    exit 1
  fi
  as_owner "$bindir/psql" -h "$cluster" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -q \
    -c "CREATE ROLE orsanel_test LOGIN PASSWORD '$user_password' NOSUPERUSER NOCREATEDB NOCREATEROLE" >/dev/null
  printf 'postgresql://postgres:%s@127.0.0.1:%s/postgres\n' "$admin_password" "$port" > "$dir/admin_url.tmp"
  printf '%s\n' "$user_password" > "$dir/user_password"
  mv "$dir/admin_url.tmp" "$dir/admin_url"
  ;;
*)
  echo "usage: pg_server.sh start|stop DIR" >&2
  exit 2
  ;;
esac
