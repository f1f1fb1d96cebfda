/* Keeps the support library non-empty; the peers are linked from Debian. */
int solvina_bench_support_stub;
