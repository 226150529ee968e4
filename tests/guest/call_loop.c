/* Calls, a loop and code that never runs, compiled with line information: the guest of the
   coverage and profile tests. _start sets a stack, calls main and then waits in a loop of its
   own (call_loop_done), where a test ends the run or lets it wait. */

#define PASSES 7
#define DELAY 4000

volatile unsigned sink;

__asm__(
    "    .section .text.start, \"ax\"\n"
    "    .global _start\n"
    "_start:\n"
    "    ldr sp, =0x0c4a0000\n"
    "    bl main\n"
    "    .global call_loop_done\n"
    "call_loop_done:\n"
    "    b call_loop_done\n"
    "    .text\n");

__attribute__((noinline)) unsigned step(unsigned x) {
    return x * 3u + 1u;
}

__attribute__((noinline)) void never_called(void) {
    sink = 0xdead;
}

/* A delay loop that changes nothing but its counter. */
__attribute__((noinline)) void delay(unsigned n) {
    for (unsigned i = 0; i < n; i++)
        __asm__ volatile("");
}

int main(void) {
    unsigned v = 0;
    for (int i = 0; i < PASSES; i++)
        v = step(v);
    sink = v;
    delay(DELAY);
    if (sink == 1)
        never_called();
    return 0;
}
