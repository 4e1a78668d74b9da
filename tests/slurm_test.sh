#!/usr/bin/env bash
# The cluster route on a real SLURM: munged, slurmctld and slurmd for
# localhost (Debian's munge, slurmctld, slurmd, slurm-client), started by
# the test under a folder of its own with ports of their own, and stopped
# at its end. On it:
# - the example Snakefile through the SLURM profile beside it, from a work
#   folder, over FLT files of both byte orders, a volume and a series of
#   each: every job sized by its rule, every output read back by
#   volume-import to the input's bytes;
# - a job that SLURM cancels before it starts ends the run with an error
#   within a minute instead of leaving it waiting;
# - the example nipype workflow with nipype's SLURM plugin.
#   slurm_test.sh EXAMPLES_FOLDER BUILD_FOLDER PYTHON
# Runs as root (slurmd starts the jobs as their user); ends with 77, which
# CTest counts as skipped, for any other user.
set -euo pipefail
examples=$(realpath "$1")
build=$(realpath "$2")
python=$3

fail() {
  echo "$*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || {
  echo "slurm_test.sh: slurmd runs jobs as root only; skipped for $(id -un)"
  exit 77
}
for program in munged slurmctld slurmd sbatch; do
  command -v "$program" >/dev/null || fail "$program is missing: scripts/install-packages \${cluster_test_packages[@]}"
done

