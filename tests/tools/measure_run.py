#!/usr/bin/python3
"""Runs a command and prints its exit status, its peak resident memory in KB and its wall time
in seconds on one line of standard output ("1 9480 0.041"); the command's own standard output
is dropped and its standard error goes to the file named first.

    measure_run.py ERRFILE COMMAND [ARGS...]

Measured here, from a small process, because a child forked from a large test process starts
with that process's peak already counted.
"""
import resource
import subprocess
import sys
import time

with open(sys.argv[1], "wb") as err:
    start = time.monotonic()
    status = subprocess.run(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=err,
                            stdin=subprocess.DEVNULL, close_fds=True).returncode
    seconds = time.monotonic() - start
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print(status if status >= 0 else 128 - status, peak, "%.3f" % seconds)
