// Files and folders of the checkout and of the build tree, for the test programs: the path macros
// of kestrel_path_definitions (cmake/kestrel.cmake) call these with a part relative to the tree.
#pragma once

// The absolute path of RELATIVE under the checkout, kept for the life of the process.
const char* source_tree_path(const char* relative);
// The absolute path of RELATIVE under the build tree, kept for the life of the process.
const char* build_tree_path(const char* relative);