# Every daemon that the test starts, stopped by its id at the end.
work=$(mktemp -d)
daemons=()
stop_cluster() {
  if [ ${#daemons[@]} -gt 0 ]; then
    squeue -h -o %i 2>/dev/null | xargs -r scancel 2>/dev/null || true
    kill "${daemons[@]}" 2>/dev/null || true
    wait "${daemons[@]}" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_cluster EXIT
# munged wants every user able to reach its socket's folder.
chmod 755 "$work"
cluster=$work/cluster
mkdir -p "$cluster/state" "$cluster/spool"

dd if=/dev/urandom of="$cluster/munge.key" bs=1024 count=1 status=none
chmod 400 "$cluster/munge.key"
munged --foreground --socket="$cluster/munge.socket" --key-file="$cluster/munge.key" \
  --pid-file="$cluster/munged.pid" --seed-file="$cluster/munged.seed" >"$cluster/munged.log" 2>&1 &
daemons+=($!)

read -r controller_port node_port < <("$python" -c '
import socket
ports = [socket.socket() for _ in range(2)]
for port in ports:
    port.bind(("127.0.0.1", 0))
print(*[port.getsockname()[1] for port in ports])')
# Half the memory, as SLURM drains a node that has less than it is said to.
memory_mb=$(awk '/^MemTotal:/ { print int($2 / 2048) }' /proc/meminfo)
# Ended jobs are kept an hour, for the checks of their sizes below.
cat >"$cluster/slurm.conf" <<EOF
ClusterName=flttest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$controller_port
SlurmdPort=$node_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$cluster/munge.socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
DefMemPerCPU=256
ReturnToService=2
MinJobAge=3600
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=$memory_mb State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$cluster/slurm.conf
slurmctld -D -f "$SLURM_CONF" >"$cluster/slurmctld.log" 2>&1 &
daemons+=($!)
slurmd -D -N localhost -f "$SLURM_CONF" >"$cluster/slurmd.log" 2>&1 &
daemons+=($!)
for _ in $(seq 100); do
  [ "$(sinfo -h -o %t 2>/dev/null)" = idle ] && break
  sleep 0.2
done
[ "$(sinfo -h -o %t 2>/dev/null)" = idle ] ||
  fail "the node did not become idle: $(tail -n 20 "$cluster"/*.log)"

# The jobs inherit this environment from sbatch: the built tools on PATH,
# the Python module for nipype's jobs.
export PATH=$build:$PATH PYTHONPATH=$build/python NIPYPE_NO_ET=1
# nipype's SLURM plugin names its jobs after LOGNAME.
export LOGNAME=${LOGNAME:-$(id -un)}
cd "$work"
mkdir run scans
"$python" - <<'EOF'
import numpy
values = numpy.random.default_rng(5)
for name, order, sizes in [("be3d", ">", (5, 4, 3)), ("le3d", "<", (4, 3, 2)), ("be4d", ">", (3, 4, 2, 3)),
                           ("le4d", "<", (4, 2, 3, 2))]:
    data = values.uniform(-1000, 1000, size=int(numpy.prod(sizes))).astype(order + "f4")
    header = numpy.array([len(sizes), *sizes, 4, data.size], dtype=order + "i4")
    with open("scans/%s.flt" % name, "wb") as flt:
        flt.write(header.tobytes() + data.tobytes())
EOF

# Snakemake from a work folder, through the profile.
cd run
timeout -k 10 150 snakemake --snakefile "$examples/Snakefile" --profile "$examples/slurm" --config folder=../scans \
  >snakemake.log 2>&1 || fail "snakemake through the SLURM profile failed: $(cat snakemake.log)"
for name in be3d le3d be4d le4d; do
  order=b
  [[ $name == le* ]] && order=l
  volume-import -q --posix-exit "../scans/$name.nii.gz" back.flt "$order"
  cmp "../scans/$name.flt" back.flt || fail "$name.nii.gz does not hold $name.flt"
  volume-import -q --posix-exit "../scans/$name-samples/$name.nrrd" back.flt "$order"
  cmp "../scans/$name.flt" back.flt || fail "$name-samples does not hold $name.flt"
done
# Each job sized by its rule (--time 10 minutes, --mem 256M, one CPU) and
# its SLURM log in the work folder.
jobs=$(squeue -h -t all -o '%j %T %l %m %C' | sort | uniq -c | sed 's/^ *//')
[ "$jobs" = "$(printf '4 samples COMPLETED 10:00 256M 1\n4 series COMPLETED 10:00 256M 1')" ] ||
  fail "the jobs in SLURM: $jobs"
[ -d .snakemake ] && [ "$(ls logs/slurm | wc -l)" -eq 8 ] || fail "the work folder holds $(ls -A . logs/slurm)"

# A job that SLURM no longer knows (ended longer ago than MinJobAge, no
# accounting database) counts as failed, so that no run waits for it.
verdict=$("$examples/slurm/slurm-status" "99999;flttest" 2>status.err)
unknown="slurm-status: SLURM no longer knows job 99999 (ended more than MinJobAge ago, no accounting database to ask);"
[ "$verdict" = failed ] && [ "$(cat status.err)" = "$unknown counted as failed" ] ||
  fail "slurm-status said $verdict of a job unknown to SLURM: $(cat status.err)"

# nipype's SLURM plugin: the example workflow's files, the NIfTI images
# read by nibabel, the FLT files (big-endian) by the Python module, hold
# the inputs' values.
timeout -k 10 150 "$python" "$examples/nipype-workflow.py" --plugin SLURM --plugin-args "sbatch_args=--time=00:10:00" \
  --work nipype-work --out nipype-results ../scans/be3d.flt ../scans/le4d.flt >nipype.log 2>&1 ||
  fail "the nipype workflow with the SLURM plugin failed: $(tail -n 40 nipype.log)"
"$python" - <<'EOF' || fail "the nipype workflow's files differ from its inputs"
import flt, nibabel, numpy
def bits(values):
    return numpy.asarray(values).astype("=f4").view(numpy.uint32)
for name in ("be3d", "le4d"):
    values = bits(flt.open("../scans/%s.flt" % name))
    assert numpy.array_equal(bits(flt.open("nipype-results/flt/%s.flt" % name)), values), name
    assert numpy.array_equal(bits(nibabel.load("nipype-results/nifti/%s.nii.gz" % name).dataobj), values), name
EOF

# A job that SLURM cancels while it waits (its partition down): the run
# ends with Snakemake's error, not a wait for ever. (A Snakemake that waits
# for cluster jobs does not end on SIGTERM: timeout kills it 10 s later.)
scontrol update PartitionName=test State=DOWN
mkdir ../held
cp ../scans/be3d.flt ../held/
timeout -k 10 60 snakemake ../held/be3d.nii.gz --snakefile "$examples/Snakefile" --profile "$examples/slurm" \
  --config folder=../held >cancelled.log 2>&1 &
run=$!
job=""
for _ in $(seq 150); do
  job=$(squeue -h -t PENDING -o %i)
  [ -n "$job" ] && break
  sleep 0.2
done
[ -n "$job" ] || fail "no job was submitted: $(cat cancelled.log)"
started=$SECONDS
scancel "$job"
status=0
wait "$run" || status=$?
[ "$status" -eq 1 ] || fail "snakemake ended with $status after its job was cancelled: $(cat cancelled.log)"
grep -q "^Error executing rule series on cluster (jobid: 0, external: $job," cancelled.log ||
  fail "snakemake did not tell of the cancelled job: $(cat cancelled.log)"
echo "SLURM ran the example Snakefile and nipype workflow;" \
  "a cancelled job ended its run $((SECONDS - started)) s later."
