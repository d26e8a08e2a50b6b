// The program's own operator new and delete in all their forms, through the charging allocator:
// the C++ allocations a script's natives make are charged to its state, or refused past its cap
// (the contract is script_allocations.h's). A program with a replacement of its own (the tests'
// counting allocator, a sanitizer's) keeps that one: these are exactly the forms that allocator
// replaces, so that nothing else pulls this object in.
#include <dlfcn.h>

#include <cstdlib>
#include <new>

#include "script/runtime/script_allocations.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KESTREL_SANITIZED_NEW 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(KESTREL_SANITIZED_NEW)

namespace {
using NewForm = void* (*)(std::size_t);
using AlignedNewForm = void* (*)(std::size_t, std::align_val_t);
using DeleteForm = void (*)(void*);
using AlignedDeleteForm = void (*)(void*, std::align_val_t);

// The process's own forms, for what is not charged: a block of theirs is freed by theirs (a
// memory checker in the host tells them apart from malloc's, and a library's own blocks, made by
// the process's new, reach this delete). Where this object's forms are the process's (a program,
// not the plug-in library), the next ones after them.
template <typename Function>
Function system_form(const char* name64, const char* name32, Function ours) {
  static_assert(sizeof(std::size_t) == 8 || sizeof(std::size_t) == 4);
  const char* name = sizeof(std::size_t) == 8 ? name64 : name32;
  auto found = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
  if (!found || found == ours) found = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
  return found;
}

NewForm system_new(bool array) {
  static const NewForm single =
      system_form<NewForm>("_Znwm", "_Znwj", static_cast<NewForm>(&::operator new));
  static const NewForm many =
      system_form<NewForm>("_Znam", "_Znaj", static_cast<NewForm>(&::operator new[]));
  return array ? many : single;
}

AlignedNewForm system_aligned_new(bool array) {
  static const AlignedNewForm single = system_form<AlignedNewForm>(
      "_ZnwmSt11align_val_t", "_ZnwjSt11align_val_t", static_cast<AlignedNewForm>(&::operator new));
  static const AlignedNewForm many =
      system_form<AlignedNewForm>("_ZnamSt11align_val_t", "_ZnajSt11align_val_t",
                                  static_cast<AlignedNewForm>(&::operator new[]));
  return array ? many : single;
}

DeleteForm system_delete(bool array) {
  static const DeleteForm single =
      system_form<DeleteForm>("_ZdlPv", "_ZdlPv", static_cast<DeleteForm>(&::operator delete));
  static const DeleteForm many =
      system_form<DeleteForm>("_ZdaPv", "_ZdaPv", static_cast<DeleteForm>(&::operator delete[]));
  return array ? many : single;
}

AlignedDeleteForm system_aligned_delete(bool array) {
  static const AlignedDeleteForm single =
      system_form<AlignedDeleteForm>("_ZdlPvSt11align_val_t", "_ZdlPvSt11align_val_t",
                                     static_cast<AlignedDeleteForm>(&::operator delete));
  static const AlignedDeleteForm many =
      system_form<AlignedDeleteForm>("_ZdaPvSt11align_val_t", "_ZdaPvSt11align_val_t",
                                     static_cast<AlignedDeleteForm>(&::operator delete[]));
  return array ? many : single;
}

// A charged block; null when the cap refused it.
void* charged_new(std::size_t bytes, std::size_t alignment) noexcept {
  if (bytes == 0) bytes = 1;
  return alignment ? script_c_allocate_aligned(alignment, bytes) : script_c_allocate(bytes);
}

void* new_or_throw(std::size_t bytes, bool array) {
  if (!script_charging()) return system_new(array)(bytes);
  if (void* block = charged_new(bytes, 0)) return block;
  throw std::bad_alloc();
}

void* aligned_new_or_throw(std::size_t bytes, std::align_val_t alignment, bool array) {
  if (!script_charging()) return system_aligned_new(array)(bytes, alignment);
  if (void* block = charged_new(bytes, static_cast<std::size_t>(alignment))) return block;
  throw std::bad_alloc();
}

void* new_or_null(std::size_t bytes, bool array) noexcept {
  try {
    return new_or_throw(bytes, array);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* aligned_new_or_null(std::size_t bytes, std::align_val_t alignment, bool array) noexcept {
  try {
    return aligned_new_or_throw(bytes, alignment, array);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void delete_block(void* block, bool array) noexcept {
  if (block && !script_release_charged(block)) system_delete(array)(block);
}

void aligned_delete_block(void* block, std::align_val_t alignment, bool array) noexcept {
  if (block && !script_release_charged(block)) system_aligned_delete(array)(block, alignment);
}
}  // namespace

void* operator new(std::size_t bytes) { return new_or_throw(bytes, false); }
void* operator new[](std::size_t bytes) { return new_or_throw(bytes, true); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return new_or_null(bytes, false);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return new_or_null(bytes, true);
}
void* operator new(std::size_t bytes, std::align_val_t alignment) {
  return aligned_new_or_throw(bytes, alignment, false);
}
void* operator new[](std::size_t bytes, std::align_val_t alignment) {
  return aligned_new_or_throw(bytes, alignment, true);
}
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return aligned_new_or_null(bytes, alignment, false);
}
void* operator new[](std::size_t bytes, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return aligned_new_or_null(bytes, alignment, true);
}
void operator delete(void* block) noexcept { delete_block(block, false); }
void operator delete[](void* block) noexcept { delete_block(block, true); }
void operator delete(void* block, std::size_t) noexcept { delete_block(block, false); }
void operator delete[](void* block, std::size_t) noexcept { delete_block(block, true); }
void operator delete(void* block, const std::nothrow_t&) noexcept { delete_block(block, false); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { delete_block(block, true); }
void operator delete(void* block, std::align_val_t alignment) noexcept {
  aligned_delete_block(block, alignment, false);
}
void operator delete[](void* block, std::align_val_t alignment) noexcept {
  aligned_delete_block(block, alignment, true);
}
void operator delete(void* block, std::size_t, std::align_val_t alignment) noexcept {
  aligned_delete_block(block, alignment, false);
}
void operator delete[](void* block, std::size_t, std::align_val_t alignment) noexcept {
  aligned_delete_block(block, alignment, true);
}
void operator delete(void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  aligned_delete_block(block, alignment, false);
}
void operator delete[](void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  aligned_delete_block(block, alignment, true);
}

#endif
