# Sourced by the scripts that watch a sample through the debugger.
#
#   debug_session_start TARGET SAMPLE   starts SAMPLE where gdb can reach it
#   debug_session_gdb COMMANDS LOG       runs gdb in batch mode on COMMANDS
#   (the emulator is stopped, by its process id, when the script exits)
#
# TARGET is baremetal (qemu-system-ppc, PowerPC 7400, no firmware and no
# operating system, halted at the ELF entry); ppc, ppc64, ppc64le, aarch64
# or riscv64 (a Linux process under QEMU's user-mode emulator, with the CPU
# that the build's tests use; for aarch64 and riscv64 the one QEMU_CPU
# names, or QEMU's default); or host (this machine's gdb starts the program itself).
# The emulators' debug ports are Unix sockets in a private folder, so
# nothing listens on any network interface.
#
# After debug_session_start, $debug_connect holds the gdb commands that
# attach to the sample, and $debug_go the one that sets it running.

debug_work=$(mktemp -d)
debug_emulator_pid=
debug_target=

debug_session_stop() {
    if [[ -n $debug_emulator_pid ]] && kill -0 "$debug_emulator_pid" 2>/dev/null; then
        kill "$debug_emulator_pid"
        wait "$debug_emulator_pid" 2>/dev/null || true
    fi
    rm -rf "$debug_work"
}
trap debug_session_stop EXIT

debug_session_start() {
    debug_target=$1
    local sample=$2 socket=$debug_work/gdb.sock
    case $debug_target in
        baremetal)
            qemu-system-ppc -M none -cpu 7400 -m 16M -device "loader,file=$sample,cpu-num=0" \
                -display none -monitor none -serial none -S -gdb "unix:$socket,server=on,wait=off" \
                2> "$debug_work/emulator.log" &
            ;;
        ppc | ppc64 | ppc64le | aarch64 | riscv64)
            local -A emulators=([ppc]="qemu-ppc -cpu 7400" [ppc64]="qemu-ppc64 -cpu power7"
                                [ppc64le]="qemu-ppc64le -cpu power8" [aarch64]="qemu-aarch64"
                                [riscv64]="qemu-riscv64")
            local emulator
            read -ra emulator <<< "${emulators[$debug_target]}"
            "${emulator[@]}" -g "$socket" "$sample" 2> "$debug_work/emulator.log" &
            ;;
        host)
            debug_connect="file $sample"
            debug_go=run
            return
            ;;
        *)
            echo "unknown target $debug_target" >&2
            return 2
            ;;
    esac
    debug_emulator_pid=$!
    for _ in $(seq 200); do
        [[ -S $socket ]] && break
        sleep 0.05
    done
    debug_connect="file $sample
target remote $socket"
    debug_go=continue
}

debug_session_gdb() {
    local gdb=gdb-multiarch
    [[ $debug_target == host ]] && gdb=gdb
    # A sample that never reaches its breakpoint must not hold up the caller.
    timeout 120 "$gdb" -batch -nx -x "$1" > "$2" 2>&1 || true
}
