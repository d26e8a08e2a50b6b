/* Exits 0 where this build's programs can run. */
int main(void) { return 0; }
