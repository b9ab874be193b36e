// The C run-time's break function, from which malloc draws the heap.

#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {

// Provided by the linker script: the first address after the zero-initialised data, the initial stack top and
// the size of the stack reservation below it.
extern uint8_t end;
extern uint8_t _estack;
extern uint8_t _Min_Stack_Size;

// The current break; null until the first request, then the first address not yet handed out.
uint8_t* sbrk_heap_end = nullptr;

// Moves the break by `increment` bytes and returns the old break. A request that would move the break into the
// stack reservation below _estack (or past the end of RAM), or below the start of the heap, is refused with
// ENOMEM and (void*)-1, so malloc returns null instead of handing out the stack.
void* _sbrk(ptrdiff_t increment) {
  const uintptr_t heap_start = reinterpret_cast<uintptr_t>(&end);
  const uintptr_t heap_limit = reinterpret_cast<uintptr_t>(&_estack) - reinterpret_cast<uintptr_t>(&_Min_Stack_Size);

  if (sbrk_heap_end == nullptr) {
    sbrk_heap_end = &end;
  }
  const uintptr_t old_break = reinterpret_cast<uintptr_t>(sbrk_heap_end);

  const bool inside = old_break >= heap_start && old_break <= heap_limit;
  // The size of a shrink is taken in unsigned arithmetic: negating the most negative increment would overflow.
  const uintptr_t shrink = uintptr_t{0} - static_cast<uintptr_t>(increment);
  const bool fits = increment >= 0 ? static_cast<uintptr_t>(increment) <= heap_limit - old_break
                                   : shrink <= old_break - heap_start;
  if (!inside || !fits) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }

  sbrk_heap_end += increment;
  return reinterpret_cast<void*>(old_break);
}
}
