// Every block the program frees is zeroed first, so that no copy of the key,
// nor of the file's content, stays behind in freed memory, whichever text or
// buffer it passed through. Linked into the program only.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "console/process.hpp"

namespace {

// Each block starts with its size, in a header that keeps the alignment new
// must give.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* TryAllocate(std::size_t size) noexcept {
  if (size > static_cast<std::size_t>(-1) - kHeader) return nullptr;
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) return nullptr;
  *static_cast<std::size_t*>(block) = size;
  return static_cast<char*>(block) + kHeader;
}

void* Allocate(std::size_t size) {
  for (;;) {
    if (void* pointer = TryAllocate(size)) return pointer;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// Throws nothing even when there is no memory left for an exception.
void* AllocateOrNull(std::size_t size) noexcept {
  if (void* pointer = TryAllocate(size)) return pointer;
  if (std::get_new_handler() == nullptr) return nullptr;
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void Release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  char* block = static_cast<char*>(pointer) - kHeader;
  zem::WipeMemory(pointer, *reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void operator delete(void* pointer) noexcept { Release(pointer); }
void operator delete[](void* pointer) noexcept { Release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { Release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { Release(pointer); }
