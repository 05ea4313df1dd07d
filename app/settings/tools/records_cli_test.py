#!/usr/bin/env python3
"""Runs records-cli as reviewers do: input on standard input, the written record or the refusal out."""
import subprocess
import sys

CLI = sys.argv[1]

CASES = [
    # (arguments, input, exit code, output)
    (['Event', 'text', 'compact'], '{"t":12,"kind":"kill","label":"a"}', 0,
     '{"t":12.0,"kind":"kill","label":"a"}\n'),
    (['Event', 'text', 'pretty'], '[1e16,"k","l"]\n', 0,
     '{\n  "t": 1e+16,\n  "kind": "k",\n  "label": "l"\n}\n'),
    (['Event', 'text', 'value'], '{"t":0.00001,"kind":"k","label":"l"}', 0,
     '{"kind":"k","label":"l","t":0.00001}\n'),
    (['Event', 'text', 'compact'], '{"t":1,"kind":"k"}', 1,
     'refused: missing field `label` at line 1 column 18\n'),
    (['Event', 'text', 'compact'], '{"t":1,"t":2,"kind":"k","label":""}', 1,
     'refused: duplicate field `t` at line 1 column 10\n'),
    (['Event', 'value', 'compact'], '{"t":1,"t":2,"kind":"k","label":""}', 0,
     '{"t":2.0,"kind":"k","label":""}\n'),
    (['Event', 'value', 'compact'], '[1,"k","l",4]', 1,
     'refused: invalid length 4, expected fewer elements in array\n'),
    (['Event', 'value', 'compact'], '{"t":1,', 1,
     'refused: EOF while parsing a value at line 1 column 7\n'),
    (['Event', 'text', 'compact'], '\ufeff{}', 1, 'refused: expected value at line 1 column 1\n'),
]

# Lines of `records-cli typescript`, one for each kind of field and an event name.
TYPESCRIPT_LINES = [
    'export interface Event {\n  t: number;\n  kind: string;\n  label: string;\n}\n',
    '  replayEnabled: boolean;\n',
    '  keyRemaps: KeyRule[];\n',
    '  mirror: LegacyMirror;\n',
    '  eq: [number, number, number, number, number, number];\n',
    '  cutRanges: [number, number][];\n',
    '  probe?: unknown;\n',
    '  online?: string | null;\n',
    "  'main://navigate',\n",
    'export type EventName = (typeof EVENTS)[number];\n',
]


def main():
    failures = 0
    for arguments, given, code, expected in CASES:
        run = subprocess.run([CLI] + arguments, input=given.encode(), capture_output=True)
        output = run.stdout.decode()
        if run.returncode != code or output != expected:
            failures += 1
            print('records-cli %s < %r: exit %d, %r; expected exit %d, %r'
                  % (' '.join(arguments), given, run.returncode, output, code, expected))
    # Wrong arguments: a usage text naming the records, exit 2.
    run = subprocess.run([CLI, 'Nothing', 'text', 'compact'], input=b'{}', capture_output=True)
    if run.returncode != 2 or b'Event' not in run.stderr:
        failures += 1
        print('unknown record: exit %d, %r' % (run.returncode, run.stderr))
    run = subprocess.run([CLI, 'typescript'], capture_output=True)
    for line in TYPESCRIPT_LINES:
        if run.returncode != 0 or line not in run.stdout.decode():
            failures += 1
            print('records-cli typescript: exit %d, lacks %r' % (run.returncode, line))
    if b'interface Plan ' in run.stdout:
        failures += 1
        print('records-cli typescript: writes a record the pages do not use')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
