#!/bin/bash
# Runs a command beside N cluster servers of Octave's parallel package, each
# a machine of its own on this one: its own network namespace (linked to the
# command's by a bridge, on loopback addresses 127.0.1.K that never leave
# the namespaces created here), its own host name nodeK, and its own process
# namespace, so that killing a machine's first process ends everything the
# machine runs. Each server has a private /tmp (its pid file) and reads
# copies of its path (it runs as nobody, who may not read the checkout); the
# command and the servers share /etc/hosts (nodeK -> 127.0.1.K) and a
# scratch folder, the command's TMPDIR. Nothing is mounted over the
# command's own /tmp, where the checkout may be.
#
#   with_cluster_servers.sh N SERVER_PATH OTHER_VERSION_PATH COMMAND...
#
# SERVER_PATH is the Octave path of every server; the last one has
# OTHER_VERSION_PATH in front of it. The command sees FIELDSWEEP_TEST_HOSTS
# (the host names) and FIELDSWEEP_TEST_MACHINES (each machine's first
# process). Everything started here ends when the command does, or when this
# script is killed (the process namespace of the whole run dies with it).
# Exit status 77 (skipped) where namespaces cannot be made.
set -eu
servers=$1 server_path=$2 other_version_path=$3
shift 3

server=/usr/libexec/octave-pserver  # Debian's place for the parallel package's server
if [ ! -x "$server" ]; then
  echo "skipped: no $server (Debian: octave-parallel)"
  exit 77
fi
if [ -z "${FIELDSWEEP_INSIDE_TEST_NAMESPACES:-}" ]; then
  if [ "$(id -u)" != 0 ] || ! unshare --net --mount --pid --fork true 2>/dev/null; then
    echo "skipped: network and process namespaces need root (unshare --net --mount --pid)"
    exit 77
  fi
  export FIELDSWEEP_INSIDE_TEST_NAMESPACES=1
  exec unshare --net --mount --pid --fork --kill-child --mount-proc "$0" "$servers" "$server_path" "$other_version_path" "$@"
fi

# Loopback addresses off the loopback device: only 127.0.0.1 stays on it,
# and 127.0.1.0/24 is routed over the bridge (route_localnet).
use_loopback_addresses() {
  ip link set lo up
  ip addr del 127.0.0.1/8 dev lo
  ip addr add 127.0.0.1/32 dev lo
  sysctl -qw net.ipv4.conf.all.route_localnet=1
}
use_loopback_addresses
# A bridge takes the lowest address of its ports unless given one: a machine
# killed would change it, and the others' packets to the client would go
# astray until their neighbour caches expired.
ip link add fieldsweep0 address 02:00:00:00:01:fe type bridge
sysctl -qw net.ipv4.conf.fieldsweep0.route_localnet=1
ip addr add 127.0.1.254/24 dev fieldsweep0
ip link set fieldsweep0 up

# This run's files, in this mount namespace only.
scratch=/mnt
mount -t tmpfs -o mode=755 fieldsweep-test "$scratch"
printf '127.0.0.1 localhost\n127.0.1.254 %s\n' "$(hostname)" > "$scratch/hosts"
for k in $(seq "$servers"); do
  printf '127.0.1.%d node%d\n' "$k" "$k" >> "$scratch/hosts"
done
mount --bind "$scratch/hosts" /etc/hosts
mkdir -m 1777 "$scratch/shared"
# Copies of the folders of a path, readable by all; prints the copies' path.
copy_path() {  # path, name
  local folders copies=() k=0
  IFS=: read -ra folders <<< "$1"
  for folder in "${folders[@]}"; do
    k=$((k + 1))
    cp -rL "$folder" "$scratch/$2-$k"
    copies+=("$scratch/$2-$k")
  done
  (IFS=:; echo "${copies[*]}")
}
server_path=$(copy_path "$server_path" path)
other_version_path=$(copy_path "$other_version_path" other)
chmod -R a+rX "$scratch"

hosts=() machines=()
for k in $(seq "$servers"); do
  unshare --net --uts --pid --fork --kill-child sleep 3600 2>/dev/null &
  holder=$!
  for _ in $(seq 100); do
    machine=$(cat /proc/$holder/task/$holder/children 2>/dev/null || true)
    [ -n "$machine" ] && break
    sleep 0.05
  done
  machine=${machine// /}
  ip link add fieldsweep0-$k type veth peer name uplink netns "$machine"
  ip link set fieldsweep0-$k master fieldsweep0 up
  nsenter -t "$machine" -n bash -c "$(declare -f use_loopback_addresses); use_loopback_addresses
    sysctl -qw net.ipv4.conf.uplink.route_localnet=1
    ip addr add 127.0.1.$k/24 dev uplink
    ip link set uplink up"
  nsenter -t "$machine" -u hostname node$k
  path=$server_path
  [ "$k" = "$servers" ] && path=$other_version_path:$server_path
  # The server refuses to run as root. It goes into the background itself,
  # inside the machine's process namespace.
  nsenter -t "$machine" -n -u -p unshare --mount \
    sh -c 'mount -t tmpfs -o mode=1777 fieldsweep-server /tmp && exec "$@"' server \
    setpriv --reuid=65534 --regid=65534 --clear-groups \
    env HOME=/tmp TMPDIR=/tmp OCTAVE_PATH="$path" \
    "$server" --octave-binary "$(readlink -f "$(command -v octave-cli)")" --no-auth >/dev/null
  hosts+=(node$k) machines+=("$machine")
done
for machine in "${machines[@]}"; do
  for _ in $(seq 200); do
    nsenter -t "$machine" -n ss -Hltn 'sport = 12502' | grep -q . && break
    sleep 0.05
  done
done

export FIELDSWEEP_TEST_HOSTS="${hosts[*]}" FIELDSWEEP_TEST_MACHINES="${machines[*]}" TMPDIR=$scratch/shared
"$@"
