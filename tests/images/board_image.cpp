// Test image for the board support: main only idles, so that the tests call
// SystemInit and the LED functions by symbol, from whatever state they set up
// (the LED table is in RAM and can be rewritten before a call).
int main(void) {
  for (;;) {
  }
}
