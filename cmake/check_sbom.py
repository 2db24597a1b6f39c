"""Checks an unpacked SDK folder's SPDX document: against SPDX 2.3's JSON
schema (cmake/spdx-2.3.schema.json, written from SPDX 2.3's published
document format), against the rules the schema cannot say (each LicenseRef
with a name and its text, identifiers unique and every relationship's ends
defined, licence expressions from SPDX's lists of licence and exception
identifiers), and against the folder: each shipped binary a File whose
checksums are the file's, each linking statically exactly the components
expected of it, each component with its licence text and its line in
BUILDINFO.txt, and the project's own package under the MIT licence.

    python3 check_sbom.py SDK-FOLDER SCHEMA LICENCE-IDS.json EXCEPTION-IDS.json BINARY=COMPONENT,...
"""

import hashlib
import json
import os
import re
import sys

import jsonschema

problems = []


def fail(text):
    problems.append(text)


def licence_expression(expression, licences, exceptions, refs):
    tokens = re.findall(r"\(|\)|[A-Za-z0-9.+-]+", expression)
    expect_id = True
    for token in tokens:
        if token in ("AND", "OR"):
            expect_id = True
        elif token == "WITH":
            expect_id = "exception"
        elif token in "()":
            continue
        elif expect_id == "exception":
            if token not in exceptions:
                fail(f"'{token}' in '{expression}' is no SPDX licence exception")
            expect_id = False
        elif token.startswith("LicenseRef-"):
            if token not in refs:
                fail(f"'{token}' in '{expression}' has no entry in hasExtractedLicensingInfos")
            expect_id = False
        elif token.rstrip("+") not in licences:
            fail(f"'{token}' in '{expression}' is no SPDX licence identifier")
            expect_id = False
        else:
            expect_id = False


def sums_of(path):
    with open(path, "rb") as data:
        contents = data.read()
    return {"SHA1": hashlib.sha1(contents).hexdigest(), "SHA256": hashlib.sha256(contents).hexdigest()}


