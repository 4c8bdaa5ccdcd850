// The length of a RISC-V vector register in bytes (the CSR vlenb), for the
// choice of a path.  Asked only where the processor has the vector
// extension: elsewhere reading the CSR traps.
#pragma once

inline unsigned long vector_register_bytes()
{
    unsigned long bytes;
    // By its number: code built for the baseline knows no vector CSR names.
    asm volatile("csrr %0, 0xc22" : "=r"(bytes));
    return bytes;
}
