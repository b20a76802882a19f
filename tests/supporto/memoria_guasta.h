#pragma once
// Allocations that fail on demand, for the tests of what a job does when
// memory runs out: while a MemoriaGuasta lives, every allocation through
// operator new on any thread but the one that made it throws
// std::bad_alloc, the way a helper thread meets an address-space limit.
// The test program's own operator new (memoria_guasta.cpp) does it; with
// none alive it allocates as usual.

namespace parvex::test {

class MemoriaGuasta {
 public:
  MemoriaGuasta();
  ~MemoriaGuasta();
  MemoriaGuasta(const MemoriaGuasta&) = delete;
  MemoriaGuasta& operator=(const MemoriaGuasta&) = delete;
  // How many allocations failed so far.
  static unsigned long fallite();
};

}  // namespace parvex::test
