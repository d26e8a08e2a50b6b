// The voicing tables of the chord detectors: chord definitions held in the order they were
// added, indexed by their 11-bit interval mask so that a held interval set finds its chord in
// one step. Built once, read-only afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>

#include "modules/strumming/chord_definition.h"

class ChordVoicingTable {
public:
  static constexpr int maskCount = 2048;

  // The definition with exactly that interval mask, or null (also for masks outside 0-2047).
  const ChordDefinition* lookup(int mask) const {
    return mask >= 0 && mask < maskCount ? byMask[mask] : nullptr;
  }
  std::size_t size() const { return definitions.size(); }

  // A list keeps its elements in place while the completion steps append to it.
  std::list<ChordDefinition> definitions;
  std::array<const ChordDefinition*, maskCount> byMask{};

  void fillIndex();
  // Appends the definition and indexes it, unless its mask is taken; answers whether it did.
  bool appendIfNew(const ChordDefinition& definition);
};

void buildMovableTable(ChordVoicingTable& table);
void buildOpenTable(ChordVoicingTable& table);
void buildDropTable(ChordVoicingTable& table);

// A string not played, in the frets of a shape row: short, so tables read as guitarists write them.
namespace voicing_rows {
constexpr int8_t X = -10;
}  // namespace voicing_rows

// The written content of a table, as data: one entry per definition, its shapes a run of the
// shape rows.
struct VoicingShapeRow {
  int8_t frets[6];  // string 6 (low E) first, as guitarists write a shape; -10 not played
  int8_t rootString;
  int8_t key;  // pitch class of a key-bound shape, -1 for a movable one
};

struct VoicingListingEntry {
  const char* name;  // the chord's name for root C
  int8_t triad, seventh, alteration1, alteration2;
  bool hasFifth;
  int8_t inversion;
  uint16_t firstShape;
  uint8_t shapeCount;
};

struct VoicingListing {
  const VoicingListingEntry* entries;
  std::size_t entryCount;
  const VoicingShapeRow* shapes;
  std::size_t shapeCount;
};

extern const VoicingListing kMovableListing;
extern const VoicingListing kOpenListing;
extern const VoicingListing kDropListing;
