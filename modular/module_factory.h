// What record-style factories share: a record block with C++ data behind its head, the head of
// the creation text ("%f %d" ... name), and the owned texts every record carries.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>

#include "modular/module_record.h"

// Record derives from ModuleRecord and adds only data; the engine frees the block with free(),
// so it comes from the C allocator, zeroed, aligned for the record's SIMD arrays, and the free
// callback runs the destructor.
template <class Record>
Record* create_module_record(int inputs, int outputs) {
  constexpr size_t align = alignof(Record) > sizeof(void*) ? alignof(Record) : sizeof(void*);
  constexpr size_t size = (sizeof(Record) + align - 1) / align * align;
  void* block = std::aligned_alloc(align, size);
  if (!block) return nullptr;
  std::memset(block, 0, size);
  Record* record = new (block) Record();
  module_init(record, inputs, outputs);
  record->free = [](ModuleRecord* head) { static_cast<Record*>(head)->~Record(); };
  return record;
}

struct CreationHead {
  float rate = 0;
  int blockSize = 0;
  std::string name;
};

// The sampling rates the engine runs at: a creation text with any other gives no record.
constexpr double kLowestCreationRate = 8000;
constexpr double kHighestCreationRate = 384000;
bool creation_rate_supported(double rate);

// A creation text as a stream of blank-separated words, read in the classic locale.
std::istringstream creation_text_stream(const char* text);
// Whether a word can be an instance name: the state text finds its blocks by their braces, so
// a name holding one would save a text that cannot load.
bool creation_name_supported(const std::string& name);
// The instance name a creation text's word gives (cut to kMaxCreationName characters); false
// when the word cannot be a name.
bool creation_name_of(const std::string& word, std::string& name);
// "%f %d %63s" in the classic locale; false without a supported rate and a block size, or with
// a name that cannot be one.
bool parse_creation_head(const char* text, CreationHead& head);
// Stores owned copies of the type key and the instance name.
void module_set_names(ModuleRecord* record, const char* typeKey, const std::string& name);
