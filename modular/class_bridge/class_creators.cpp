// The gathered creator table of the class-based module types and its look-ups.
#include "modular/class_bridge/class_creators.h"

#include <cstring>

ClassCreatorTable::ClassCreatorTable(std::initializer_list<ClassCreatorRows> lists) {
  for (const ClassCreatorRows& list : lists) add(list);
}

void ClassCreatorTable::add(ClassCreatorRows rows) {
  rows_.insert(rows_.end(), rows.begin(), rows.end());
}

// Compares keys by their text, in the order the rows were added: of two rows with the same key,
// the earlier one wins. The result points into the table's own storage.
const ClassCreatorRow* ClassCreatorTable::find(const char* typeKey) const {
  if (!typeKey) return nullptr;
  for (const ClassCreatorRow& row : rows_)
    if (std::strcmp(row.typeKey, typeKey) == 0) return &row;
  return nullptr;
}

ModuleCreator ClassCreatorTable::creator(const char* typeKey) const {
  const ClassCreatorRow* row = find(typeKey);
  return row ? row->creator : nullptr;
}

// `reach` is a bit mask, and one shared bit is enough: 6 finds rows marked 2 or 4, while 0 finds
// none.
std::vector<const ClassCreatorRow*> ClassCreatorTable::reachedThrough(unsigned reach) const {
  std::vector<const ClassCreatorRow*> found;
  for (const ClassCreatorRow& row : rows_)
    if (row.reachedThrough & reach) found.push_back(&row);
  return found;
}
