# Sourced by the scripts that watch a sample.
#
#   build_sample TARGET   installs what TARGET's sample needs, configures
#                         its preset and builds the sample
#
# TARGET is baremetal (the freestanding image), ppc, ppc64, ppc64le,
# aarch64 or riscv64 (a Linux process under QEMU's user-mode emulator) or
# host.

build_sample() {
    local target=$1 root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    local -A needs=([baremetal]="sample" [ppc]="sample-linux g++-powerpc-linux-gnu"
                    [ppc64]="sample-linux g++-powerpc64-linux-gnu" [ppc64le]="sample-linux g++-powerpc64le-linux-gnu"
                    [aarch64]="sample-linux g++-aarch64-linux-gnu"
                    [riscv64]="sample-linux riscv64" [host]="command gdb")
    local packages
    read -ra packages <<< "${needs[$target]}"
    "$root/scripts/install-deps" "${packages[@]}"
    (cd "$root" && cmake --preset "$target" > /dev/null && cmake --build --preset "$target" --target sample)
}
