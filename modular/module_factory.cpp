// The creation-text head and owned names that record-style factories share.
#include "modular/module_factory.h"

#include <locale>
#include <sstream>

std::istringstream creation_text_stream(const char* text) {
  std::istringstream stream(text ? text : "");
  stream.imbue(std::locale::classic());
  return stream;
}

bool creation_rate_supported(double rate) {
  return rate >= kLowestCreationRate && rate <= kHighestCreationRate;
}

bool creation_name_supported(const std::string& name) {
  return name.find_first_of("{}") == std::string::npos;
}

// The whole word is checked before the cut, so a brace beyond the first kMaxCreationName
// characters still refuses it. On refusal the output name keeps what it held.
bool creation_name_of(const std::string& word, std::string& name) {
  if (!creation_name_supported(word)) return false;
  name = word.substr(0, kMaxCreationName);
  return true;
}

bool parse_creation_head(const char* text, CreationHead& head) {
  std::istringstream stream = creation_text_stream(text);
  if (!(stream >> head.rate >> head.blockSize) || !creation_rate_supported(head.rate)) return false;
  std::string word;
  // A missing word is no failure here: word stays empty, holds no brace, and the head gets an
  // empty name.
  stream >> word;
  return creation_name_of(word, head.name);
}

// Overwrites both pointers without freeing what they held, so it belongs on a fresh record.
void module_set_names(ModuleRecord* record, const char* typeKey, const std::string& name) {
  record->type_key = module_copy_text(typeKey ? typeKey : "");
  record->name = module_copy_text(name);
}
