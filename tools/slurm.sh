#!/usr/bin/env bash
# A one-node Slurm cluster on this machine (slurmctld and slurmd on
# localhost), for trying the batchtools_slurm plan of future.batchtools.
# Usage (as root):
#   tools/slurm.sh start   installs slurm-wlm and munge with apt-get when they
#                          are missing, starts munge if it is not running,
#                          then slurmctld and slurmd; waits for the node
#   tools/slurm.sh stop    stops the daemons it started (by their pid files)
# The configuration, state and logs live in QELVORN_SLURM_DIR (default
# /tmp/qelvorn-slurm), not in /etc/slurm: clients need
#   export SLURM_CONF=$QELVORN_SLURM_DIR/slurm.conf
# which `start` prints.
set -eu
dir=${QELVORN_SLURM_DIR:-/tmp/qelvorn-slurm}
conf=$dir/slurm.conf
export SLURM_CONF=$conf

say() { echo "slurm.sh: $*"; }

install_packages() {
  if command -v slurmctld >/dev/null && command -v slurmd >/dev/null && command -v munged >/dev/null; then
    return 0
  fi
  command -v apt-get >/dev/null || { say "slurmctld, slurmd or munged missing and no apt-get" >&2; exit 1; }
  say "installing slurm-wlm and munge"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends slurm-wlm munge >/dev/null
}

start_munge() {
  if munge -n 2>/dev/null | unmunge >/dev/null 2>&1; then
    say "munge already running"
    return 0
  fi
  if [ ! -s /etc/munge/munge.key ]; then
    mkdir -p /etc/munge
    dd if=/dev/urandom of=/etc/munge/munge.key bs=1024 count=1 status=none
  fi
  mkdir -p /run/munge /var/log/munge /var/lib/munge
  chown munge:munge /etc/munge /etc/munge/munge.key /run/munge /var/log/munge /var/lib/munge
  chmod 0400 /etc/munge/munge.key
  chmod 0700 /etc/munge
  runuser -u munge -- munged --force
  # ours to stop
  touch "$dir/munged.ours"
  for _ in $(seq 1 20); do
    munge -n | unmunge >/dev/null 2>&1 && { say "munge started"; return 0; }
    sleep 0.5
  done
  say "munge does not answer" >&2
  exit 1
}

write_conf() {
  local host cpus mem
  host=$(hostname -s)
  cpus=$(nproc)
  # a little under the machine's memory, in MB
  mem=$(awk '/^MemTotal/ { printf "%d", $2 / 1024 * 0.9 }' /proc/meminfo)
  mkdir -p "$dir/state" "$dir/spool" "$dir/log"
  cat >"$conf" <<EOF
ClusterName=qelvorn
SlurmctldHost=$host
SlurmUser=root
AuthType=auth/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
NodeName=$host CPUs=$cpus RealMemory=$mem State=UNKNOWN
PartitionName=main Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
}

running() { [ -s "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

start() {
  [ "$(id -u)" = 0 ] || { say "start needs root" >&2; exit 1; }
  install_packages
  mkdir -p "$dir"
  start_munge
  if running "$dir/slurmctld.pid"; then
    say "slurmctld already running"
  else
    write_conf
    slurmctld -f "$conf"
  fi
  running "$dir/slurmd.pid" || slurmd -f "$conf"
  for _ in $(seq 1 60); do
    if sinfo -h -o '%t' 2>/dev/null | grep -Eq '^(idle|mix|alloc)'; then
      say "node up: $(sinfo -h -o '%N %c CPUs %m MB %t')"
      say "clients: export SLURM_CONF=$conf"
      return 0
    fi
    sleep 1
  done
  say "the node did not come up; logs in $dir/log" >&2
  tail -n 20 "$dir/log/slurmctld.log" "$dir/log/slurmd.log" >&2 || true
  exit 1
}

stop_pid() {
  local file=$1 name=$2
  if running "$file"; then
    local pid
    pid=$(cat "$file")
    kill "$pid"
    for _ in $(seq 1 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
    say "$name stopped"
  fi
}

stop() {
  stop_pid "$dir/slurmd.pid" slurmd
  stop_pid "$dir/slurmctld.pid" slurmctld
  if [ -e "$dir/munged.ours" ]; then
    stop_pid /run/munge/munged.pid munged
    rm -f "$dir/munged.ours"
  fi
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
