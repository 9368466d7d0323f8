#!/usr/bin/env python3
"""Checks the documentation pages (run by scripts/lint.sh docs):
- every relative link and image of every Markdown file names a file that exists, and every
  #anchor names a heading of the page it points to (GitHub's heading anchors);
- README.md starts with the two commands that CI and a new reader run first;
- every console command the plugin registers has its row in README.md and docs/operator.md;
- every setting of the code's settings tables (src/config/settings.cpp, read as the compiler
  sees them: the tables' names, kinds and ranges, the records' built-in values, the section
  headers of src/config/config_file.cpp) has a row in a table of its section in README.md and
  docs/operator.md and a line in package/config.ini, and every default and range they give is
  the code's: table columns "Default" and "Range", prose "`name` (value)", the shipped file's
  "(low to high)" comments, its "built-in value" notes and its values (a value that is not the
  built-in one must say so with a "built-in value" note). Rows of a section the code does not
  read are not checked;
- the release's README.txt (docs/operator.md without its parts marked "not in the release")
  points only to its own headings and names nothing that the release does not hold.
Prints one line per finding and exits 1 when there is any.

  --release-readme   print the release's README.txt instead (scripts/release.sh packs it)
  --reading-time     print the words of the guide's essentials and the minutes they take
"""
import os
import re
import struct
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SKIPPED_FOLDERS = {".git", "build", "dist"}
GUIDE = os.path.join("docs", "operator.md")
SHIPPED_CONFIG = os.path.join("package", "config.ini")
SETTINGS_PAGES = ("README.md", GUIDE)
# Pages whose prose may name a default as "`name` (value)".
PROSE_PAGES = SETTINGS_PAGES + (os.path.join("docs", "detection.md"), os.path.join("docs", "clock-check.md"))

README_START = """# Pacewarden

```sh
bash scripts/demo.sh    # set up, build both binaries, run the plugin in the simulated server
bash scripts/test.sh    # set up, build, run every test of both targets (Windows under Wine)
```
"""

# Lines that open and close a part of the guide that only the source tree has.
NOT_IN_RELEASE = "<!-- not in the release -->"
END_NOT_IN_RELEASE = "<!-- end: not in the release -->"
END_OF_ESSENTIALS = "<!-- end of the essentials -->"
# What the release's README.txt must not name: the archive holds none of it.
SOURCE_TREE_WORDS = ("pacewarden-sim", "scripts/", "docs/", "sim/", "src/", "tests/", ".md", "ctest", "build/")
WORDS_A_MINUTE = 230  # technical text, read with care

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
INLINE_CODE = re.compile(r"(`+).*?\1")


class Tree:
    """The files read, with texts a test puts in their place (relative path -> text)."""

    def __init__(self, root, replaced=None):
        self.root = root
        self.replaced = dict(replaced or {})

    def read(self, relative):
        relative = os.path.normpath(relative)
        if relative in self.replaced:
            return self.replaced[relative]
        with open(os.path.join(self.root, relative), encoding="utf-8") as file:
            return file.read()

    def exists(self, relative):
        return os.path.normpath(relative) in self.replaced or os.path.exists(os.path.join(self.root, relative))

    def files(self, folder, suffixes):
        found = []
        for where, subfolders, names in os.walk(os.path.join(self.root, folder)):
            subfolders[:] = sorted(d for d in subfolders if d not in SKIPPED_FOLDERS and not d.startswith("build"))
            for name in sorted(names):
                if name.endswith(suffixes):
                    found.append(os.path.relpath(os.path.join(where, name), self.root))
        return found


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


def links(text):
    for number, line in prose_lines(text):
        for target in LINK.findall(INLINE_CODE.sub("", line)):
            yield number, target


