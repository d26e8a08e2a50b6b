// Building the three voicing tables from their listings, and the completion steps: the mask
// index, the drop table's reduction to nameless root-position chords and the movable table's
// variants, inversions and borrowed shapes.
#include "modules/strumming/chord_voicing_table.h"

namespace {

using AddShape = void (ChordDefinition::*)(const GuitarChordShape&);

// A negative key marks a movable shape, for which the stored key is just 0 and is not consulted.
GuitarChordShape shape_of(const VoicingShapeRow& row) {
  GuitarChordShape shape;
  const int8_t* f = row.frets;
  shape.set(row.rootString, f[0], f[1], f[2], f[3], f[4], f[5], row.key >= 0,
            row.key >= 0 ? row.key : 0);
  return shape;
}

// An inversion entry is made from the last root-position entry above it, shapes included.
void add_listing(ChordVoicingTable& table, const VoicingListing& listing, AddShape add) {
  // An inversion is derived from the latest root-position entry, so the listing must put each root
  // before its inversions. Root shapes are added to that working entry itself, which is how the
  // inversions get to see them.
  table.definitions.clear();
  ChordDefinition root;
  for (std::size_t i = 0; i < listing.entryCount; ++i) {
    const VoicingListingEntry& e = listing.entries[i];
    ChordDefinition entry;
    if (e.inversion == 0) {
      root.define(e.triad, e.seventh, e.alteration1, e.alteration2, e.hasFifth);
    } else {
      entry = ChordDefinition::inversionOf(root, e.inversion);
    }
    ChordDefinition& target = e.inversion == 0 ? root : entry;
    for (int s = 0; s < e.shapeCount; ++s)
      (target.*add)(shape_of(listing.shapes[e.firstShape + s]));
    table.definitions.push_back(target);
  }
}

bool has_fifth_alteration(const ChordDefinition& d) {
  return d.hasAlteration(kFlatFifth) || d.hasAlteration(kSharpFifth);
}

void add_variants_without_fifth_or_third(ChordVoicingTable& table) {
  // Appending to a std::list keeps the iteration valid, so the loop also visits the variants it
  // adds. It still ends, because each mask can be taken only once.
  for (const ChordDefinition& d : table.definitions) {
    if (d.inversion != 0 || d.intervals.values.size() < 3) continue;
    if (d.hasFifth) table.appendIfNew(ChordDefinition::withoutFifth(d));
    if (d.triad != kNoThird) table.appendIfNew(ChordDefinition::withoutThird(d));
  }
}

void add_inversions(ChordVoicingTable& table) {
  for (const ChordDefinition& d : table.definitions) {
    if (d.inversion != 0 || d.intervals.values.size() < 2) continue;
    // A chord has as many inversions as intervals above the bass: three for a four-note chord.
    const int count = static_cast<int>(d.intervals.values.size());
    for (int n = 1; n <= count; ++n) table.appendIfNew(ChordDefinition::inversionOf(d, n));
  }
}

// A chord with its fifth and no shapes plays the shapes of the same chord without the fifth.
void borrow_shapes_without_fifth(ChordVoicingTable& table) {
  for (ChordDefinition& d : table.definitions) {
    if (d.intervals.values.size() < 4 || !d.shapes.empty() || !d.hasFifth) continue;
    if (d.triad == kDiminished || d.triad == kAugmented || has_fifth_alteration(d)) continue;
    // Bit k - 1 of the mask stands for k semitones above the bass. With the third in the bass,
    // offset 4, the fifth is 3 semitones up and bit 2 is cleared; with offset 10, k wraps from -3
    // to 9. A k of 0 means the fifth is the bass itself and has no bit.
    int k = 7 - d.bassOffset;
    if (k < 0) k += 12;
    const int mask = d.mask();
    if (k == 0 || !(mask & (1 << (k - 1)))) continue;
    const ChordDefinition* source = table.lookup(mask & ~(1 << (k - 1)));
    if (!source || source->shapes.empty() || source->inversion != 0) continue;
    const std::vector<GuitarChordShape> borrowed = source->shapes;
    for (const GuitarChordShape& shape : borrowed) d.addShape(shape);
  }
}

}  // namespace

// When two listed entries share a mask the later one wins, unlike in appendIfNew, where the first
// keeps its place. The index points into this table's own list, so a copied table would still
// point at the original's definitions.
void ChordVoicingTable::fillIndex() {
  byMask.fill(nullptr);
  for (const ChordDefinition& d : definitions) byMask[d.mask()] = &d;
}

bool ChordVoicingTable::appendIfNew(const ChordDefinition& definition) {
  const int mask = definition.mask();
  if (byMask[mask]) return false;
  definitions.push_back(definition);
  byMask[mask] = &definitions.back();
  return true;
}

void buildMovableTable(ChordVoicingTable& table) {
  add_listing(table, kMovableListing, &ChordDefinition::addShape);
  // The index must exist before the steps below, which use it to refuse taken masks. Variants come
  // before inversions so that they are inverted too, and borrowing comes last so that it covers
  // every entry.
  table.fillIndex();
  add_variants_without_fifth_or_third(table);
  add_inversions(table);
  borrow_shapes_without_fifth(table);
}

void buildOpenTable(ChordVoicingTable& table) {
  add_listing(table, kOpenListing, &ChordDefinition::addShape);
  table.fillIndex();
}

void buildDropTable(ChordVoicingTable& table) {
  add_listing(table, kDropListing, &ChordDefinition::appendShape);
  for (ChordDefinition& d : table.definitions) {
    // With a zero offset the played bass itself serves as the root for key and placement. Copying
    // the shapes to the root-position list makes root and lowest-note modes choose from the same
    // shapes.
    d.bassOffset = 0;
    d.inversion = 0;
    d.rootPositionShapes = d.shapes;
    d.names.fill("-");
  }
  table.fillIndex();
}
