#!/usr/bin/python3
# Ansible module: put one file in place with plaze on the managed host.
# Whether anything changed is read from plaze's report (--report), never
# from its human-readable output.

DOCUMENTATION = r"""
module: plaze
short_description: Put a file in place with plaze
description:
  - Copies I(src), a file on the managed host, to I(dest) with plaze, giving it
    I(mode), I(owner) and I(group); with I(compare) an I(dest) that already has
    the contents and attributes is left alone.
  - C(changed) is taken from plaze's machine-readable report.
  - Check mode runs plaze with C(-n); C(--diff) shows the change of a text file.
options:
  src: {description: The file to copy, on the managed host., type: path, required: true}
  dest: {description: The name to put it in place under., type: path, required: true}
  mode: {description: "Permission mode (octal or symbolic, as plaze -m takes it).", type: str}
  owner: {description: Owner of the file., type: str}
  group: {description: Group of the file., type: str}
  backup: {description: Keep a backup of a replaced file (plaze -b)., type: bool, default: false}
  compare: {description: Leave an identical file alone (plaze -C)., type: bool, default: true}
  parents: {description: Make the missing leading directories of dest (plaze -D)., type: bool, default: false}
  plaze: {description: The plaze program to run., type: path, default: plaze}
"""

EXAMPLES = r"""
- name: Install the configuration
  plaze:
    src: /srv/build/app.conf
    dest: /etc/app/app.conf
    mode: "0644"
    owner: root
    group: root
    backup: true
"""

RETURN = r"""
changed: {description: Whether plaze changed (in check mode, would change) the file., type: bool}
outcome: {description: "plaze's outcome: created, replaced, attributes, unchanged.", type: str}
backup_file: {description: The backup plaze made of the replaced file., type: str}
mode: {description: The file's mode afterwards, octal., type: str}
uid: {description: Owner's user ID afterwards., type: int}
gid: {description: Group ID afterwards., type: int}
size: {description: Size afterwards., type: int}
sha256: {description: SHA-256 of the contents when plaze read or wrote them whole., type: str}
records: {description: The records of plaze's report., type: list}
"""

import json
import os
import tempfile

from ansible.module_utils.basic import AnsibleModule

# The most a --diff shows of each side.
DIFF_LIMIT = 256 * 1024


def text_of(path):
    """The contents of PATH as text, or None when it is missing, large or binary."""
    try:
        with open(path, "rb") as f:
            data = f.read(DIFF_LIMIT + 1)
    except OSError:
        return None
    if len(data) > DIFF_LIMIT or b"\0" in data:
        return None
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return None


def command(module, report):
    p = module.params
    cmd = [p["plaze"], "--report=" + report]
    if module.check_mode:
        cmd.append("-n")
    if p["compare"]:
        cmd.append("-C")
    if p["backup"]:
        cmd.append("-b")
    if p["parents"]:
        cmd.append("-D")
    for flag, key in (("-m", "mode"), ("-o", "owner"), ("-g", "group")):
        if p[key] is not None:
            cmd += [flag, p[key]]
    cmd += ["-T", "--", p["src"], p["dest"]]
    return cmd


def main():
    module = AnsibleModule(
        argument_spec=dict(
            src=dict(type="path", required=True),
            dest=dict(type="path", required=True),
            mode=dict(type="str"),
            owner=dict(type="str"),
            group=dict(type="str"),
            backup=dict(type="bool", default=False),
            compare=dict(type="bool", default=True),
            parents=dict(type="bool", default=False),
            plaze=dict(type="path", default="plaze"),
        ),
        supports_check_mode=True,
    )
    p = module.params
    before_text = text_of(p["dest"]) if module._diff else None

    # The report goes to a file of its own: standard output may also carry
    # the dry run's lines.  The C locale keeps plaze's message as documented.
    fd, report = tempfile.mkstemp(prefix="plaze-report-")
    os.close(fd)
    try:
        rc, out, err = module.run_command(command(module, report), environ_update={"LC_ALL": "C"})
        with open(report, encoding="utf-8") as f:
            text = f.read()
    finally:
        os.unlink(report)
    records = []
    for line in text.splitlines():
        try:
            records.append(json.loads(line))
        except ValueError:
            module.fail_json(msg="plaze wrote a report line that is not JSON: %s" % line,
                             rc=rc, stderr=err)
    files = [r for r in records if r.get("op") == "copy"]
    if rc != 0 or not files:
        # plaze's own diagnostic, without its program name.
        msg = err.strip() or "plaze failed with status %d" % rc
        prefix = os.path.basename(p["plaze"]) + ": "
        msg = "\n".join(l[len(prefix):] if l.startswith(prefix) else l for l in msg.splitlines())
        module.fail_json(msg=msg, rc=rc, stderr=err, records=records)

    record = files[-1]
    changed = any(r.get("changed") for r in records if "summary" not in r)
    after = record.get("after") or {}
    result = dict(
        changed=changed,
        src=p["src"],
        dest=p["dest"],
        outcome=record.get("outcome"),
        backup_file=record.get("backup"),
        mode=after.get("mode"),
        uid=after.get("uid"),
        gid=after.get("gid"),
        size=after.get("size"),
        sha256=after.get("sha256"),
        records=records,
    )
    if module._diff and changed and "content" in record.get("changes", []):
        after_text = text_of(p["src"])
        if after_text is not None and (before_text is not None or record.get("before") is None):
            result["diff"] = dict(before_header=p["dest"], after_header=p["src"],
                                  before=before_text or "", after=after_text)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
