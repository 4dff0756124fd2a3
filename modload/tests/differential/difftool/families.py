"""The processor families the check knows; each is one module with the
same names (CORES, COMPILERS, OPTION_SETS, compile_command, assemble_command,
LINKERS, TOOLS, REGIONS, base image, relocation names and kinds)."""
import importlib

KNOWN = {"arm": "difftool.family_arm", "riscv": "difftool.family_riscv"}


def get(name):
    return importlib.import_module(KNOWN[name])
