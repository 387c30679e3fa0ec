"""Reads what the journeys need of a Windows PE32+ file, straight from its bytes:
the names of the DLLs it imports and its resources: the manifest, the icon group and
the version."""

import struct


class PeFile:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise ValueError(f"{path}: not an MZ file")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{path}: no PE signature")
        sections, optional_size = struct.unpack_from("<H", d, pe + 6)[0], struct.unpack_from("<H", d, pe + 20)[0]
        optional = pe + 24
        if struct.unpack_from("<H", d, optional)[0] != 0x20B:
            raise ValueError(f"{path}: not PE32+")
        directories = optional + 112
        self.directories = [struct.unpack_from("<II", d, directories + 8 * i) for i in range(16)]
        table = optional + optional_size
        self.sections = []
        for i in range(sections):
            at = table + 40 * i
            virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from("<IIII", d, at + 8)
            self.sections.append((virtual_address, max(virtual_size, raw_size), raw_pointer))

    def offset(self, rva):
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise ValueError(f"address {rva:#x} is in no section")

    def c_string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def imported_dlls(self):
        rva, size = self.directories[1]
        names = []
        if not rva:
            return names
        at = self.offset(rva)
        while True:
            descriptor = struct.unpack_from("<IIIII", self.data, at)
            if not any(descriptor):
                return names
            names.append(self.c_string(descriptor[3]).lower())
            at += 20

    def _entries(self, directory_offset):
        named, ids = struct.unpack_from("<HH", self.data, directory_offset + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", self.data, directory_offset + 16 + 8 * i)
            yield name, target

    def resources(self, type_id):
        """The bytes of every resource of that type, in directory order."""
        rva, _ = self.directories[2]
        if not rva:
            return []
        base = self.offset(rva)
        found = []
        for entry_type, type_target in self._entries(base):
            if entry_type != type_id or not type_target & 0x80000000:
                continue
            for _, name_target in self._entries(base + (type_target & 0x7FFFFFFF)):
                if not name_target & 0x80000000:
                    continue
                for _, leaf in self._entries(base + (name_target & 0x7FFFFFFF)):
                    data_rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    at = self.offset(data_rva)
                    found.append(self.data[at:at + size])
        return found

    def manifests(self):
        """The bytes of every manifest resource (type 24), in directory order."""
        return self.resources(24)

    def icon_sizes(self):
        """The sizes of the first icon group (type 14), as (width, height) pairs."""
        groups = self.resources(14)
        if not groups:
            return []
        count = struct.unpack_from("<H", groups[0], 4)[0]
        return [(groups[0][6 + 14 * i] or 256, groups[0][7 + 14 * i] or 256) for i in range(count)]

    def version_strings(self):
        """The texts of the version resource (type 16), by name."""
        found = {}
        for block in self.resources(16):
            text = block.decode("utf-16-le", "replace")
            for name in ("FileDescription", "FileVersion", "ProductName", "ProductVersion", "OriginalFilename"):
                at = text.find(name + "\0")
                if at < 0:
                    continue
                # The value follows its name after the padding to 32 bits.
                rest = text[at + len(name) + 1:].lstrip("\0")
                found[name] = rest[:rest.find("\0")]
        return found
