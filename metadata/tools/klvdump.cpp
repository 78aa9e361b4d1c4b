// klvdump: prints the KLV element trace of a file (or of standard input, "-").
//
//   klvdump [--top] [--values] FILE
//   klvdump --help | --version
//
// One line per element: its offset, kind, key, value length and header size; the items of local
// sets and variable-length packs follow indented. --top lists top-level elements only;
// --values adds the first bytes of each value that is not walked. Exit status: 0 when the whole
// input was walked, 1 for an empty input or a KLV error (after the elements before it), 2 when the
// file cannot be opened (a folder, a FIFO or device, a missing file) or the arguments are wrong.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "arvo/metadata/ByteSource.h"
#include "arvo/metadata/klv/GenericKLVReader.h"
#include "arvo/metadata/klv/KLVErrors.h"
#include "arvo/metadata/klv/KLVUtil.h"

namespace {

// Turns the reader's callbacks into the trace on standard output. A start callback prints the
// element's offset, kind, key and sizes, and its return value tells the reader whether to go on
// into the value. For a plain value that means handing over bytes through nextChunk() and
// valueData(); for a set or variable-length pack it means walking the items. The locator stands
// just past an element's header when a start callback runs, so offsets are found by subtracting
// the header size.
class TraceHandler : public DullKLVHandler {
 public:
  TraceHandler(bool topOnly, bool values) : topOnly_(topOnly), values_(values) {}

  void setLocator(Locator* locator) override { locator_ = locator; }
  // Has to arrive before the start callback of the element it belongs to: element() and
  // itemLengthBytes() take the size of the length field from here to work back to the element's
  // offset.
  void lengthForm(std::uint8_t form) override { lengthBytes_ = klvutil::berLengthSize(form); }

  bool startIndividualItem(const KLVKey& key, std::uint64_t length) override {
    return element("item", key, length, true);
  }
  void endIndividualItem(const KLVKey&) override { endValue(); }
  bool startLabel(const KLVKey& key) override {
    line(position() - 16, "label", key, nullptr, 0);
    return false;
  }
  bool startUniversalSet(const KLVKey& key, std::uint64_t length) override {
    // The result of element() is dropped for containers: whether to walk the items depends on
    // --top alone, which enter() answers.
    element("universal-set", key, length, false);
    return enter();
  }
  void endUniversalSet(const KLVKey&) override { leave(); }
  bool startLocalSet(const KLVKey& key, std::uint64_t length, std::uint32_t tagKind,
                     std::uint32_t lengthKind) override {
    element("local-set", key, length, false);
    tagBytes_ = tagKind == 0 ? 1 : tagKind == 1 ? 2 : 4;
    itemLengthKind_ = lengthKind;
    return enter();
  }
  void endLocalSet(const KLVKey&) override { leave(); }
  bool startLocalSetItem(std::uint32_t tag, std::uint64_t length) override {
    // A local set item has no 16-byte key, only a tag and a length. With two-byte tags and
    // two-byte lengths the header is 4 bytes, so an item whose value starts at 104 is listed at
    // 100.
    const unsigned header = tagBytes_ + itemLengthBytes();
    char text[64];
    // Two hex digits per tag byte, zero-padded: tag 1 in a set with two-byte tags prints as
    // tag=0001.
    std::snprintf(text, sizeof text, "tag=%0*X", static_cast<int>(tagBytes_ * 2), tag);
    return item(position() - header, text, length, header);
  }
  void endLocalSetItem(std::uint32_t) override { endValue(); }
  bool startFixedLengthPack(const KLVKey& key, std::uint64_t length) override {
    return element("fixed-pack", key, length, true);
  }
  void endFixedLengthPack(const KLVKey&) override { endValue(); }
  bool startVariableLengthPack(const KLVKey& key, std::uint64_t length, std::uint32_t lengthKind) override {
    element("variable-pack", key, length, false);
    // Pack items carry no tag, so the kind of their length field is all that is needed to size
    // their headers.
    itemLengthKind_ = lengthKind;
    return enter();
  }
  void endVariableLengthPack(const KLVKey&) override { leave(); }
  bool startPackItem(std::uint64_t length) override {
    const unsigned header = itemLengthBytes();
    return item(position() - header, "pack-item", length, header);
  }
  void endPackItem() override { endValue(); }
  bool startWrapper(const KLVKey& key, std::uint64_t length, bool simple) override {
    // A wrapper is treated as a plain value whether simple or complex: its content is shown as
    // bytes, never as nested elements.
    return element(simple ? "wrapper" : "complex-wrapper", key, length, true);
  }
  void endWrapper(const KLVKey&) override { endValue(); }

