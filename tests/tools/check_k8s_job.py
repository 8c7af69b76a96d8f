#!/usr/bin/python3
"""Parses the Kubernetes Indexed Job of docs/ and checks the fields the sharded batch relies
on: an Indexed batch/v1 Job whose completion count is the N of --shard K/N, K taken from
the completion index, pods that are not restarted in place, and a volume for the data."""
import re
import sys

import yaml

with open(sys.argv[1]) as f:
    docs = [d for d in yaml.safe_load_all(f) if d]
assert len(docs) == 1, "one object expected"
job = docs[0]
assert job["apiVersion"] == "batch/v1" and job["kind"] == "Job", job["kind"]


def body(obj):
    """The desired state of a Kubernetes object: its one field besides the type, the
    metadata and the status."""
    (key,) = set(obj) - {"apiVersion", "kind", "metadata", "status"}
    return obj[key]


job_body = body(job)
assert job_body["completionMode"] == "Indexed"
n = job_body["completions"]
assert isinstance(n, int) and n >= 1
assert 1 <= job_body["parallelism"] <= n
pod = body(job_body["template"])
assert pod["restartPolicy"] in ("Never", "OnFailure")
(container,) = pod["containers"]
script = " ".join(container.get("command", []) + container.get("args", []))
m = re.search(r'--shard "\$\{JOB_COMPLETION_INDEX\}/(\d+)"', script)
assert m, "--shard must take K from JOB_COMPLETION_INDEX"
assert int(m.group(1)) == n, "--shard N must equal completions"
assert "tessaly-cli batch" in script and "--out" in script and "--report" in script
mounts = {m["name"] for m in container["volumeMounts"]}
assert mounts <= {v["name"] for v in pod["volumes"]}, "every mount needs a volume"
print("Indexed Job with %d shards: ok" % n)
