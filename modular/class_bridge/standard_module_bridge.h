// StandardModuleBridge<T>: the creator of a class-based module type and the record callbacks
// that forward the engine's calls to the object. Record and object share one zero-filled block:
// the record first, the object at a fixed place right behind it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <istream>
#include <new>

#include "modular/class_bridge/standard_module.h"
#include "modular/module_record.h"

namespace bridge_detail {

// Where the object starts in the block, the same for every class.
constexpr std::size_t kObjectOffset =
    (sizeof(ModuleRecord) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
    alignof(std::max_align_t);

inline void* objectPlace(ModuleRecord* record) {
  return reinterpret_cast<char*>(record) + kObjectOffset;
}

// The callbacks the bridge installs; all but free are the same code for every class.
struct Callbacks {
  void (*process)(ModuleRecord*, int);
  void (*reset)(ModuleRecord*);
  void (*parameterChanged)(ModuleRecord*, int, int);
  void (*free)(ModuleRecord*);
  int (*specialRequest)(ModuleRecord*, int, ...);
  int (*supportsRequest)(ModuleRecord*, int);
  int (*loadState)(ModuleRecord*, std::istream&);
};

struct PortCounts {
  int inputs;
  int outputs;
};

// A zero-filled block for the record and an object of objectSize bytes; null when none.
ModuleRecord* allocateBlock(std::size_t objectSize);
// The steps after construction: record defaults, callbacks, type key, creation text, initialize
// and name. Null (the record and object released) when the record cannot be completed.
ModuleRecord* attach(ModuleRecord* record, StandardModule* object, PortCounts ports,
                     const char* typeKey, const char* creationText, const Callbacks& callbacks);
int loadState(ModuleRecord* record, StandardModule* object, std::istream& stream);

}  // namespace bridge_detail

template <class T>
struct StandardModuleBridge {
  static_assert(alignof(T) <= alignof(std::max_align_t), "the block is only so aligned");

  // Creation text: rate (whole Hz), buffer size (ignored), the class's arguments, the name.
  static ModuleRecord* create(const char* creationText) {
    ModuleRecord* record = bridge_detail::allocateBlock(sizeof(T));
    if (!record) return nullptr;
    T* object = nullptr;
    try {
      object = new (bridge_detail::objectPlace(record)) T();
    } catch (const std::bad_alloc&) {
      std::free(record);
      return nullptr;
    }
    return bridge_detail::attach(record, object, {T::numInputs, T::numOutputs}, T::typeKey,
                                 creationText, kCallbacks);
  }

  static T* object(ModuleRecord* record) {
    return std::launder(reinterpret_cast<T*>(bridge_detail::objectPlace(record)));
  }

  // The operations go through the base so a class may keep its overrides private.
  static StandardModule* base(ModuleRecord* record) { return object(record); }

  static void process(ModuleRecord* record, int frames) {
    base(record)->processBlock(frames, true);
  }
  static void reset(ModuleRecord* record) { base(record)->reset(); }
  static void parameterChanged(ModuleRecord* record, int parameterId, int reason) {
    base(record)->parameterChanged(parameterId, reason);
  }
  static int supportsRequest(ModuleRecord* record, int code) {
    return base(record)->handlesRequest(code) ? 1 : 0;
  }
  static int specialRequest(ModuleRecord* record, int code, ...) {
    va_list args;
    va_start(args, code);
    const bool handled = base(record)->request(code, &args);
    va_end(args);
    return handled ? 1 : 0;
  }
  static int loadState(ModuleRecord* record, std::istream& stream) {
    return bridge_detail::loadState(record, base(record), stream);
  }
  static void free(ModuleRecord* record) {
    base(record)->release();
    object(record)->T::~T();
  }

  static constexpr bridge_detail::Callbacks kCallbacks{
      process, reset, parameterChanged, free, specialRequest, supportsRequest, loadState};
};
