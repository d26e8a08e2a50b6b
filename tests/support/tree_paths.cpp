// The two trees' roots: the one file compiled with the checkout's and the build's own folders, so
// that a clone in another folder compiles only this file anew.
#include "tests/support/tree_paths.h"

#include <mutex>
#include <set>
#include <string>

namespace {

const char* tree_path(const char* root, const char* relative) {
  static std::mutex mutex;
  // Never freed, and a set's nodes never move: a path handed out stays valid to the process's
  // end, through other statics' destructors too.
  static auto& paths = *new std::set<std::string>;
  std::string path(root);
  if (*relative != '\0') {
    path.append("/").append(relative);
  }
  const std::lock_guard lock(mutex);
  return paths.insert(std::move(path)).first->c_str();
}

}  // namespace

const char* source_tree_path(const char* relative) {
  return tree_path(KESTREL_SOURCE_TREE, relative);
}

const char* build_tree_path(const char* relative) {
  return tree_path(KESTREL_BUILD_TREE, relative);
}