def check_links(tree, findings):
    anchors = {}
    for page in tree.files("", ".md"):
        for number, target in links(tree.read(page)):
            if re.match(r"[a-z][a-z0-9+.-]*:", target):
                continue  # a web address or mail link: not checked here
            path, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not tree.exists(linked):
                findings.append(f"{page}:{number}: link to a missing file: {target}")
                continue
            if not anchor:
                continue
            if not linked.endswith(".md") or os.path.isdir(os.path.join(tree.root, linked)):
                findings.append(f"{page}:{number}: anchor on a file that is not a page: {target}")
                continue
            if linked not in anchors:
                anchors[linked] = heading_anchors(tree.read(linked))
            if anchor not in anchors[linked]:
                findings.append(f"{page}:{number}: no heading for the anchor: {target}")


def check_readme_start(tree, findings):
    if not tree.read("README.md").startswith(README_START):
        findings.append("README.md: does not start with its title and the two commands (demo.sh, test.sh)")


# ---- The code's settings ----


class Setting:
    def __init__(self, name, kind, section, default, low, high):
        self.name, self.kind, self.section = name, kind, section
        self.default, self.low, self.high = default, low, high  # templates: high = most characters


def strip_comments(source):
    source = re.sub(r"/\*.*?\*/", " ", source, flags=re.S)
    return re.sub(r"//[^\n]*", "", source)


def split_items(text):
    """The items of a brace list, split at top-level commas (strings kept whole)."""
    items, depth, current = [], 0, ""
    for token in re.findall(r'"(?:[^"\\]|\\.)*"|[{}(),]|[^"{}(),]+', text):
        if token in "{(":
            depth += 1
        elif token in "})":
            depth -= 1
        if token == "," and depth == 0:
            items.append(current.strip())
            current = ""
        else:
            current += token
    if current.strip():
        items.append(current.strip())
    return items


class Code:
    """What src/ says, comments removed; constants resolved by name."""

    def __init__(self, tree):
        self.sources = {path: strip_comments(tree.read(path)) for path in tree.files("src", (".h", ".cpp"))}
        self.all = "\n".join(self.sources.values())

    def constant(self, name):
        found = re.search(r"constexpr\s+[\w:\s\*]*?\b" + re.escape(name) + r"\s*=\s*([^;]+);", self.all)
        return found.group(1).strip() if found else None

    def value(self, text, depth=0):
        """A literal, a constant or a constant less one, as a Python value; None if unknown."""
        text = text.strip()
        string = re.fullmatch(r'"((?:[^"\\]|\\.)*)"', text)
        if string:
            return string.group(1)
        number = re.fullmatch(r"(-?\d+(?:\.\d*)?(?:[eE][-+]?\d+)?)[fF]?", text)
        if number:
            literal = number.group(1)
            return float(literal) if re.search(r"[.eE]", literal) else int(literal)
        less = re.fullmatch(r"(\w+)\s*-\s*1", text)
        if less and depth < 5:
            base = self.value(less.group(1), depth + 1)
            return base - 1 if isinstance(base, int) else None
        if re.fullmatch(r"\w+", text) and depth < 5:
            resolved = self.constant(text)
            return self.value(resolved, depth + 1) if resolved is not None else None
        return None

    def fields(self, struct_name):
        found = re.search(r"struct\s+" + re.escape(struct_name) + r"\s*\{(.*?)\};", self.all, re.S)
        if not found:
            return []
        return re.findall(r"^\s*[\w:]+\s+(\w+)\s*(\[[^\]]*\])?\s*;", found.group(1), re.M)

    def record_defaults(self, record):
        """field -> built-in value text of a record such as `settings`, from its definition."""
        definition = re.search(r"^(\w+)\s+" + re.escape(record) + r"\s*=\s*(\{.*?\}|\w+)\s*;", self.all, re.M | re.S)
        if not definition:
            return None, {}
        type_name, initial = definition.group(1), definition.group(2)
        if not initial.startswith("{"):
            initial = self.constant(initial) or ""
        items = split_items(initial.strip()[1:-1]) if initial.startswith("{") else []
        fields = self.fields(type_name)
        return type_name, {field: item for (field, _), item in zip(fields, items)}

    def template_default(self, record, field):
        filled = re.search(
            r"snprintf\(\s*" + re.escape(record) + r"\." + re.escape(field) + r'\s*,[^;]*?"%s"\s*,\s*(\w+)\s*\)',
            self.all)
        return self.value(filled.group(1)) if filled else None

    def template_length(self, record, field):
        type_name, _ = self.record_defaults(record)
        for name, size in self.fields(type_name or ""):
            if name == field and size:
                size_value = self.value(size[1:-1])
                return size_value - 1 if isinstance(size_value, int) else None
        return None


