# SPDX-License-Identifier: Apache-2.0
"""The event catalogue (client/catalogue.json) is the one list of the shell's
page events, commands and error codes:
- the README's command table documents exactly its commands, and every event
  it or the notification paragraph names is a catalogued one; each command's
  row names its success, failure and progress events; the README's list of
  shell error codes is the catalogue's;
- the shell's own code sends events only through the generated names
  (PageEvent::...), never as string literals, which nothing would check.

    catalogue_use.py <source folder>
"""

import json
import os
import re
import sys

EVENT_SUFFIXES = ("Done", "Error", "Fail", "Finish", "Start", "Started", "Progress", "Abort",
                  "Changed", "Change", "Close", "Event", "Scanned")
# Calls that send a page event, with a literal where the name goes.
LITERAL_EVENT = re.compile(r"\b(?:emitEvent|invokeJSCall|emitFailure|openOrFail|answer|fail)\s*\("
                           r"[^;]*?(?:QStringLiteral|QLatin1String)\(\"([A-Za-z]+)\"\)")


def readme_table(readme):
    """Rows of the command table: (commands, events text)."""
    lines = readme.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("| command | arguments after"))
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        rows.append((re.findall(r"`([A-Za-z]+)`", cells[0]), cells[2]))
    return rows


def paragraph(readme, opening):
    start = readme.index(opening)
    end = readme.find("\n\n", start)
    return readme[start:end if end >= 0 else len(readme)]


def named_events(text):
    return {token for token in re.findall(r"`([A-Za-z]+)`", text) if token.endswith(EVENT_SUFFIXES)}


def check_readme(source, catalogue, failures):
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    events = set(catalogue["events"])
    commands = catalogue["commands"]
    rows = readme_table(readme)

    documented = [name for names, _ in rows for name in names]
    for name in sorted(set(commands) - set(documented)):
        failures.append("README: command %s of the catalogue has no row in the command table" % name)
    for name in sorted(set(documented) - set(commands)):
        failures.append("README: command %s of the command table is not in the catalogue" % name)

    for names, text in rows:
        for event in sorted(named_events(text) - events):
            failures.append("README: row %s names the event %s, which the catalogue does not list"
                            % (", ".join(names), event))
        # "…Finish" in a row of several commands stands for each one's event.
        shorthand = re.findall(r"`…([A-Za-z]+)`", text)
        for name in names:
            entry = commands.get(name, {})
            expected = [entry.get("done"), entry.get("fail")] + entry.get("progress", []) + entry.get("events", [])
            for event in filter(None, expected):
                if "`%s`" % event not in text and not any(name + suffix == event for suffix in shorthand):
                    failures.append("README: row %s does not name %s's event %s" % (", ".join(names), name, event))

    notes = paragraph(readme, "Notifications without a request")
    for event in sorted(named_events(notes) - events):
        failures.append("README: the notifications name %s, which the catalogue does not list" % event)
    for event in catalogue.get("notifications", []):
        if "`%s`" % event not in notes:
            failures.append("README: the notification %s is not in the notifications paragraph" % event)

    codes = set(re.findall(r"\b(6\d\d)\b", paragraph(readme, "Shell error codes:")))
    if codes != set(catalogue.get("codes", {})):
        failures.append("README: shell error codes %s, the catalogue's %s"
                        % (sorted(codes), sorted(catalogue.get("codes", {}))))


def check_code(source, failures):
    for folder in ("bridge", "services"):
        for name in sorted(os.listdir(os.path.join(source, folder))):
            if not name.endswith(".cpp"):
                continue
            with open(os.path.join(source, folder, name), encoding="utf-8") as f:
                text = f.read()
            for match in LITERAL_EVENT.finditer(text):
                line = text.count("\n", 0, match.start()) + 1
                failures.append("%s/%s:%d: the event %s is sent as a string literal; use PageEvent::%s"
                                % (folder, name, line, match.group(1), match.group(1)))


def main():
    source = sys.argv[1]
    with open(os.path.join(source, "client", "catalogue.json"), encoding="utf-8") as f:
        catalogue = json.load(f)
    failures = []
    check_readme(source, catalogue, failures)
    check_code(source, failures)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print("the README and the shell's code agree with the catalogue: %d commands, %d events, %d codes"
          % (len(catalogue["commands"]), len(catalogue["events"]), len(catalogue.get("codes", {}))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
