/* Baseline for start-up cost: a program that only returns.  */
int main(void) {
  return 0;
}
