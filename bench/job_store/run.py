#!/usr/bin/env python3
"""codex_jobs with its defaults over a job store of 100,000 rows: median of
50 calls. Goal: under 50 ms. The indexes let the newest jobs be read without
a full sort; the count is the one full pass left.

Usage: bench/job_store/run.py [--rows N] [--runs N]
"""
import argparse
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "tests"))
import support  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=50)
    args = parser.parse_args()
    with support.TempHome():
        mcp = support.load_script()
        db = mcp.job_store.open_store()
        now = time.time()
        states = ("done", "failed", "cancelled")
        db.execute("BEGIN")
        db.executemany(
            "INSERT INTO jobs (id, cwd, source, state, spec, created, output, provider) VALUES (?,?,?,?,?,?,?,?)",
            ((os.urandom(16).hex(), "/home/u/proj%d" % (i % 50), "s", states[i % 3],
              json.dumps({"task": "작업 %d " % i * 20, "writable": False, "tab": "탭"}), now - i,
              "/nonexistent/%d.jsonl" % i, "codex" if i % 2 else "agy") for i in range(args.rows)))
        db.execute("COMMIT")
        db.close()
        times = []
        for _ in range(args.runs):
            t0 = time.perf_counter()
            result, error = mcp.tool_calls.call_tool("codex_jobs", {})
            times.append(time.perf_counter() - t0)
            assert error is None and len(result["jobs"]) == 20, error
        median = statistics.median(times)
        print("codex_jobs over %d rows: median %.1f ms (goal < 50 ms)" % (args.rows, median * 1000))
        return 0 if median < 0.050 else 1


if __name__ == "__main__":
    sys.exit(main())
