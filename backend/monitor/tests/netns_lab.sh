#!/bin/bash
# A small network of two namespaces for the collectors' tests:
#   app  (zkma<tag>): where the collectors run; 198.20.0.1 and 10.200.0.1, no
#                     default route; names come from /etc/netns/<app>/hosts.
#   host (zkmh<tag>): the test host. 198.20.0.2 serves HTTPS (a certificate
#                     of the lab's CA) for web.zk.test and api.zk.test;
#                     198.20.0.3-.6 serve certificates ending in 13, 28 and
#                     29 days and 12 hours ago; 198.20.0.7 answers plain text on
#                     443; 10.200.0.2 runs sshd for a key of the lab.
#
#   netns_lab.sh up <tag> <dir>    builds it; writes <dir>/env (KEY=value)
#                                  and makes <dir>/home, root's home folder
#                                  inside the app namespace (ssh reads its
#                                  known_hosts from there, not from $HOME)
#   netns_lab.sh down <tag> <dir>  removes it (also after a failed up)
#
# Needs root, ip(8), openssl, python3 and /usr/sbin/sshd.
set -euo pipefail

cmd=$1 tag=$2 dir=$3
here=$(cd "$(dirname "$0")" && pwd)
app=zkma$tag host=zkmh$tag
va=zka$tag vh=zkh$tag

down() {
  if [[ -f $dir/pids ]]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$dir/pids"
  fi
  # Whatever the tests started with the lab's runtime folder (keyring
  # daemons, also those the session bus activated).
  local p
  for p in $(pgrep -f gnome-keyring-daemon || true); do
    if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$dir/home/run"; then
      kill "$p" 2>/dev/null || true
    fi
  done
  ip netns del "$app" 2>/dev/null || true
  ip netns del "$host" 2>/dev/null || true
  rm -rf "/etc/netns/$app"
}

# Starts a server in the host namespace and remembers it (ip execs the
# server, so the pid is the server's own).
serve() {
  ip netns exec "$host" "$@" >>"$dir/servers.log" 2>&1 </dev/null &
  echo $! >>"$dir/pids"
}

# Waits until ip:port accepts a connection from the app namespace.
wait_port() {
  for _ in $(seq 1 300); do
    if ip netns exec "$app" timeout 1 bash -c "exec 3<>/dev/tcp/$1/$2" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "lab: nothing listens on $1:$2" >&2
  cat "$dir/servers.log" >&2 || true
  return 1
}

if [[ $cmd == down ]]; then
  down
  exit 0
fi

mkdir -p "$dir"
: >"$dir/pids"
trap 'down' ERR

ip netns add "$app"
ip netns add "$host"
ip link add "$va" type veth peer name "$vh"
ip link set "$va" netns "$app"
ip link set "$vh" netns "$host"
ip -n "$app" addr add 198.20.0.1/24 dev "$va"
ip -n "$app" addr add 10.200.0.1/24 dev "$va"
for a in 2 3 4 5 6 7; do ip -n "$host" addr add "198.20.0.$a/24" dev "$vh"; done
ip -n "$host" addr add 10.200.0.2/24 dev "$vh"
for ns in "$app" "$host"; do ip -n "$ns" link set lo up; done
ip -n "$app" link set "$va" up
ip -n "$host" link set "$vh" up

mkdir -p "/etc/netns/$app" "$dir/home/run"
chmod 700 "$dir/home/run"
awk -F: -v OFS=: -v home="$dir/home" '$3 == 0 { $6 = home } { print }' /etc/passwd >"/etc/netns/$app/passwd"
cat >"/etc/netns/$app/hosts" <<EOF
127.0.0.1 localhost
198.20.0.2 web.zk.test api.zk.test
198.20.0.3 tls13.zk.test
198.20.0.4 tls28.zk.test
198.20.0.5 tls29.zk.test
198.20.0.6 expired.zk.test
198.20.0.7 plain.zk.test
10.0.0.5 private.zk.test
EOF

# The lab's certificate authority, and the web host's certificate from it.
cd "$dir"
q() { "$@" >/dev/null 2>&1; }
q openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj /CN=zk-lab-ca
q openssl req -new -newkey rsa:2048 -nodes -keyout web.key -out web.csr -subj /CN=web.zk.test
printf 'subjectAltName=DNS:web.zk.test,DNS:api.zk.test\n' >web.ext
q openssl x509 -req -in web.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out web.pem -extfile web.ext
# Certificates that end in 13, 28 and 29 days.
for d in 13 28 29; do
  q openssl req -x509 -newkey rsa:2048 -nodes -keyout "tls$d.key" -out "tls$d.pem" -days "$d" -subj "/CN=tls$d.zk.test"
done
# One that ended a day ago, which only `openssl ca` can date.
cat >ca.cnf <<EOF
[ ca ]
default_ca = lab
[ lab ]
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
default_md = sha256
policy = any
[ any ]
commonName = supplied
EOF
: >index.txt
echo 1000 >serial
q openssl req -new -newkey rsa:2048 -nodes -keyout expired.key -out expired.csr -subj /CN=expired.zk.test
q openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr -out expired.pem \
  -startdate "$(date -u -d '-10 days' +%Y%m%d%H%M%SZ)" -enddate "$(date -u -d '-12 hours' +%Y%m%d%H%M%SZ)"

serve python3 "$here/netns_lab_web.py" 198.20.0.2 443 "$dir/web.pem" "$dir/web.key" "$dir/web-requests.log"
serve openssl s_server -quiet -accept 198.20.0.3:443 -cert tls13.pem -key tls13.key
serve openssl s_server -quiet -accept 198.20.0.4:443 -cert tls28.pem -key tls28.key
serve openssl s_server -quiet -accept 198.20.0.5:443 -cert tls29.pem -key tls29.key
serve openssl s_server -quiet -accept 198.20.0.6:443 -cert expired.pem -key expired.key
serve python3 -c '
import socket
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("198.20.0.7", 443)); s.listen(16)
while True:
    c, _ = s.accept()
    try: c.sendall(b"hello, this is not TLS\r\n")
    except OSError: pass
    c.close()
'

# sshd for root with a key of the lab, and a known_hosts for it.
mkdir -p "$dir/ssh" /run/sshd
chmod 700 "$dir/ssh"
q ssh-keygen -q -t ed25519 -N '' -f "$dir/ssh/host_key"
q ssh-keygen -q -t ed25519 -N '' -f "$dir/ssh/id_lab"
cp "$dir/ssh/id_lab.pub" "$dir/ssh/authorized_keys"
cat >"$dir/ssh/sshd_config" <<EOF
ListenAddress 10.200.0.2:22
HostKey $dir/ssh/host_key
AuthorizedKeysFile $dir/ssh/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile $dir/ssh/sshd.pid
EOF
serve /usr/sbin/sshd -D -e -f "$dir/ssh/sshd_config"
echo "10.200.0.2 $(cut -d' ' -f1,2 "$dir/ssh/host_key.pub")" >"$dir/ssh/known_hosts"

wait_port 198.20.0.2 443
for a in 3 4 5 6 7; do wait_port "198.20.0.$a" 443; done
wait_port 10.200.0.2 22

cat >"$dir/env" <<EOF
app=$app
host=$host
ca=$dir/ca.pem
requests=$dir/web-requests.log
ssh_key=$dir/ssh/id_lab
known_hosts=$dir/ssh/known_hosts
home=$dir/home
EOF
trap - ERR