  // Caps what is printed of one value at kShownBytes by shrinking the chunk the reader proposes.
  // For a 100-byte value offered whole, size becomes 16, valueData() raises shown_ to 16, and the
  // next call returns false. If chunks are smaller, each one uses up part of the allowance.
  bool nextChunk(std::uint64_t, std::uint64_t&, std::uint64_t& size, std::uint8_t*&) override {
    if (shown_ >= kShownBytes) return false;
    if (size > kShownBytes - shown_) size = kShownBytes - shown_;
    return true;
  }
  void valueData(const std::uint8_t* bytes, std::uint64_t count) override {
    for (std::uint64_t i = 0; i < count; ++i) std::printf(" %02X", bytes[i]);
    shown_ += count;
  }

 private:
  static constexpr std::uint64_t kShownBytes = 16;

  std::int64_t position() const { return locator_ ? std::streamoff(locator_->position()) : -1; }
  // Size of an item's length field. Kind 0 is a BER length, whose size varies from item to item,
  // so it comes from the last lengthForm() call; the other kinds are fixed at 1, 2 or 4 bytes.
  unsigned itemLengthBytes() const {
    switch (itemLengthKind_) {
      case 0: return lengthBytes_;
      case 1: return 1;
      case 2: return 2;
      default: return 4;
    }
  }

  void line(std::int64_t offset, const char* kind, const KLVKey& key, const std::uint64_t* length, unsigned header) {
    // The "%*s" with an empty string writes the indentation, two spaces per level. The offset is
    // padded to ten hex digits and grows wider for larger ones.
    std::printf("0x%010llX %*s%s %s", static_cast<unsigned long long>(offset), static_cast<int>(depth_ * 2), "", kind,
                klvutil::keyToString(key).c_str());
    if (length) std::printf(" length=%llu header=%u", static_cast<unsigned long long>(*length), header);
  }

  // Starts an element's line; a plain value is read (first bytes) only with --values.
  bool element(const char* kind, const KLVKey& key, std::uint64_t length, bool plainValue) {
    // The key takes 16 bytes and the length field the rest. With a four-byte length field the
    // header is 20, so a value starting at 1044 belongs to an element at 1024.
    const unsigned header = 16 + lengthBytes_;
    line(position() - header, kind, key, &length, header);
    // An empty value is not opened, so its line ends at once and no bare "value:" is left.
    const bool show = plainValue && values_ && length > 0;
    if (show) std::printf(" value:");
    shown_ = 0;
    if (!plainValue || !show) std::printf("\n");
    // While this is set the line is unfinished: the bytes follow on it, and endValue() supplies
    // the line break.
    valueOpen_ = show;
    return show;
  }

  bool item(std::int64_t offset, const char* what, std::uint64_t length, unsigned header) {
    std::printf("0x%010llX %*s%s length=%llu header=%u", static_cast<unsigned long long>(offset),
                static_cast<int>(depth_ * 2), "", what, static_cast<unsigned long long>(length), header);
    const bool show = values_ && length > 0;
    if (show)
      std::printf(" value:");
    else
      std::printf("\n");
    shown_ = 0;
    valueOpen_ = show;
    return show;
  }

  // Does nothing unless a value was opened, so an end callback after a start that returned false
  // adds no blank line.
  void endValue() {
    if (valueOpen_) std::printf("\n");
    valueOpen_ = false;
  }
  // Returning false under --top keeps the reader out of the container, and the depth stays as it
  // was. leave() makes the same test so that the two stay balanced.
  bool enter() {
    if (topOnly_) return false;
    ++depth_;
    return true;
  }
  void leave() {
    if (!topOnly_ && depth_ > 0) --depth_;
  }

  bool topOnly_;
  bool values_;
  // Borrowed from the reader, not owned; position() gives -1 until it is set.
  Locator* locator_ = nullptr;
  unsigned lengthBytes_ = 1;
  unsigned tagBytes_ = 2;
  std::uint32_t itemLengthKind_ = 0;
  unsigned depth_ = 0;
  bool valueOpen_ = false;
  // Bytes printed of the current value; element() and item() reset it, so each value has the full
  // allowance.
  std::uint64_t shown_ = 0;
};

// Every message names the input: "klvdump: <file>: ...".
class PrintingErrorHandler : public KLVErrorHandler {
 public:
  explicit PrintingErrorHandler(std::string name) : name_(std::move(name)) {}
  void setLocator(Locator*) override {}
  void startDocument() override {}
  void endDocument() override {}
  void warning(const klvutil::error_id&, const std::string& message) override {
    std::fprintf(stderr, "klvdump: %s: warning: %s\n", name_.c_str(), message.c_str());
  }
  void error(const klvutil::error_id&, const std::string& message) override {
    std::fprintf(stderr, "klvdump: %s: error: %s\n", name_.c_str(), message.c_str());
  }
  // Silent because main prints the message of the exception that ends the parse.
  void fatalError(const klvutil::error_id&, const std::string&) override {}