def code_settings(tree, findings):
    code = Code(tree)
    settings = {}
    tables = re.findall(r"SettingEntry\s+k(\w*)SettingTable\[\]\s*=\s*\{(.*?)\n\};", code.all, re.S)
    if not tables:
        findings.append("check-docs: found no settings table in src/")
    for stem, body in tables:
        header = code.value(f"k{stem}SectionHeader")
        if not isinstance(header, str):
            findings.append(f"check-docs: no section header k{stem}SectionHeader for k{stem}SettingTable")
            continue
        entries = re.findall(r"(Integer|Float|Template)Setting\(([^()]*)\)", body)
        for kind, arguments in entries:
            parts = split_items(arguments)
            name = code.value(parts[0])
            record, _, field = parts[1].lstrip("&").strip().partition(".")
            _, defaults = code.record_defaults(record)
            if kind == "Template":
                default = code.template_default(record, field)
                low, high = 0, code.template_length(record, field)
            else:
                default = code.value(defaults.get(field, "?"))
                low, high = code.value(parts[2]), code.value(parts[3])
            if None in (default, low, high):
                findings.append(f"check-docs: cannot read the built-in value or range of {name} in src/")
                continue
            settings[name] = Setting(name, kind, header, default, low, high)
    return settings


def commands(tree):
    names = []
    for path in tree.files("src", ".cpp"):
        source = tree.read(path)
        names += re.findall(r'pfnAddServerCommand\("([a-z_]+)"', source)
        names += re.findall(r'cvar_t\s+\w+\s*=\s*\{"([a-z_]+)"', source)
    return names


# ---- Values as the pages write them ----


def as_float32(value):
    return struct.unpack("f", struct.pack("f", float(value)))[0]


def matches(setting, value, text):
    text = text.strip().strip("`").strip().strip('"')
    if setting.kind == "Template":
        return text == value
    if not re.fullmatch(r"-?\d+(?:\.\d+)?", text):
        return False
    if setting.kind == "Integer":
        return "." not in text and int(text) == value
    return as_float32(text) == as_float32(value)


def shown(value):
    return f'"{value}"' if isinstance(value, str) else str(value)


def check_range_text(setting, text, where, findings):
    """A page's range: "low – high" (or "low to high", "low or high"), or "up to N characters"."""
    cell = text.strip().strip("`")
    if setting.kind == "Template":
        most = re.fullmatch(r"(?:up to|at most) (\d+) characters", cell)
        if not most or int(most.group(1)) != setting.high:
            findings.append(f"{where}: `{setting.name}` range '{cell}', the code's: up to {setting.high} characters")
        return
    bounds = re.fullmatch(r"(-?[\d.]+)\s*(?:–|-|to|or)\s*(-?[\d.]+)", cell)
    if not bounds or not matches(setting, setting.low, bounds.group(1)) or not matches(
            setting, setting.high, bounds.group(2)):
        findings.append(f"{where}: `{setting.name}` range '{cell}', the code's: {setting.low} – {setting.high}")


# ---- README.md and the guide ----


