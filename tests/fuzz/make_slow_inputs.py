#!/usr/bin/env python3
"""Writes the large inputs the document readers must refuse or read quickly, into OUT_DIR:
one object of 100,000 keys (about 1 MB) and a 6 MB document whose list has three million
entries, as a project document and as a session manifest. Too big to keep in the repository,
so scripts/fuzz makes them on every run."""
import pathlib
import sys

KEYS = 100_000
LIST_BYTES = 6 * 1024 * 1024

PROJECT_HEAD = '{"version":1,"isPortraitMode":false,"projectFPS":30,'
SESSION_HEAD = '{"schemaVersion":1,"id":"s","createdAt":"","appVersion":"",'


def many_keys(head, list_key):
    keys = ",".join(f'"k{i}":0' for i in range(KEYS))
    return f'{head}"{list_key}":[],{keys}}}'


def long_list(head, list_key):
    # The shortest entries that still count as entries: the reader learns their number from the
    # list before it looks at any of them.
    count = (LIST_BYTES - len(head) - 20) // 2
    return f'{head}"{list_key}":[{",".join(["0"] * count)}]}}'


def main():
    out = pathlib.Path(sys.argv[1])
    for kind, head, list_key, ext in (("project_document", PROJECT_HEAD, "tracks", "nolt"),
                                      ("session_manifest", SESSION_HEAD, "clips", "noltmeta")):
        folder = out / kind
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"many_keys.{ext}").write_text(many_keys(head, list_key))
        (folder / f"long_list.{ext}").write_text(long_list(head, list_key))


if __name__ == "__main__":
    main()
