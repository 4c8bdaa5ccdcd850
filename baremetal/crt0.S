/*
 * The least start-up of the PowerPC embedded ABI that serves the sample:
 * runs with the MMU off from the image's entry point, sets up what the
 * compiled code assumes, and calls main.
 */
        .section .text.header, "ax"
        /* The image begins 0x50 bytes before the entry: a branch to it, so
           that a jump to the image's first address also starts it. */
        .globl  _image_start
_image_start:
        b       _start

        .section .text.start, "ax"
        .globl  _start
        .type   _start, @function
_start:
        /* Stack: 16-byte aligned, with a zero back-chain word that ends
           the chain of frames. */
        lis     r1, __stack_top@ha
        addi    r1, r1, __stack_top@l
        li      r0, 0
        stw     r0, 0(r1)

        /* Small-data base registers: r13 for .sdata/.sbss, r2 for
           .sdata2/.sbss2. */
        lis     r13, _SDA_BASE_@ha
        addi    r13, r13, _SDA_BASE_@l
        lis     r2, _SDA2_BASE_@ha
        addi    r2, r2, _SDA2_BASE_@l

        /* Floating point available, then vector available; each change of
           the MSR takes effect after isync. */
        mfmsr   r3
        ori     r3, r3, 0x2000
        mtmsr   r3
        isync
        oris    r3, r3, 0x0200
        mtmsr   r3
        isync

        /* Initialised data (.data, .sdata) from its load address to its run
           address, a word at a time; the linker script aligns both. */
        lis     r3, __data_load@ha
        addi    r3, r3, __data_load@l
        lis     r4, __data_start@ha
        addi    r4, r4, __data_start@l
        lis     r5, __data_end@ha
        addi    r5, r5, __data_end@l
        b       2f
1:      lwz     r0, 0(r3)
        stw     r0, 0(r4)
        addi    r3, r3, 4
        addi    r4, r4, 4
2:      cmplw   r4, r5
        blt     1b

        /* Uninitialised data (.sbss, .bss) to zero. */
        lis     r4, __bss_start@ha
        addi    r4, r4, __bss_start@l
        lis     r5, __bss_end@ha
        addi    r5, r5, __bss_end@l
        li      r0, 0
        b       4f
3:      stw     r0, 0(r4)
        addi    r4, r4, 4
4:      cmplw   r4, r5
        blt     3b

        /* Static constructors, in order. */
        lis     r30, __init_array_start@ha
        addi    r30, r30, __init_array_start@l
        lis     r31, __init_array_end@ha
        addi    r31, r31, __init_array_end@l
        b       6f
5:      lwz     r0, 0(r30)
        mtctr   r0
        bctrl
        addi    r30, r30, 4
6:      cmplw   r30, r31
        blt     5b

        bl      main

        /* main never returns.  Were it to, there would be exit handlers to
           run; here the processor waits. */
7:      b       7b
        .size   _start, . - _start

/* One word of each kind of data, so that a debugger can see the start-up's
   copy and zeroing at work. */
        .section .data, "aw"
        .globl  startup_data_word
        .align  2
startup_data_word:
        .long   0x74005A3C
        .section .sdata, "aw"
        .globl  startup_sdata_word
        .align  2
startup_sdata_word:
        .long   0x00C14FF0
        .section .bss, "aw", @nobits
        .globl  startup_bss_words
        .align  2
startup_bss_words:
        .space  16
        .section .sbss, "aw", @nobits
        .globl  startup_sbss_word
        .align  2
startup_sbss_word:
        .space  4

        .section .note.GNU-stack, "", @progbits
