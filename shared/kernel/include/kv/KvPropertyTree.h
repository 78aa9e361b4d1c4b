// Property-tree files: Boost.PropertyTree trees read from and written to XML and JSON files, and a
// wide tree turned into JSON text. Every function reports success as a bool (to_json: a non-empty
// text) and lets no exception out.
//
// Files are UTF-8 on disk without a byte-order mark. Wide trees hold UTF-32 characters; on
// writing, a surrogate pair in a wide tree is also taken as the one character it encodes.
// Narrow trees move bytes unchanged.
//
// A save never truncates the file it replaces: the text is written to a temporary file in the
// same folder, flushed to disk and renamed over the old file, so a reader (in this or another
// process) finds either the old or the new file, whole. Callers that read, change and write a file
// shared with other processes hold a KvFileLock around the whole sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/property_tree/ptree_fwd.hpp>

#include "kv/KvString.h"

namespace arvo::ptree {

// The largest file the loaders read; a larger file is refused before anything is allocated.
inline constexpr std::uint64_t kMaxTreeFileBytes = 64ull << 20;

// The deepest nesting the loaders accept: elements in XML, arrays and objects in JSON. The readers
// recurse once per level, so a deeper file is refused (as unreadable) before it is parsed.
inline constexpr std::size_t kMaxTreeNesting = 128;

// XML writer settings: indent by two blanks, encoding "utf-8".
inline constexpr wchar_t kXmlIndentChar = L' ';
inline constexpr int kXmlIndentCount = 2;

// True when the folder exists afterwards (it is created with its parents); false for "".
bool createFolder(const std::wstring& folder);

// JSON text of the tree (ending in a line feed), pretty-printed when asked; empty on failure
// (such as a node with both a value and children, or text that is not Unicode). Characters
// beyond U+007F are written as they are (UTF-8 in files), never escaped.
std::wstring to_json(const boost::property_tree::wptree& tree, bool pretty);

// The loaders replace the tree only on success; on failure it keeps its earlier contents.
bool load_json(const _KvString<wchar_t>& path, boost::property_tree::wptree& tree);
bool load_json(const _KvString<wchar_t>& path, boost::property_tree::ptree& tree);
// Pretty-printed JSON. The folder must exist.
bool save_json(const _KvString<wchar_t>& path, const boost::property_tree::wptree& tree);
bool save_json(const _KvString<wchar_t>& path, const boost::property_tree::ptree& tree);

// What one XML file may hold: its size in bytes, and its markup items (every "<" and every "=",
// which bound the elements, texts, comments and attributes the tree gets, and so its memory).
// Both are checked before the file is parsed.
struct XmlLimits {
  std::uint64_t maxBytes = kMaxTreeFileBytes;
  std::size_t maxItems = static_cast<std::size_t>(-1);
};

// Size of XML text as it is written: UTF-8 bytes and markup items (as XmlLimits counts them).
struct XmlExtent {
  std::uint64_t bytes = 0;
  std::size_t items = 0;
};
XmlExtent xmlExtent(std::wstring_view text);

// An XML 1.0 name (what an element or attribute name may be).
bool isXmlName(std::wstring_view name);
// Text of characters that XML 1.0 documents may hold (no U+0000 and other control characters
// but TAB, LF and CR, U+FFFE or U+FFFF, no surrogate outside a pair).
bool isXmlText(std::wstring_view text);

// The XML text save_xml writes for the tree (declaration included); empty when it throws.
std::wstring xmlTextOf(const boost::property_tree::wptree& tree);
// The text one element of a written document takes, nested at depth (the root element is 1).
std::wstring xmlElementText(const std::wstring& name, const boost::property_tree::wptree& element, int depth);
// The text one attribute takes in a start tag: a blank, the name, '=' and the quoted value.
std::wstring xmlAttributeText(const std::wstring& name, const std::wstring& value);

// Creates the path's folder first; a path without a folder part ("x.xml", "/x.xml") fails and
// writes nothing. The file starts with the XML declaration and a line feed; elements are laid out
// as Boost's XML writer lays them out. Texts and attribute values read back as they are: whitespace
// that load_xml would trim or fold (at either end of a text, next to other whitespace, or other
// than a blank) and TAB, LF and CR in attribute values are written as character references.
// A new file gets newFileMode (less the umask); a file that exists keeps its mode.
// Only what load_xml reads back is written: a tree without exactly one root element, with text
// outside it, names that are not XML names, characters XML cannot hold, an attribute twice, a
// comment holding "--", ending in '-' or holding CR, nesting deeper than kMaxTreeNesting or a text
// beyond the limits fails and leaves the file as it was.
bool save_xml(const _KvString<wchar_t>& path, const boost::property_tree::wptree& tree, unsigned newFileMode = 0666);
bool save_xml(const _KvString<wchar_t>& path, const boost::property_tree::wptree& tree, unsigned newFileMode,
              const XmlLimits& limits);

// Surrounding whitespace of text is trimmed and inner runs collapsed; comments are kept; character
// references stand for the character they name (a reference to whitespace is kept as it is). Only
// a well-formed XML 1.0 document loads: one root element and no text outside it, XML names, no
// attribute twice, comments without "--" inside, references only to characters XML allows and to
// the five predefined entities, no bare '&' or '<'; line ends and whitespace in attribute values
// as an XML processor hands them on. A document type with an internal subset, or an encoding
// other than UTF-8 (US-ASCII and ISO-8859-1 for ASCII text), is refused too. The file is parsed in place from its UTF-8
// bytes: besides the file's bytes only the parser's nodes and the tree are held. A file above the limits
// (kMaxTreeFileBytes at most), nested deeper than kMaxTreeNesting or not UTF-8 fails.
bool load_xml(const _KvString<wchar_t>& path, boost::property_tree::wptree& tree);
bool load_xml(const _KvString<wchar_t>& path, boost::property_tree::wptree& tree, const XmlLimits& limits);

}  // namespace arvo::ptree