def main():
    folder, schema_path, licence_ids, exception_ids, *expected_links = sys.argv[1:]
    with open(schema_path, encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    with open(licence_ids, encoding="utf-8") as ids:
        licences = set(json.load(ids))
    with open(exception_ids, encoding="utf-8") as ids:
        exceptions = set(json.load(ids))
    with open(os.path.join(folder, "zelvodll.spdx.json"), encoding="utf-8") as sbom:
        document = json.load(sbom)
    expected = {}
    for link in expected_links:
        binary, _, components = link.partition("=")
        expected[binary] = sorted(components.split(","))

    validator = jsonschema.Draft7Validator(schema, format_checker=jsonschema.Draft7Validator.FORMAT_CHECKER)
    for error in sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path)):
        where = "/".join(str(part) for part in error.absolute_path) or "(the document)"
        fail(f"schema: {where}: {error.message}")

    # A LicenseRef's name is required (SPDX 2.3, 10.3), which the schema
    # does not say; its text is the text, not a pointer to one.
    refs = set()
    for entry in document.get("hasExtractedLicensingInfos", []):
        ref = entry.get("licenseId", "")
        refs.add(ref)
        if not isinstance(entry.get("name"), str) or not entry["name"].strip():
            fail(f"{ref}: no name")
        if len(entry.get("extractedText", "")) < 200:
            fail(f"{ref}: extractedText {entry.get('extractedText', '')[:80]!r} is not a licence text")

    ids = {}
    for kind in ("packages", "files"):
        for element in document.get(kind, []):
            spdx_id = element.get("SPDXID")
            if spdx_id in ids:
                fail(f"SPDXID {spdx_id} given twice")
            ids[spdx_id] = element
    relations = set()
    for relation in document.get("relationships", []):
        triple = (relation.get("spdxElementId"), relation.get("relationshipType"),
                  relation.get("relatedSpdxElement"))
        relations.add(triple)
        for end in (triple[0], triple[2]):
            if end != "SPDXRef-DOCUMENT" and end not in ids:
                fail(f"the relationship {' '.join(map(str, triple))} names {end}, which is no element")

    for element in ids.values():
        for field in ("licenseConcluded", "licenseDeclared"):
            if element.get(field) not in (None, "NOASSERTION", "NONE"):
                licence_expression(element[field], licences, exceptions, refs)

    own = ids.get("SPDXRef-zelvodll", {})
    if ("SPDXRef-DOCUMENT", "DESCRIBES", "SPDXRef-zelvodll") not in relations:
        fail("the document DESCRIBES no SPDXRef-zelvodll")
    if own.get("licenseDeclared") != "MIT":
        fail(f"SPDXRef-zelvodll: licenseDeclared {own.get('licenseDeclared')!r}, not 'MIT'")
    if own.get("copyrightText") != "Copyright (c) 2026 the zelvodll authors":
        fail(f"SPDXRef-zelvodll: copyrightText {own.get('copyrightText')!r}")
    components = {e["name"]: e for e in document.get("packages", []) if e.get("SPDXID") != "SPDXRef-zelvodll"}
    for name, package in components.items():
        # Nothing is known of one package file whose checksum could be given.
        if "checksums" in package:
            fail(f"{package['SPDXID']}: a checksum of no package file")
        if package.get("licenseConcluded") in (None, "NOASSERTION", "NONE"):
            fail(f"{package['SPDXID']}: no licence")

    # The shipped binaries: each a File with its own checksums, in the SDK,
    # linking exactly its components.
    files = {e.get("fileName"): e for e in document.get("files", [])}
    if sorted(files) != sorted(f"./{binary}" for binary in expected):
        fail(f"the Files are {sorted(files)}, not the shipped binaries {sorted(expected)}")
    in_binaries = {}
    for binary, wanted in expected.items():
        element = files.get(f"./{binary}")
        if element is None:
            continue
        given = {c.get("algorithm"): c.get("checksumValue") for c in element.get("checksums", [])}
        actual = sums_of(os.path.join(folder, binary))
        for algorithm in ("SHA1", "SHA256"):
            if given.get(algorithm) != actual[algorithm]:
                fail(f"{binary}: {algorithm} {given.get(algorithm)}, the file's is {actual[algorithm]}")
        if ("SPDXRef-zelvodll", "CONTAINS", element["SPDXID"]) not in relations:
            fail(f"SPDXRef-zelvodll CONTAINS no {element['SPDXID']}")
        linked = sorted(ids[r[2]].get("name") for r in relations
                        if r[0] == element["SPDXID"] and r[1] == "STATIC_LINK" and r[2] in ids)
        if linked != wanted:
            fail(f"{binary} links statically {linked}, not {wanted}")
        for component in linked:
            in_binaries.setdefault(component, []).append(binary)

    wanted_components = sorted({c for listed in expected.values() for c in listed})
    if sorted(components) != wanted_components:
        fail(f"the components are {sorted(components)}, not {wanted_components}")
    texts = sorted(name[:-4] for name in os.listdir(os.path.join(folder, "licenses")))
    if texts != sorted(components):
        fail(f"licenses/ holds {texts}; the SPDX document names {sorted(components)}")
    with open(os.path.join(folder, "BUILDINFO.txt"), encoding="utf-8") as buildinfo:
        bundled = buildinfo.read().partition("\nbundled:\n")[2]
    for name, package in components.items():
        binaries = ", ".join(sorted(in_binaries.get(name, [])))
        if not re.search(rf"^  {re.escape(name)} {re.escape(package.get('versionInfo', ''))} \(.*\) "
                         rf"in {re.escape(binaries)}$", bundled, re.M):
            fail(f"BUILDINFO.txt does not list {name} {package.get('versionInfo')} in {binaries}")
        path = os.path.join(folder, "licenses", f"{name}.txt")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as text:
                if f"\nIn: {binaries}\n" not in text.read():
                    fail(f"licenses/{name}.txt does not say it is in {binaries}")

    for problem in problems:
        print(f"check_sbom: {problem}")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
