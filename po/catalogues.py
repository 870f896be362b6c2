#!/usr/bin/env python3
"""The message catalogues of the project's gettext domains, kept in step with the code.

    catalogues.py update   rewrites each template (.pot) from the texts in the code and
                           merges it into each language's catalogue, where new texts then
                           wait, untranslated, for a translator
    catalogues.py check    fails unless each template holds exactly the texts of the code
                           and each catalogue translates every one of them (no empty or
                           fuzzy translation), with the placeholders of the English text,
                           and unless the code hands no plain literal of words to a usage
                           error, a refusal or a fault

Texts are the second argument of glossd(domain, text) in the library, the argument of
cliText(text) in the tool; a "Translators:" comment on the line before one goes to the
translator with it."""

import glob
import os
import re
import subprocess
import sys

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# domain: (template, code that holds its texts, the calls whose argument is a text)
DOMAINS = {
    "libostrelclient5": ("po/libostrelclient5.pot", ["src/*.cpp", "platform/*.cpp"],
                         ["glossd:2"]),
    "ostrel-call": ("tools/po/ostrel-call.pot", ["tools/*.cpp"], ["cliText"]),
}


def sources(patterns):
    return sorted(os.path.relpath(path, SOURCE_DIR) for pattern in patterns
                  for path in glob.glob(os.path.join(SOURCE_DIR, pattern)))


def extracted(patterns, keywords):
    """The entries of the texts in the code, without a header, in the order they stand."""
    command = ["xgettext", "--language=C++", "--qt", "--from-code=UTF-8", "--keyword=",
               "--add-comments=Translators:", "--no-location", "--omit-header", "-o", "-"]
    command += ["--keyword=" + keyword for keyword in keywords]
    return subprocess.run(command + sources(patterns), cwd=SOURCE_DIR, check=True,
                          capture_output=True, text=True).stdout


def split_header(template):
    """The header entry with the comments before it, and the entries after it."""
    with open(os.path.join(SOURCE_DIR, template), encoding="utf-8") as file:
        text = file.read()
    header_end = text.find("\n\n", text.find('msgid ""'))
    return text[:header_end + 2], text[header_end + 2:]


# A literal handed straight to a place that shows it to the user, past the translation: a
# usage error, a refusal, a job's failure, a fault of a code of ours.
SHOWN_LITERAL = re.compile(
    r'\b(?:usageError|refused|refusedFile|noIntrospection|failed|refuse|fail|setFailure)\(\s*'
    r'(?:\w+,\s*)?QStringLiteral\(\s*"((?:[^"\\]|\\.)*)"'
    r'|\{\s*(?:Error\w+|\w+Error),\s*QStringLiteral\(\s*"((?:[^"\\]|\\.)*)"')
# What a literal may hold without being words: options, placeholders, dotted method names.
NOT_WORDS = re.compile(r'--?[\w-]+|%\d+|\w+(?:\.\w+)+')


def untranslated_texts(patterns):
    """Where the code shows a text of words that no catalogue can translate."""
    found = []
    for path in sources(patterns):
        with open(os.path.join(SOURCE_DIR, path), encoding="utf-8") as file:
            code = file.read()
        for match in SHOWN_LITERAL.finditer(code):
            literal = match.group(1) if match.group(1) is not None else match.group(2)
            if re.search(r"[A-Za-z]{2,}", NOT_WORDS.sub("", literal)):
                line = code.count("\n", 0, match.start()) + 1
                found.append(f"{path}:{line}: \"{literal}\" is shown untranslated")
    return found


def catalogues_of(template):
    return sorted(glob.glob(os.path.join(SOURCE_DIR, os.path.dirname(template), "*.po")))


def update():
    for template, patterns, keywords in DOMAINS.values():
        header, _ = split_header(template)
        with open(os.path.join(SOURCE_DIR, template), "w", encoding="utf-8") as file:
            file.write(header + extracted(patterns, keywords))
        for catalogue in catalogues_of(template):
            subprocess.run(["msgmerge", "--quiet", "--update", "--backup=none", "--no-location",
                            "--no-fuzzy-matching", catalogue,
                            os.path.join(SOURCE_DIR, template)], check=True)
            # A text gone from the code goes from the catalogues too.
            subprocess.run(["msgattrib", "--no-obsolete", "--no-location", "-o", catalogue,
                            catalogue], check=True)


def problems_of(catalogue, template):
    """What keeps a catalogue from translating every text of the template."""
    problems = []
    # msgcmp takes an empty or fuzzy translation for a missing one.
    compared = subprocess.run(["msgcmp", catalogue, template], capture_output=True, text=True)
    if compared.returncode != 0:
        problems.append(compared.stderr.strip())
    formats = subprocess.run(["msgfmt", "--check", "-o", os.devnull, catalogue],
                             capture_output=True, text=True)
    if formats.returncode != 0:
        problems.append(formats.stderr.strip())
    return problems


def check():
    failures = []
    for domain, (template, patterns, keywords) in DOMAINS.items():
        _, entries = split_header(template)
        if entries != extracted(patterns, keywords):
            failures.append(f"{template} differs from the texts of the code: "
                            "run po/catalogues.py update and translate the new texts")
        failures += untranslated_texts(patterns)
        catalogues = catalogues_of(template)
        if not catalogues:
            failures.append(f"no catalogue of {domain}")
        for catalogue in catalogues:
            failures += [f"{os.path.relpath(catalogue, SOURCE_DIR)}: {problem}"
                         for problem in problems_of(catalogue, os.path.join(SOURCE_DIR, template))]
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["update"]:
        update()
    elif sys.argv[1:] == ["check"]:
        sys.exit(check())
    else:
        sys.exit(__doc__)
