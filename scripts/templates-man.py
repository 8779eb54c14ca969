#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the manual page qorvmustache(5) from docs/templates.md.

    scripts/templates-man.py VERSION [docs/templates.md] > docs/qorvmustache.5

The page is committed; a test regenerates it and fails when the committed one
differs, so that the page says what docs/templates.md says. Only the Markdown
that the document uses is understood: headings, paragraphs, lists (nested by
two spaces), fenced code blocks, tables, `code`, **bold** and links.
"""
import re
import sys


def escape(text):
    """Escapes the characters that roff reads as requests or escapes."""
    text = text.replace("\\", "\\e")
    return text


def protect(line):
    """A line starting with . or ' would be a request: \\& in front."""
    return "\\&" + line if line.startswith((".", "'")) else line


def inline(text):
    """Markdown spans to roff fonts: `code` and **bold** bold, links their text."""
    out = []
    pos = 0
    for match in re.finditer(r"`([^`]+)`|\*\*(.+?)\*\*|\[([^\]]+)\]\(([^)]+)\)", text):
        out.append(escape(text[pos:match.start()]))
        code, bold, link_text, target = match.groups()
        if code is not None:
            out.append("\\fB" + escape(code).replace("-", "\\-") + "\\fR")
        elif bold is not None:
            out.append("\\fB" + inline(bold) + "\\fR")
        elif target.startswith("#"):
            out.append(inline(link_text))
        else:
            # engine.md and its sections: the file installed beside templates.md.
            out.append(inline(link_text))
        pos = match.end()
    out.append(escape(text[pos:]))
    return "".join(out)


def table(rows):
    """A Markdown table as a tbl table, the header row in bold."""
    cells = [[c.strip() for c in row.strip().strip("|").split("|")] for row in rows]
    header, body = cells[0], cells[2:]
    lines = [".TS", "allbox tab(\t);", " ".join(["lb"] * len(header)), " ".join(["l"] * (len(header) - 1) + ["lx"]) + "."]
    lines.append("\t".join(inline(c) for c in header))
    for row in body:
        lines.append("\t".join("T{\n" + protect(inline(c)) + "\nT}" if c else "" for c in row))
    lines.extend([".TE", ".sp"])
    return lines


def convert(markdown, version):
    lines = markdown.split("\n")
    out = [
        "'\\\" t",
        ".\\\" SPDX-License-Identifier: MIT",
        ".\\\" Generated from docs/templates.md by scripts/templates-man.py: edit those, not this page.",
        f'.TH QORVMUSTACHE 5 "" "libqorvmustache {version}" "File Formats Manual"',
        ".ad l",
        ".nh",
        ".SH NAME",
        "qorvmustache \\- the template language of libqorvmustache and the qorvmustache program",
    ]
    i = 0
    paragraph = []
    list_depth = 0

    def flush():
        if paragraph:
            out.extend(protect(inline(line)) for line in [" ".join(paragraph)])
            paragraph.clear()

    def end_lists(depth):
        nonlocal list_depth
        while list_depth > depth:
            if list_depth > 1:
                out.append(".RE")
            list_depth -= 1

    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            flush()
            end_lists(list_depth)
            block = []
            i += 1
            while not lines[i].startswith("```"):
                block.append(lines[i])
                i += 1
            out.extend([".PP", ".RS", ".nf"])
            out.extend(protect(escape(b)) for b in block)
            out.extend([".fi", ".RE"])
            i += 1
            continue
        heading = re.match(r"(#+) (.*)", line)
        if heading:
            flush()
            end_lists(0)
            level, title = len(heading.group(1)), heading.group(2)
            if level == 1:
                out.append(".SH DESCRIPTION")
            elif level == 2:
                out.append(".SH " + inline(title.upper()))
            else:
                out.append(".SS " + inline(title))
            i += 1
            continue
        if line.startswith("|"):
            flush()
            end_lists(0)
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(lines[i])
                i += 1
            out.append(".PP")
            out.extend(table(rows))
            continue
        item = re.match(r"( *)- (.*)", line)
        if item:
            flush()
            depth = len(item.group(1)) // 2 + 1
            end_lists(depth)
            if depth > list_depth:
                if list_depth > 0:
                    out.append(".RS")
                list_depth = depth
            out.append('.IP \\(bu 2')
            paragraph.append(item.group(2))
            i += 1
            continue
        if not line.strip():
            flush()
            i += 1
            continue
        if list_depth and line.startswith("  "):
            if not paragraph:
                out.append('.IP "" 2')
            paragraph.append(line.strip())
            i += 1
            continue
        if not paragraph:
            end_lists(0)
            out.append(".PP")
        paragraph.append(line.strip())
        i += 1
    flush()
    end_lists(0)
    out.extend([
        ".SH SEE ALSO",
        ".BR qorvmustache (1);",
        ".I templates.md",
        "(this page as Markdown) and",
        ".I engine.md",
        "(the template engine for C++ programs) in the library's documentation:",
        ".I /usr/share/doc/libqorvmustache\\-dev/",
        "in the Debian package.",
    ])
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: templates-man.py VERSION [templates.md] > qorvmustache.5")
    path = sys.argv[2] if len(sys.argv) == 3 else "docs/templates.md"
    with open(path, encoding="utf-8") as f:
        sys.stdout.write(convert(f.read(), sys.argv[1]))


if __name__ == "__main__":
    main()
