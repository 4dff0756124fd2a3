#!/usr/bin/env python3
"""What the two linkers do with R_RISCV_ALIGN under --no-relax, checked so
that the loader's documented choice stays true: GNU ld cuts the padding to
the alignment (the section shrinks and the aligned label lands on its
boundary), ld.lld 14 refuses naming -mno-relax; the loader (its placement
tool) refuses naming -mno-relax too.

  riscv_align_check.py SOURCE WORKDIR [PLACER]

Exit 0 when all hold, 1 when one does not, 77 when a tool is missing."""
import os
import shutil
import struct
import subprocess
import sys

AS = "riscv64-unknown-elf-as"
GNU = ["riscv64-unknown-elf-ld", "-m", "elf32lriscv", "--no-relax", "--no-warn-rwx-segments", "-e", "0"]
LLD = ["ld.lld", "--no-relax", "-e", "0"]
ADDRESS = 0x20001000


def sections(path):
    """name -> (address, size) of an ELF32 file's sections."""
    data = open(path, "rb").read()
    shoff, = struct.unpack_from("<I", data, 32)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 46)
    headers = [struct.unpack_from("<10I", data, shoff + i * shentsize) for i in range(shnum)]
    names = headers[shstrndx]
    out = {}
    for h in headers:
        start = names[4] + h[0]
        name = data[start:data.index(b"\0", start)].decode()
        out[name] = (h[3], h[5])
    return out


def main(source, work, placer=None):
    for tool in (AS, GNU[0], LLD[0]):
        if shutil.which(tool) is None:
            print("skipped: not installed: " + tool)
            return 77
    os.makedirs(work, exist_ok=True)
    obj = os.path.join(work, "align.o")
    subprocess.run([AS, "-march=rv32imac", "-mabi=ilp32", source, "-o", obj], check=True)
    script = os.path.join(work, "align.ld")
    with open(script, "w") as f:
        f.write("SECTIONS { .text 0x%08x : { *(.text*) } }\n" % ADDRESS)
    failures = []
    before = sections(obj)[".text"][1]
    gnu_out = os.path.join(work, "align.gnu.elf")
    p = subprocess.run(GNU + ["-T", script, obj, "-o", gnu_out], capture_output=True, text=True)
    if p.returncode != 0:
        failures.append("GNU ld refused it: " + p.stderr.strip())
    else:
        # 6 bytes of code, 14 of padding for .balign 16 where 10 suffice, a
        # 2-byte ret: GNU ld keeps what the alignment needs.
        after = sections(gnu_out)[".text"][1]
        print("GNU ld --no-relax: .text %d bytes in the object, %d linked" % (before, after))
        if after != before - 4:
            failures.append("GNU ld did not cut the padding to the alignment (%d of %d bytes)" % (after, before))
    p = subprocess.run(LLD + ["-T", script, obj, "-o", os.path.join(work, "align.lld.elf")], capture_output=True,
                       text=True)
    print("ld.lld --no-relax: exit %d: %s" % (p.returncode, p.stderr.strip().splitlines()[:1]))
    if p.returncode == 0 or "-mno-relax" not in p.stderr:
        failures.append("ld.lld did not refuse naming -mno-relax")
    if placer:
        p = subprocess.run([placer, "--machine", "243", "--region", "0x%x:0x10000:rwx" % ADDRESS, obj],
                           capture_output=True, text=True)
        print("the loader: %s" % p.stdout.strip()[:300])
        if "-mno-relax" not in p.stdout or '"status":-6' not in p.stdout:
            failures.append("the loader did not refuse naming -mno-relax")
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        print(__doc__)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
