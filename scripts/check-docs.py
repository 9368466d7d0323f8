#!/usr/bin/env python3
"""Checks the documentation pages (run by scripts/lint.sh docs):
- every relative link and image of every Markdown file names a file that exists, and every
  #anchor names a heading of the page it points to (GitHub's heading anchors);
- README.md starts with the two commands that CI and a new reader run first;
- every setting of the shipped config.ini and every console command the plugin registers has
  its row in README.md and in docs/operator.md (a command listed in HANDED_OVER has its row in
  the page named there instead, until those two pages take it in).
Prints one line per finding and exits 1 when there is any."""
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SKIPPED_FOLDERS = {".git", "build", "dist"}

README_START = """# Pacewarden

```sh
bash scripts/demo.sh    # set up, build both binaries, run the plugin in the simulated server
bash scripts/test.sh    # set up, build, run every test of both targets (Windows under Wine)
```
"""

# Commands whose rows stand in a page of their own for now: the README and the guide take them
# in, and then the entry goes.
HANDED_OVER = {"pcw_trace": os.path.join("docs", "evidence.md")}

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
INLINE_CODE = re.compile(r"(`+).*?\1")


def markdown_files():
    for folder, subfolders, files in os.walk(ROOT):
        subfolders[:] = sorted(d for d in subfolders if d not in SKIPPED_FOLDERS and not d.startswith("build"))
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def prose_lines(text):
    """The lines outside fenced code blocks, with their numbers."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        stripped = line.lstrip()
        marker = re.match(r"(```+|~~~+)", stripped)
        if marker:
            if fence is None:
                fence = marker.group(1)[0] * len(marker.group(1))
            elif stripped.startswith(fence):
                fence = None
            continue
        if fence is None:
            yield number, line


def heading_anchors(text):
    """The anchors GitHub gives the headings of a page: lower case, punctuation dropped,
    blanks as hyphens, a repeated anchor numbered -1, -2, ..."""
    anchors, seen = set(), {}
    for _, line in prose_lines(text):
        heading = re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not heading:
            continue
        title = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading.group(1))
        slug = re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        anchors.add(slug if count == 0 else f"{slug}-{count}")
    return anchors


def read(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


def check_links(findings):
    anchors = {}
    for page in markdown_files():
        text = read(page)
        where = os.path.relpath(page, ROOT)
        for number, line in prose_lines(text):
            for target in LINK.findall(INLINE_CODE.sub("", line)):
                if re.match(r"[a-z][a-z0-9+.-]*:", target):
                    continue  # a web address or mail link: not checked here
                path, _, anchor = target.partition("#")
                linked = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                if not os.path.exists(linked):
                    findings.append(f"{where}:{number}: link to a missing file: {target}")
                    continue
                if not anchor:
                    continue
                if not linked.endswith(".md") or os.path.isdir(linked):
                    findings.append(f"{where}:{number}: anchor on a file that is not a page: {target}")
                    continue
                if linked not in anchors:
                    anchors[linked] = heading_anchors(read(linked))
                if anchor not in anchors[linked]:
                    findings.append(f"{where}:{number}: no heading for the anchor: {target}")


def check_readme_start(findings):
    if not read(os.path.join(ROOT, "README.md")).startswith(README_START):
        findings.append("README.md: does not start with its title and the two commands (demo.sh, test.sh)")


def check_settings_and_commands(findings):
    names = re.findall(r"^([a-z_]+)\s*=", read(os.path.join(ROOT, "package", "config.ini")), re.M)
    for folder, _, files in os.walk(os.path.join(ROOT, "src")):
        for name in files:
            if name.endswith(".cpp"):
                source = read(os.path.join(folder, name))
                names += re.findall(r'pfnAddServerCommand\("([a-z_]+)"', source)
                names += re.findall(r'cvar_t\s+\w+\s*=\s*\{"([a-z_]+)"', source)
    if not names:
        findings.append("check-docs: found no setting or command to look for")

    def has_row(page, name):
        return re.search(r"^\|\s*`" + re.escape(name) + r"[` ]", read(os.path.join(ROOT, page)), re.M)

    for name in names:
        pages = [HANDED_OVER[name]] if name in HANDED_OVER else ["README.md", os.path.join("docs", "operator.md")]
        for page in pages:
            if not has_row(page, name):
                findings.append(f"{page}: no table row for `{name}`")


def main():
    findings = []
    check_links(findings)
    check_readme_start(findings)
    check_settings_and_commands(findings)
    for finding in findings:
        print(finding)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
