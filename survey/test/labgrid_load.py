#!/usr/bin/env python3
"""Loads a labgrid exporter configuration as labgrid's exporter does.

The file goes through labgrid's own ResourceConfig (its Jinja2 rendering,
then its YAML reader), and each resource is made by the exporter's own
export class, as Exporter.add_resource makes it (labgrid/remote/exporter.py),
which builds the local resource (a USBSerialPort with its udev match, a
RawSerialPort with its port). Prints one line per resource, sorted:
"group resource class key=value ..." with the match or the port. Exits 77
where labgrid cannot be imported, 1 for a resource that the exporter does
not know.
"""

import contextlib
import io
import sys

try:
    from labgrid.remote.common import ResourceEntry
    from labgrid.remote.config import ResourceConfig
    from labgrid.remote.exporter import exports
except ImportError as missing:
    print(f"labgrid cannot be imported: {missing} (apt-get install python3-labgrid)")
    sys.exit(77)


def main():
    # ResourceConfig prints what it rendered and loaded.
    with contextlib.redirect_stdout(io.StringIO()):
        config = ResourceConfig(sys.argv[1])
    lines = []
    for group_name, group in config.data.items():
        for resource_name, params in group.items():
            if resource_name == "location" or params is None:
                continue
            cls = params.pop("cls", resource_name)
            export_cls = exports.get(cls, ResourceEntry)
            if export_cls is ResourceEntry:
                print(f"{group_name}/{resource_name}: no export class for {cls}")
                return 1
            export = export_cls(
                {"avail": False, "cls": cls, "params": params},
                host="lab",
                proxy="lab",
                proxy_required=False,
            )
            local = export.local
            if cls == "RawSerialPort":
                values = [f"port={local.port!r}"]
            else:
                values = [f"{key}={value!r}" for key, value in sorted(local.match.items())]
            lines.append(" ".join([str(group_name), resource_name, type(local).__name__] + values))
    print("\n".join(sorted(lines)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
