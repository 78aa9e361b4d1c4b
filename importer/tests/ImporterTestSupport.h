// Helpers shared by the importer tests.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <sstream>
#include <string>

#include "RecordingHandler.h"
#include "arvo/importer/xml/NonRealtimeXMLEditor.h"

namespace importertest {

// The text of what f throws, or "no error".
template <class F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "non-standard exception";
  }
  return "no error";
}

// Runs f and returns what it wrote on standard error.
template <class F>
std::string stderrOf(F&& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// Loads a document from text into the reader, as the tools do; false when the load refuses it.
inline bool load(NonRealtimeXMLReader& reader, const std::string& text) {
  std::istringstream in(text);
  RecordingHandler handler;
  return reader.openStream(in, &handler);
}

// What the editor's flush writes.
inline std::string printed(NonRealtimeXMLEditor& editor) {
  std::ostringstream out;
  EXPECT_TRUE(editor.flush(out));
  return out.str();
}

}  // namespace importertest
