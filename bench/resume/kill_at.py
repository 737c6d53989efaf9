#!/usr/bin/env python3
"""Starts a command and kills it (SIGKILL) once FILE holds at least BYTES:

    kill_at.py FILE BYTES COMMAND...

Prints the size FILE has after the kill ("killed <size>"), or, when the
command ended first, "ended <exit status> <size>". FILE's size is looked at
every millisecond."""

import os
import signal
import subprocess
import sys
import time


def size(path):
    try:
        return os.stat(path).st_size
    except FileNotFoundError:
        return 0


def main():
    path, limit, command = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while process.poll() is None:
        if size(path) >= limit:
            process.send_signal(signal.SIGKILL)
            process.wait()
            print(f"killed {size(path)}")
            return
        time.sleep(0.001)
    print(f"ended {process.returncode} {size(path)}")


if __name__ == "__main__":
    main()
