// Get-then-set through messages: the get answers the value the set was given, and sending that
// answer back, as an editor refreshing its knobs does, leaves the record as it was.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/record_rig.h"

// How an id's get answers a set of m.
enum class ReadBack {
  kValue,        // m
  kKeptOnZero,   // m, except that 0 keeps the value: then what the get answered before
  kAlwaysZero,   // 0: the id reads 0 and its set changes nothing
};

// The whole record, byte for byte: a re-sent answer may change none of it.
template <class Record>
std::vector<unsigned char> record_bytes(ModuleRecord* record) {
  const auto* begin = reinterpret_cast<const unsigned char*>(static_cast<Record*>(record));
  return {begin, begin + sizeof(Record)};
}

// Every value 0..127 of the id, highest first, so that 0 follows a value the set was given.
template <class Record>
void expect_reads_back(RecordRig& rig, int id, ReadBack rule) {
  for (int m = 127; m >= 0; --m) {
    const int before = rig.get(id).value.as_int;
    rig.setInt(id, m);
    const t_parameter_message answer = rig.get(id);
    ASSERT_EQ(answer.kind, 1);
    const int expected = rule == ReadBack::kAlwaysZero            ? 0
                         : rule == ReadBack::kKeptOnZero && m == 0 ? before
                                                                   : m;
    ASSERT_EQ(answer.value.as_int, expected) << "id " << id << ", set " << m;
    const std::vector<unsigned char> bytes = record_bytes<Record>(rig.record());
    rig.setInt(id, answer.value.as_int);
    ASSERT_TRUE(record_bytes<Record>(rig.record()) == bytes)
        << "id " << id << ": sending " << answer.value.as_int << " back changed the record";
  }
}

// From a value off the message steps (a creation default, a loaded line), the first re-send of
// the answer moves it to the nearest step and answers the same; later re-sends change nothing.
template <class Record>
void expect_resend_settles(RecordRig& rig, int id) {
  const int first = rig.get(id).value.as_int;
  rig.setInt(id, first);
  ASSERT_EQ(rig.get(id).value.as_int, first) << "id " << id;
  const std::vector<unsigned char> bytes = record_bytes<Record>(rig.record());
  for (int i = 0; i < 3; ++i) rig.setInt(id, rig.get(id).value.as_int);
  ASSERT_TRUE(record_bytes<Record>(rig.record()) == bytes) << "id " << id;
}
