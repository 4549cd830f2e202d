#!/usr/bin/python3
"""A program's manual page against its --help.

checkManPage.py PAGE PROGRAM [OTHER_PROGRAM ...]

The page must render with man(1) without a warning; the options its OPTIONS section lists must be
exactly those PROGRAM's --help lists; and every option the page mentions anywhere must be one of
PROGRAM's or of the other programs' (a page may show a pipeline of them).
"""

import gzip
import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?:^|[\s,\[(])(--?[A-Za-z][A-Za-z0-9-]*)")


def help_options(program):
    text = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    options = set()
    for line in text.splitlines():
        if re.match(r"\s+-", line):
            column = re.split(r"\s{2,}", line.strip())[0]
            options.update(OPTION.findall(column))
    if not options:
        sys.exit(f"{program} --help lists no option")
    return options


def rendered(page):
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    run = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page],
                         capture_output=True, text=True, env=env)
    if run.returncode != 0 or run.stderr.strip():
        sys.exit(f"man -l {page} fails or warns:\n{run.stderr}")
    return run.stdout


def listed_options(text):
    """The options the OPTIONS section gives as the tags of its paragraphs."""
    section = re.search(r"^OPTIONS\n(.*?)^\S", text, re.S | re.M)
    if not section:
        sys.exit("the page has no OPTIONS section")
    options = set()
    for line in section.group(1).splitlines():
        # Tags are indented by 7 columns, their paragraphs by 14.
        if re.match(r" {7}-", line):
            options.update(OPTION.findall(line))
    return options


def main():
    page, program, others = sys.argv[1], sys.argv[2], sys.argv[3:]
    own = help_options(program)
    known = own.union(*(help_options(other) for other in others))
    listed = listed_options(rendered(page))
    failures = []
    if listed - own:
        failures.append(f"the page lists options {program} does not have: {sorted(listed - own)}")
    if own - listed:
        failures.append(f"the page leaves out options of {program}: {sorted(own - listed)}")
    opener = gzip.open if page.endswith(".gz") else open
    with opener(page, "rt", encoding="utf-8") as source:
        mentioned = set(OPTION.findall(source.read().replace("\\-", "-")))
    if mentioned - known:
        failures.append(f"the page mentions unknown options: {sorted(mentioned - known)}")
    if failures:
        sys.exit("\n".join(failures))
    print(f"{page}: {len(own)} options, as in {program} --help")


if __name__ == "__main__":
    main()
