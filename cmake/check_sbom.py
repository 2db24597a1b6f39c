"""Checks an unpacked SDK folder's SPDX document against SPDX 2.3's rules
for the fields it uses, its licence expressions against SPDX's list of
licence and exception identifiers, and its agreement with the folder:
a licence text for each component and none more, each checksum the sum of
the file list at the end of its licence text, each component in
BUILDINFO.txt with the same version, and exactly the components expected.

    python3 check_sbom.py SDK-FOLDER LICENCE-IDS.json EXCEPTION-IDS.json COMPONENT...
"""

import hashlib
import json
import os
import re
import sys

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


def main():
    folder, licence_ids, exception_ids, *expected = sys.argv[1:]
    with open(licence_ids, encoding="utf-8") as ids:
        licences = set(json.load(ids))
    with open(exception_ids, encoding="utf-8") as ids:
        exceptions = set(json.load(ids))
    with open(os.path.join(folder, "zelvodll.spdx.json"), encoding="utf-8") as sbom:
        document = json.load(sbom)

    for field, value in (("spdxVersion", "SPDX-2.3"), ("dataLicense", "CC0-1.0"), ("SPDXID", "SPDXRef-DOCUMENT")):
        if document.get(field) != value:
            fail(f"{field} is {document.get(field)!r}, not {value!r}")
    for field in ("name", "documentNamespace", "creationInfo", "packages"):
        if field not in document:
            fail(f"no {field}")
    if not re.match(r"^[a-z]+://[^#\s]+$", document.get("documentNamespace", "")):
        fail(f"documentNamespace {document.get('documentNamespace')!r} is not a URI without '#'")
    info = document.get("creationInfo", {})
    if not re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$", info.get("created", "")):
        fail(f"creationInfo.created {info.get('created')!r} is not a UTC time")
    if not info.get("creators") or not all(re.match(r"^(Tool|Organization|Person): .+", c)
                                           for c in info.get("creators", [])):
        fail(f"creationInfo.creators {info.get('creators')!r}")
    refs = {entry.get("licenseId") for entry in document.get("hasExtractedLicensingInfos", [])
            if entry.get("extractedText")}

    ids = set()
    components = {}
    for package in document.get("packages", []):
        spdx_id = package.get("SPDXID", "")
        if not re.match(r"^SPDXRef-[A-Za-z0-9.-]+$", spdx_id) or spdx_id in ids:
            fail(f"package SPDXID {spdx_id!r} is malformed or repeated")
        ids.add(spdx_id)
        for field in ("name", "downloadLocation", "versionInfo", "licenseConcluded", "licenseDeclared",
                      "copyrightText"):
            if not package.get(field):
                fail(f"{spdx_id}: no {field}")
        if package.get("filesAnalyzed") is not False:
            fail(f"{spdx_id}: filesAnalyzed must be false for a package without files")
        for field in ("licenseConcluded", "licenseDeclared"):
            if package.get(field) not in (None, "NOASSERTION", "NONE"):
                licence_expression(package[field], licences, exceptions, refs)
        if spdx_id != "SPDXRef-zelvodll":
            components[package.get("name")] = package
            sums = [c for c in package.get("checksums", []) if c.get("algorithm") == "SHA256"]
            if len(sums) != 1 or not re.match(r"^[0-9a-f]{64}$", sums[0].get("value", "")):
                fail(f"{spdx_id}: no SHA256 checksum")
            if package.get("licenseConcluded") in (None, "NOASSERTION", "NONE"):
                fail(f"{spdx_id}: no licence")
    described = {(r.get("spdxElementId"), r.get("relationshipType"), r.get("relatedSpdxElement"))
                 for r in document.get("relationships", [])}
    if ("SPDXRef-DOCUMENT", "DESCRIBES", "SPDXRef-zelvodll") not in described:
        fail("the document DESCRIBES no SPDXRef-zelvodll")
    for name, package in components.items():
        if ("SPDXRef-zelvodll", "CONTAINS", package["SPDXID"]) not in described:
            fail(f"SPDXRef-zelvodll CONTAINS no {package['SPDXID']}")

    if sorted(components) != sorted(expected):
        fail(f"the components are {sorted(components)}, not {sorted(expected)}")
    texts = sorted(name[:-4] for name in os.listdir(os.path.join(folder, "licenses")))
    if texts != sorted(components):
        fail(f"licenses/ holds {texts}; the SPDX document names {sorted(components)}")
    with open(os.path.join(folder, "BUILDINFO.txt"), encoding="utf-8") as buildinfo:
        bundled = buildinfo.read().partition("\nbundled:\n")[2]
    for name, package in components.items():
        if not re.search(rf"^  {re.escape(name)} {re.escape(package.get('versionInfo', ''))} \(", bundled, re.M):
            fail(f"BUILDINFO.txt does not list {name} {package.get('versionInfo')}")
        path = os.path.join(folder, "licenses", f"{name}.txt")
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as text:
            manifest = text.read().rpartition(" <==\n")[2]
        if not manifest or hashlib.sha256(manifest.encode()).hexdigest() != package["checksums"][0]["value"]:
            fail(f"{name}: the checksum is not that of the file list in licenses/{name}.txt")

    for problem in problems:
        print(f"check_sbom: {problem}")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
