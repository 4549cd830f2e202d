"""What the README's table scripts read from a copterBenchmark JSON report."""
import json


def medians(path, single_runs=False):
    """The benchmarks of the report at `path` that carry a label and are medians of repetitions;
    with `single_runs`, also the runs of a report made without repetitions."""
    with open(path) as report:
        benchmarks = json.load(report)["benchmarks"]
    default = "median" if single_runs else None
    return [b for b in benchmarks
            if "label" in b and b.get("aggregate_name", default) == "median"]


def frames_order(label):
    """Sort key of a label such as "busy 1920x1080": the flight before busy, small pictures
    first."""
    scene, size = label.split()[:2]
    return scene != "flight", int(size.split("x")[0])
