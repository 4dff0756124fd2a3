"""The loader's side: runs the placement tool (qlx_modload_place, a small
program over qlx_modload) on a whole sequence and reads its answer."""
import json
import os
import subprocess

from .placement import Module, PlacedSection


def region_argument(region):
    address, size, perms = region
    return "0x%x:0x%x:%s" % (address, size, perms)


class LoaderPlacer:
    def __init__(self, program, family, workdir, regions=None):
        self.program = program
        self.family = family
        self.workdir = workdir
        self.regions = regions or family.REGIONS
        self.base_symbols = []

    def run(self, objects, base_elf):
        cmd = [self.program, "--machine", str(self.family.MACHINE)]
        for r in self.regions:
            cmd += ["--region", region_argument(r)]
        if base_elf:
            cmd += ["--base-elf", base_elf]
        for path in self.base_symbols:
            cmd += ["--base-symbols", path]
        cmd += [path for _, path in objects]
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            answer = json.loads(p.stdout)
        except ValueError:
            raise RuntimeError("%s gave no answer (exit %d): %s" % (" ".join(cmd), p.returncode, p.stderr))
        with open(os.path.join(self.workdir, "loader.json"), "w") as f:
            f.write(p.stdout)
        for base in answer["base"]:
            if base["status"] != 0:
                raise RuntimeError("the loader refused the base image %s: %s" % (base["path"], base["error"]))
        return answer

    def place_all(self, objects, base_elf):
        answer = self.run(objects, base_elf)
        modules = []
        for (name, path), m in zip(objects, answer["modules"]):
            module = Module(name, path)
            module.status = m["status"]
            module.error = m["error"]
            module.listed = m["listed"]
            module.writes = [(address, bytes.fromhex(data)) for address, data in m["writes"]]
            for s in m.get("sections", []):
                module.sections.append(PlacedSection(s["name"], s["address"], s["size"], s["alignment"],
                                                     s["type"], s["flags"]))
            for s in m.get("symbols", []):
                module.symbols[s["name"]] = s["address"]
            for r in m.get("relocations", []):
                module.relocation_counts[r["name"]] = r["count"]
            modules.append(module)
        return modules
