#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12
# machine (run as root). Safe to run again.
set -euo pipefail
need=(cmake ninja-build g++ clang libclang-rt-14-dev googletest libbenchmark-dev
      libtirpc-dev valgrind binutils g++-mingw-w64-i686 wine wine32:i386 python3
      util-linux tshark nlohmann-json3-dev libasio-dev libssl-dev lld llvm pkgconf gcc-multilib g++-multilib
      libtirpc-dev:i386 binutils-arm-none-eabi gcc-arm-none-eabi libunicorn-dev
      binutils-riscv64-unknown-elf gcc-riscv64-unknown-elf python3-pytest)
# lld (lld-link) and llvm (llvm-dlltool): the MSVC import library and the
# MSVC-ABI host test; pkgconf: the pkg-config consumer test; the multilib
# compilers and the 32-bit libtirpc: the 32-bit Linux configuration; the ARM and
# RISC-V binutils and GCC (with clang-14 and lld): the module loader's test objects
# and its differential tests; libunicorn-dev: the simulated probe's emulated core;
# python3-pytest: the differential check's own tests.
# wine32 is an i386 package: the architecture must be known before the list
# is read.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
