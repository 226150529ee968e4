#!/usr/bin/env python3
"""Turns the plain-text manual page source into a man(7) page.

The source is plain text: a line in capitals at column 0 starts a section; other lines at
column 0 are paragraph text (a blank line ends the paragraph); a line indented by exactly two
spaces starts an entry of a list, its term up to the first run of two spaces and its text after
it and on the deeper indented lines that follow (a list goes on up to the next line at column
0); a line indented by four spaces or more outside
an entry is shown as it is. A line "@OPTIONS@" takes the option lists of PROGRAM --help, so
that the page names the options the program has. An OUTPUT ending in .gz is compressed (with
no time stamp, so that builds repeat).

usage: text2man.py SOURCE PROGRAM NAME SECTION VERSION OUTPUT
"""
import gzip
import re
import subprocess
import sys


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return re.sub(r"^([.'])", r"\\&\1", text)


def split_entry(line):
    """'  TERM  text' -> (TERM, text); the text may be empty."""
    body = line[2:]
    m = re.search(r"\s{2,}", body)
    if not m:
        return body.strip(), ""
    return body[: m.start()].strip(), body[m.end():].strip()


def entries(lines):
    """Entries of a list: (term, text) from indented lines; deeper lines continue the text
    (or, while there is no text yet and they start with '[', the term)."""
    out = []
    for line in lines:
        if not line.strip():
            continue
        indent = len(line) - len(line.lstrip(" "))
        if indent == 2:
            term, text = split_entry(line)
            if out and not out[-1][1] and text:
                # "-device ..." without text, then "--image ...  text": one entry, two terms
                out[-1] = (out[-1][0] + ", " + term, text)
            else:
                out.append((term, text))
        elif out:
            term, text = out[-1]
            rest = line.strip()
            if not text and rest.startswith("["):
                out[-1] = (term + rest, text)
            else:
                out[-1] = (term, (text + " " + rest).strip())
    return out


def help_options(help_text):
    """The blocks of --help whose entries are options, as (heading, entries)."""
    blocks, heading, lines = [], "", []
    for line in help_text.splitlines():
        if line and not line.startswith(" "):
            blocks.append((heading, lines))
            heading, lines = (line[:-1] if line.endswith(":") else ""), []
        else:
            lines.append(line)
    blocks.append((heading, lines))
    out = []
    for heading, block in blocks:
        found = entries(block)
        if found and found[0][0].startswith("-"):
            out.append((heading, found))
    return out


def render_entries(found):
    out = []
    for term, text in found:
        out += [".TP", "\\fB" + roff(term) + "\\fR", roff(text)]
    return out


def convert(source, help_text, name, section, version):
    out = ['.TH %s %s "" "KORAX %s" "KORAX"' % (name.upper(), section, version)]
    pending = []  # lines of the current list, paragraph or literal block
    kind = None

    def flush():
        nonlocal pending, kind
        if kind == "para":
            out.extend([".PP"] + [roff(l) for l in pending])
        elif kind == "list":
            out.extend(render_entries(entries(pending)))
        elif kind == "literal":
            out.extend([".PP", ".RS 4", ".nf"] + [roff(l[4:]) for l in pending] + [".fi", ".RE"])
        pending, kind = [], None

    for line in source.splitlines():
        line = line.rstrip()
        indent = len(line) - len(line.lstrip(" "))
        if not line:
            if kind != "list":
                flush()
            continue
        if line == "@OPTIONS@":
            flush()
            for heading, found in help_options(help_text):
                if heading and not heading.startswith("usage:"):
                    out.append(".SS " + roff(heading))
                out.extend(render_entries(found))
            continue
        if indent == 0 and re.fullmatch(r"[A-Z][A-Z ]*", line):
            flush()
            out.append(".SH " + line)
            continue
        new_kind = "para" if indent == 0 else "list" if indent == 2 or kind == "list" else "literal"
        if new_kind != kind:
            flush()
            kind = new_kind
        pending.append(line)
    flush()
    return "\n".join(out) + "\n"


def main():
    source_path, program, name, section, version, output = sys.argv[1:7]
    with open(source_path, encoding="utf-8") as f:
        source = f.read()
    help_text = subprocess.run([program, "--help"], check=True, capture_output=True,
                               text=True).stdout
    page = convert(source, help_text, name, section, version).encode("utf-8")
    if output.endswith(".gz"):
        page = gzip.compress(page, compresslevel=9, mtime=0)
    with open(output, "wb") as f:
        f.write(page)


if __name__ == "__main__":
    main()
