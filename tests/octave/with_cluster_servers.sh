#!/bin/bash
# Runs a command beside N cluster servers of Octave's parallel package, each
# a machine of its own on this one: its own network namespace (linked to the
# command's by a bridge, on loopback addresses 127.0.1.K that never leave
# the namespaces created here), its own host name nodeK, and its own process
# and mount namespaces, so that killing a machine's first process ends
# everything the machine runs. Each server has a private /tmp (its pid file)
# and reads copies of its path (it runs as nobody, who may not read the
# checkout); the command and the servers share /etc/hosts (nodeK ->
# 127.0.1.K) and a scratch folder, the command's TMPDIR. Nothing is mounted
# over the command's own /tmp, where the checkout may be. The servers are
# started with scripts/fieldsweep-server.
#
#   with_cluster_servers.sh [--tunnel K]... [--unresolved K]... N SERVER_PATH OTHER_VERSION_PATH COMMAND...
#
# SERVER_PATH is the Octave path of every server; the last one has
# OTHER_VERSION_PATH in front of it. The command sees FIELDSWEEP_TEST_HOSTS
# (the host names), FIELDSWEEP_TEST_MACHINES (each machine's first process)
# and FIELDSWEEP_TEST_ON_MACHINE, a command that runs its arguments on
# machine K as the server's user (ON_MACHINE K COMMAND...), with the server
# script at $FIELDSWEEP_TEST_SERVER_SCRIPT.
#
# --tunnel K fences machine K's server ports to loopback with the rules of
# scripts/fieldsweep-server.nft, runs an SSH server on 127.0.1.K:22 that
# takes a key made for this run (login nobody, forwarding to the server's
# ports only), and opens an SSH tunnel from the command's 127.0.2.K:12501
# and :12502 to them; FIELDSWEEP_TEST_TUNNELS lists those addresses, in the
# order of the --tunnel options. --unresolved K leaves the command's name
# and address out of machine K's /etc/hosts, so that its server cannot
# reverse-resolve the command's address.
#
# Everything started here ends when the command does, or when this script
# is killed (the process namespace of the whole run dies with it). Exit
# status 77 (skipped) where namespaces cannot be made, or, with --tunnel,
# where there is no SSH server or nftables.
set -eu
arguments=("$@")
tunnels=() unresolved=()
while [ $# -gt 0 ]; do
  case $1 in
    --tunnel) tunnels+=("$2"); shift 2 ;;
    --unresolved) unresolved+=("$2"); shift 2 ;;
    *) break ;;
  esac
done
servers=$1 server_path=$2 other_version_path=$3
shift 3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
server_script=$here/../../scripts/fieldsweep-server

server=/usr/libexec/octave-pserver  # Debian's place for the parallel package's server
if [ ! -x "$server" ]; then
  echo "skipped: no $server (Debian: octave-parallel)"
  exit 77
