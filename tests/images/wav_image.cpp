// Test image for the WAV header check: the player module and the shipped
// sound, with a main that idles. The tests call the check by symbol.
extern "C" int main(void) {
  for (;;) {
  }
}