 private:
  std::string name_;
};

constexpr const char* kHelp =
    "usage: klvdump [--top] [--values] FILE\n"
    "Prints the KLV element trace of FILE (\"-\": standard input), such as an MXF clip: one line per\n"
    "element with its offset, kind, key, value length and header size; the items of local sets and\n"
    "variable-length packs follow indented.\n"
    "  --top      top-level elements only\n"
    "  --values   also the first bytes of each value that is not walked\n"
    "  --help, --version\n"
    "Exit status: 0 when the whole input was walked; 1 for an empty input or a KLV error (after the\n"
    "elements before it); 2 when FILE cannot be opened (missing, a folder, a FIFO or device) or the\n"
    "arguments are wrong (one line on standard error names it).\n";

// Returns the exit status so that a caller can print the problem and leave main in one statement.
int usage(const std::string& problem) {
  std::fprintf(stderr, "klvdump: %s (see klvdump --help)\n", problem.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool topOnly = false;
  bool values = false;
  const char* path = nullptr;
  // A pass of its own, so --help and --version win over mistakes elsewhere: "--bogus --help"
  // prints the help and exits with 0.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("klvdump %s\n", VOP_VERSION);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--top") == 0)
      topOnly = true;
    else if (std::strcmp(argv[i], "--values") == 0)
      values = true;
    else if (std::strcmp(argv[i], "-") == 0 || argv[i][0] != '-') {
      if (path) return usage(std::string("one FILE only (also given: \"") + argv[i] + "\")");
      path = argv[i];
    } else {
      return usage(std::string("unknown option \"") + argv[i] + "\"");
    }
  }
  if (!path) return usage("no FILE given");

  // Declared outside the block that fills it, because `in` only borrows the stream and is used
  // until the parse ends.
  std::unique_ptr<arvo::metadata::ByteSourceIStream> fileStream;
  std::istream* in = &std::cin;
  if (std::strcmp(path, "-") != 0) {
    std::error_code ec;
    auto source = arvo::metadata::FileByteSource::open(path, ec);
    if (!source) {
      std::fprintf(stderr, "klvdump: cannot open %s: %s\n", path, arvo::metadata::openErrorText(ec).c_str());
      return 2;
    }
    fileStream = std::make_unique<arvo::metadata::ByteSourceIStream>(std::move(source));
    in = fileStream.get();
  }

  const std::string name = std::strcmp(path, "-") == 0 ? "standard input" : path;
  // peek() leaves the first byte in the stream for the parser, which also works on a pipe that
  // cannot be rewound.
  if (in->peek() == std::char_traits<char>::eof()) {
    std::fprintf(stderr, "klvdump: %s: empty, no KLV element to show\n", name.c_str());
    return 1;
  }

  // The reader is given the addresses of both handlers, so they are declared before it and outlive
  // it.
  TraceHandler trace(topOnly, values);
  PrintingErrorHandler errors(name);
  GenericKLVReader reader;
  reader.setHandler(&trace);
  reader.setErrorHandler(&errors);
  try {
    reader.parse(*in, std::streampos(std::streamoff(0)));
  } catch (const klvutil::parse_error& e) {
    // Standard output may be buffered while standard error is not; flushing first puts the
    // elements already traced ahead of the message when both go to the same place.
    std::fflush(stdout);
    if (e.errorId() == klvutil::stream_error_id) {
      // The input stopped inside an element: a short file that is not KLV, or a clip cut short.
      std::fprintf(stderr, "klvdump: %s: not KLV, or cut short: it ends inside a KLV element (%s)\n", name.c_str(),
                   e.what());
    } else {
      std::fprintf(stderr, "klvdump: %s: not KLV: %s\n", name.c_str(), e.what());
    }
    return 1;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "klvdump: %s: %s\n", name.c_str(), e.what());
    return 1;
  }
  return 0;
}
