# Sourced by the benchmark scripts: a PostgreSQL cluster of the script's own
# (temporary, Unix socket only) unless $conninfo already names a server.
# Sets $conninfo and $tmp (empty for a server given); the cluster is stopped
# and removed when the script exits.
tmp=
pgcluster_cleanup() {
    if [ -n "$tmp" ]; then
        pgcluster_as_server "$pgcluster_bin/pg_ctl" -D "$tmp/data" -m fast stop >/dev/null 2>&1 || true
        rm -rf "$tmp"
    fi
}
pgcluster_as_server() {
    if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
pgcluster_start() {
    [ -z "${conninfo:-}" ] || return 0
    pgcluster_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    [ -x "$pgcluster_bin/initdb" ] || { echo "no PostgreSQL server programs under /usr/lib/postgresql" >&2; exit 1; }
    tmp=$(mktemp -d /tmp/buildoc-bench-XXXXXX)
    trap pgcluster_cleanup EXIT
    [ "$(id -u)" = 0 ] && chown postgres: "$tmp"
    pgcluster_as_server "$pgcluster_bin/initdb" -D "$tmp/data" -U buildoc -E UTF8 --no-locale \
        --auth-local=trust --auth-host=reject --no-instructions >/dev/null
    # Memory enough to hold the table, as a server for an office would have;
    # durability as shipped (fsync on): commits cost what they cost. An
    # office client keeps up to three connections (its window's, its search
    # worker's, the benchmark's check) and its listing borrows more.
    pgcluster_as_server "$pgcluster_bin/pg_ctl" -D "$tmp/data" -w -l "$tmp/server.log" \
        -o "-c listen_addresses= -c unix_socket_directories=$tmp -p 5432 -c shared_buffers=1GB -c max_connections=200" \
        start >/dev/null
    pgcluster_as_server "$pgcluster_bin/psql" -X -q -h "$tmp" -U buildoc -d postgres -c 'CREATE DATABASE bench'
    conninfo="host=$tmp port=5432 dbname=bench user=buildoc"
}