fi
if [ ${#tunnels[@]} -gt 0 ] && ! { [ -x /usr/sbin/sshd ] && command -v ssh ssh-keygen nft >/dev/null; }; then
  echo "skipped: the tunnels need an SSH server and client and nftables (Debian: openssh-server, openssh-client, nftables)"
  exit 77
fi
if [ -z "${FIELDSWEEP_INSIDE_TEST_NAMESPACES:-}" ]; then
  if [ "$(id -u)" != 0 ] || ! unshare --net --mount --pid --fork true 2>/dev/null; then
    echo "skipped: network and process namespaces need root (unshare --net --mount --pid)"
    exit 77
  fi
  export FIELDSWEEP_INSIDE_TEST_NAMESPACES=1
  exec unshare --net --mount --pid --fork --kill-child --mount-proc "$0" "${arguments[@]}"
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

cp "$server_script" "$server_script.nft" "$scratch/"
server_script=$scratch/fieldsweep-server
# A machine without the command's name: its server cannot reverse-resolve it.
grep -v '^127\.0\.1\.254 ' "$scratch/hosts" > "$scratch/hosts-unresolved"
listed() {  # K, list...
  local k=$1 item
  shift
  for item in "$@"; do [ "$item" = "$k" ] && return 0; done
  return 1
}
# ON_MACHINE K COMMAND...: COMMAND on machine K (its namespaces, its
# OCTAVE_PATH), as the server's user.
on_machine=$scratch/on-machine
cat > "$on_machine" <<EOF
#!/bin/bash
exec nsenter -t "\$(cat $scratch/machine-\$1)" -n -u -p -m --wd=/ \\
  setpriv --reuid=65534 --regid=65534 --clear-groups \\
  env HOME=/tmp TMPDIR=/tmp OCTAVE_PATH="\$(cat $scratch/machine-\$1.path)" "\${@:2}"
EOF
chmod 755 "$on_machine"

if [ ${#tunnels[@]} -gt 0 ]; then
  # The command's end of the tunnels: 127.0.2.0/24 is local, as 127/8 is on
  # an ordinary machine. The key pairs, made for this run: the command's,
  # for logging in as nobody, and the SSH servers' host key.
  ip route add local 127.0.2.0/24 dev lo
  ssh_files=$scratch/ssh
  mkdir -m 755 "$ssh_files"
  ssh-keygen -q -t ed25519 -N '' -C fieldsweep-test -f "$ssh_files/client_key"
  ssh-keygen -q -t ed25519 -N '' -C fieldsweep-test-host -f "$ssh_files/host_key"
  # The key may only forward to the server's ports.
  key_options='restrict,port-forwarding,permitopen="127.0.0.1:12501",permitopen="127.0.0.1:12502",command="/bin/false"'
  echo "$key_options $(cat "$ssh_files/client_key.pub")" > "$ssh_files/authorized_keys"
  echo "127.0.1.* $(cat "$ssh_files/host_key.pub")" > "$ssh_files/known_hosts"
  cat > "$ssh_files/sshd_config" <<EOF
HostKey $ssh_files/host_key
AuthorizedKeysFile $ssh_files/authorized_keys
AllowUsers nobody
AuthenticationMethods publickey
UsePAM no
PidFile none
EOF
fi

hosts=() machines=()
for k in $(seq "$servers"); do
  unshare --net --uts --pid --mount --fork --kill-child sleep 3600 2>/dev/null &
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
  nsenter -t "$machine" -m -p sh -c 'mount -t proc proc /proc && mount -t tmpfs -o mode=1777 fieldsweep-server /tmp'
  if listed "$k" "${unresolved[@]}"; then
    nsenter -t "$machine" -m mount --bind "$scratch/hosts-unresolved" /etc/hosts
  fi
  path=$server_path
  [ "$k" = "$servers" ] && path=$other_version_path:$server_path
  echo "$machine" > "$scratch/machine-$k"
  echo "$path" > "$scratch/machine-$k.path"
  # The server script insists on fenced ports unless told the network is
  # closed: here the namespaces are.
  exposed=--exposed
  if listed "$k" "${tunnels[@]}"; then
    exposed=
    nsenter -t "$machine" -n nft -f "$scratch/fieldsweep-server.nft"
    # sshd's privilege separation folder is /run/sshd.
    nsenter -t "$machine" -m sh -c 'mount -t tmpfs -o mode=755 fieldsweep-sshd /run && mkdir -m 755 /run/sshd'
    nsenter -t "$machine" -n -u -p -m --wd=/ /usr/sbin/sshd -f "$ssh_files/sshd_config" -o "ListenAddress=127.0.1.$k:22"
  fi
  "$on_machine" "$k" "$server_script" start --octave "$(command -v octave-cli)" $exposed >/dev/null
  hosts+=(node$k) machines+=("$machine")
done
for machine in "${machines[@]}"; do
  for _ in $(seq 200); do
    nsenter -t "$machine" -n ss -Hltn 'sport = 12502' | grep -q . && break
    sleep 0.05
  done
done
tunnel_addresses=()
for k in "${tunnels[@]}"; do
  for _ in $(seq 200); do
    nsenter -t "${machines[k - 1]}" -n ss -Hltn 'sport = 22' | grep -q . && break
    sleep 0.05
  done
  ssh -F /dev/null -i "$ssh_files/client_key" -o UserKnownHostsFile="$ssh_files/known_hosts" \
      -o StrictHostKeyChecking=yes -o BatchMode=yes -o ExitOnForwardFailure=yes -f -N \
      -L "127.0.2.$k:12501:127.0.0.1:12501" -L "127.0.2.$k:12502:127.0.0.1:12502" "nobody@127.0.1.$k"
  tunnel_addresses+=("127.0.2.$k")
done

export FIELDSWEEP_TEST_HOSTS="${hosts[*]}" FIELDSWEEP_TEST_MACHINES="${machines[*]}" TMPDIR=$scratch/shared \
       FIELDSWEEP_TEST_ON_MACHINE=$on_machine FIELDSWEEP_TEST_SERVER_SCRIPT=$server_script \
       FIELDSWEEP_TEST_TUNNELS="${tunnel_addresses[*]}"
"$@"
