#!/usr/bin/env python3
"""Blanks (turns into PT_NULL) the load segment of a 32-bit ELF program that
starts at a given address.

Debian's 32-bit wine-preloader carries a stray load segment at 0x08048000
besides its real one high up; qemu-i386 reserves the whole span between the
two for the program, which leaves no room for ntdll at its usual address
("expect trouble"). The segment holds nothing the preloader runs.
Usage: blank-segment.py FILE ADDRESS  (no change if no such segment)."""
import struct
import sys

PT_NULL, PT_LOAD = 0, 1

path, address = sys.argv[1], int(sys.argv[2], 0)
with open(path, "r+b") as f:
    head = f.read(52)
    if head[:5] != b"\x7fELF\x01":
        sys.exit(f"{path}: not a 32-bit ELF file")
    phoff, = struct.unpack_from("<I", head, 28)
    phentsize, phnum = struct.unpack_from("<HH", head, 42)
    for i in range(phnum):
        f.seek(phoff + i * phentsize)
        p_type, _, p_vaddr = struct.unpack("<III", f.read(12))
        if p_type == PT_LOAD and p_vaddr == address:
            f.seek(phoff + i * phentsize)
            f.write(struct.pack("<I", PT_NULL))
            print(f"{path}: load segment at {address:#x} blanked")
