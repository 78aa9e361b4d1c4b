/*
 * Checks from a table that a host counts as never resolved only when its last label is exactly
 * "invalid".
 */
#include "kv/KvHostName.h"

#include <gtest/gtest.h>

TEST(KvHostName, OnlyNamesUnderTheInvalidDomainAreNeverResolved) {
  struct Row {
    const char* host;
    bool never;
  };
  // Letter case and trailing dots are ignored, but the label boundary counts: "a.invalid.."
  // matches, "notinvalid" and "a-invalid" do not.
  const Row rows[] = {
      {"imaging.example.invalid", true},
      {"IMAGING.Example.INVALID", true},
      {"invalid", true},
      {"Invalid.", true},
      {"a.invalid.", true},
      {"a.invalid..", true},
      {"x.y.z.InVaLiD", true},
      {"notinvalid", false},
      {"invalid.example.com", false},
      {"a.invalidx", false},
      {"a-invalid", false},
      {"example.com", false},
      {"127.0.0.1", false},
      {"[::1]", false},
      {"", false},
      {".", false},
      {"nvalid", false},
      {"localhost", false},
  };
  for (const Row& row : rows) EXPECT_EQ(KvHostName::isNeverResolved(row.host), row.never) << row.host;
}
