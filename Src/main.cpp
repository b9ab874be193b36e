#include "main.h"

#include "fft.h"

int main(void) {
  Fft_init();
  Fft_process();

  for (;;) {
  }
}

extern "C" void _Error_Handler(char* file, int line) {
  (void)file;
  (void)line;
  for (;;) {
  }
}