def tables(text):
    """Each Markdown table: (line number of its header, header cells, rows as (number, cells))."""
    found, current = [], None
    for number, line in prose_lines(text):
        if line.startswith("|"):
            cells = [cell.strip() for cell in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
            if current is None:
                current = (number, cells, [])
                found.append(current)
            elif not all(re.fullmatch(r":?-+:?", cell) for cell in cells):
                current[2].append((number, cells))
        else:
            current = None
    return found


def check_setting_tables(tree, settings, findings):
    sections = {setting.section for setting in settings.values()}
    for page in SETTINGS_PAGES:
        text = tree.read(page)
        rows = {}
        for _, header, body in tables(text):
            section = re.search(r"`(\[[^\]`]+\])`", " ".join(header))
            if not section:
                continue
            section = section.group(1)
            columns = {cell.lower(): index for index, cell in enumerate(header)}
            for number, cells in body:
                named = re.fullmatch(r"`(\w+)`", cells[0]) if cells else None
                if not named:
                    continue
                name, where = named.group(1), f"{page}:{number}"
                setting = settings.get(name)
                if setting is None:
                    if section in sections:
                        findings.append(f"{where}: a row for `{name}`, which {section} does not have")
                    continue
                rows.setdefault(name, []).append(number)
                if section != setting.section:
                    findings.append(f"{where}: `{name}` listed under {section}; the plugin reads it in {setting.section}")
                if "default" in columns and columns["default"] < len(cells):
                    cell = cells[columns["default"]]
                    if not matches(setting, setting.default, cell):
                        findings.append(f"{where}: `{name}` default {cell}, the code's: {shown(setting.default)}")
                if "range" in columns and columns["range"] < len(cells):
                    check_range_text(setting, cells[columns["range"]], where, findings)
        for name, setting in settings.items():
            if name not in rows:
                findings.append(f"{page}: no table row for `{name}` under {setting.section}")
    for page in PROSE_PAGES:
        if not tree.exists(page):
            continue
        for number, line in prose_lines(tree.read(page)):
            for name, value in re.findall(r"`(\w+)` \((-?\d+(?:\.\d+)?)\)", INLINE_CODE.sub(
                    lambda m: m.group(0) if re.fullmatch(r"`\w+`", m.group(0)) else "", line)):
                setting = settings.get(name)
                if setting is not None and setting.kind != "Template" and not matches(setting, setting.default, value):
                    findings.append(f"{page}:{number}: `{name}` ({value}), the code's default: {setting.default}")


def check_commands(tree, findings):
    names = commands(tree)
    if not names:
        findings.append("check-docs: found no console command to look for")
    for page in SETTINGS_PAGES:
        text = tree.read(page)
        for name in names:
            if not re.search(r"^\|\s*`" + re.escape(name) + r"[` ]", text, re.M):
                findings.append(f"{page}: no table row for `{name}`")


# ---- The shipped config.ini ----

SETTING_LINE = re.compile(r"^(;\s*)?([A-Za-z_]\w*)\s*=\s*(.*?)\s*$")
SECTION_LINE = re.compile(r"^\s*(\[[^\]]+\])\s*$")


def check_shipped_config(tree, settings, findings):
    text = tree.read(SHIPPED_CONFIG)
    seen, section, comment = set(), None, []
    by_lower = {name.lower(): setting for name, setting in settings.items()}
    known_sections = {setting.section.lower() for setting in settings.values()}
    for number, line in enumerate(text.split("\n"), 1):
        where = f"{SHIPPED_CONFIG}:{number}"
        header = SECTION_LINE.match(line)
        if header:
            section, comment = header.group(1), []
            continue
        entry = SETTING_LINE.match(line)
        setting = by_lower.get(entry.group(2).lower()) if entry else None
        if entry and entry.group(1) and setting is None:
            entry = None  # a comment that only looks like a line
        if not entry:
            comment = comment + [line.lstrip(";# \t")] if line.strip().startswith(";") else []
            continue
        name, value, commented = entry.group(2), entry.group(3).rstrip(";").strip(), bool(entry.group(1))
        words = " ".join(comment)
        comment = []
        if setting is None:
            if section is None or section.lower() in known_sections:
                findings.append(f"{where}: `{name}`, which {section} does not have")
            continue
        seen.add(setting.name)
        if section is None or section.lower() != setting.section.lower():
            findings.append(f"{where}: `{name}` in {section}; the plugin reads it in {setting.section}")
        ranges = re.findall(r"\(((?:-?[\d.]+ (?:to|or) -?[\d.]+)|(?:at most \d+ characters))[;)]", words)
        if not ranges:
            findings.append(f"{where}: the comment above `{name}` gives no range \"(low to high)\"")
        else:
            check_range_text(setting, ranges[-1], where, findings)
        noted = re.search(r'built-in value (-?\d+(?:\.\d+)?|"[^"]*")', words)
        if noted and not matches(setting, setting.default, noted.group(1)):
            findings.append(f"{where}: `{name}` built-in value {noted.group(1)}, the code's: {shown(setting.default)}")
        if not commented and not noted and not matches(setting, setting.default, value):
            findings.append(f"{where}: `{name} = {value}` is not the built-in {shown(setting.default)} and its "
                            "comment does not say so (\"built-in value ...\")")
    for name, setting in settings.items():
        if name not in seen:
            findings.append(f"{SHIPPED_CONFIG}: no line for `{name}` in {setting.section}")


# ---- The release's README.txt ----


def release_readme(text):
    """The guide without its parts marked as not in the release, and without its lines that are
    only a comment for the page's writers (a plain text file would show them)."""
    kept, skipping = [], False
    for line in text.split("\n"):
        if line.strip() == NOT_IN_RELEASE:
            skipping = True
        elif line.strip() == END_NOT_IN_RELEASE:
            skipping = False
        elif not skipping and not re.fullmatch(r"\s*<!--.*-->\s*", line):
            kept.append(line)
    return "\n".join(kept)


def check_release_readme(tree, findings):
    guide = tree.read(GUIDE)
    opened = 0
    for number, line in enumerate(guide.split("\n"), 1):
        if line.strip() == NOT_IN_RELEASE:
            opened += 1
        elif line.strip() == END_NOT_IN_RELEASE:
            opened -= 1
        if opened not in (0, 1):
            findings.append(f"{GUIDE}:{number}: the parts marked not in the release do not open and close in turn")
            return
    if opened != 0:
        findings.append(f"{GUIDE}: a part marked not in the release is never closed")
    text = release_readme(guide)
    anchors = heading_anchors(text)
    for number, target in links(text):
        if not target.startswith("#"):
            findings.append(f"README.txt:{number}: points outside the release: {target}")
        elif target[1:] not in anchors:
            findings.append(f"README.txt:{number}: no heading for the anchor: {target}")
    for number, line in enumerate(text.split("\n"), 1):
        for word in SOURCE_TREE_WORDS:
            if word in line:
                findings.append(f"README.txt:{number}: names '{word}', which the release does not hold")


def reading_time(tree):
    """Every word of the guide's essentials (tables and commands too), at WORDS_A_MINUTE."""
    text = release_readme(tree.read(GUIDE).split(END_OF_ESSENTIALS)[0])
    text = re.sub(r"<!--.*?-->", " ", text, flags=re.S)
    words = [word for word in text.split() if re.search(r"[A-Za-z0-9]", word)]
    return len(words), len(words) / WORDS_A_MINUTE


def check(root=ROOT, replaced=None):
    tree = Tree(root, replaced)
    findings = []
    check_links(tree, findings)
    check_readme_start(tree, findings)
    check_commands(tree, findings)
    settings = code_settings(tree, findings)
    check_setting_tables(tree, settings, findings)
    check_shipped_config(tree, settings, findings)
    check_release_readme(tree, findings)
    return findings


def main(arguments):
    if arguments == ["--release-readme"]:
        sys.stdout.write(release_readme(Tree(ROOT).read(GUIDE)))
        return 0
    if arguments == ["--reading-time"]:
        words, minutes = reading_time(Tree(ROOT))
        print(f"the guide's essentials: {words} words, {minutes:.1f} minutes at {WORDS_A_MINUTE} words a minute")
        return 0
    if arguments:
        print("usage: check-docs.py [--release-readme | --reading-time]", file=sys.stderr)
        return 2
    findings = check()
    for finding in findings:
        print(finding)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
