// Creating NonRealTimeMeta documents, their single-value setters, node order and writing.
#include "arvo/importer/xml/NonRealtimeXMLEditor.h"

#include <rapidxml/rapidxml.hpp>

#include <sstream>

#include "arvo/importer/ImporterCommon.h"
#include "arvo/importer/xml/XMLErrorHandlers.h"

namespace tag = arvo::metadata::nrt::tag;
using Node = rapidxml::xml_node<char>;

namespace {
// The namespace of the prefix lib (lib:Alias), as the template declares it.
const char* const kLibNamespace = "urn:schemas-opticalCartridge:lib:ver.2.00";
}  // namespace

// TargetMaterial and CreationDate have to stay in the template: create() fills them, and setUmid
// and setCreationDate only write to elements that already exist. It has no LastUpdate element, so
// on a new document setLastUpdate writes the root attribute alone.
const char NonRealtimeXMLEditor::kTemplate[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<NonRealTimeMeta lastUpdate=\"\" xmlns=\"urn:schemas-opticalCartridge:nonRealTimeMeta:ver.2.00\" "
    "xmlns:lib=\"urn:schemas-opticalCartridge:lib:ver.2.00\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "<TargetMaterial/>\n"
    "<Duration/>\n"
    "<LtcChangeTable>\n"
    "</LtcChangeTable>\n"
    "<CreationDate/>\n"
    "</NonRealTimeMeta>\n";
// Leaves out the terminating zero, which must not become part of the XML text.
const std::size_t NonRealtimeXMLEditor::kTemplateSize = sizeof(kTemplate) - 1;
// Any edit to the template has to change this number as well, or the build stops here.
static_assert(sizeof(NonRealtimeXMLEditor::kTemplate) - 1 == 342, "the template is 342 bytes");

bool NonRealtimeXMLEditor::create(const std::string& umid, const std::string& creationDate) {
  // Checked before anything is opened, so a refused argument leaves the current document in place.
  if (!isXmlText(umid) || !isXmlText(creationDate)) return false;
  std::istringstream in(std::string(kTemplate, kTemplateSize));
  XMLErrorHandler handler;
  const bool loaded = openStream(in, &handler);
  // The handler is a local of this function, so the member must not go on pointing at it after the
  // return. Clearing it before the test covers a failed load too.
  handler_ = nullptr;
  if (!loaded) return false;
  // The template's line break inside LtcChangeTable is its layout, not a text.
  document_->setValue(find(tag::ltcChangeTable), std::string());
  document_->setAttribute(tag::targetMaterial + "@umidRef", umid);
  document_->setAttribute(tag::creationDate + "@value", creationDate);
  return true;
}

// Gives null both without a document and without the element, so callers that only need the node
// can skip their own document test.
Node* NonRealtimeXMLEditor::find(const std::string& path) const { return document_ ? document_->node(path) : nullptr; }

std::uint32_t NonRealtimeXMLEditor::setAttributeAt(const std::string& path, const std::string& name,
                                                   const std::string& value, bool create, bool flagWhenCreated) {
  if (!document_) return kNrtNotWritten;
  // Checked ahead of createNode, so a refused value never leaves a new, empty element behind.
  if (!isXmlText(value)) return kNrtCharacterNotAllowed;
  if (Node* element = find(path)) {
    document_->setAttribute(element, name, value);
    return 0;
  }
  if (!create) return kNrtNotWritten;
  Node* element = document_->createNode(path, std::string());
  if (element == nullptr) return kNrtNotWritten;  // the root is another element
  document_->setAttribute(element, name, value);
  // Makes the next flush run sortNode. Writing to an element that was already there does not set
  // the flag, so the order of a loaded document is kept.
  if (flagWhenCreated) nodeAdded_ = true;
  return 0;
}

std::uint32_t NonRealtimeXMLEditor::setTextAt(const std::string& path, const std::string& text) {
  if (!document_) return kNrtNotWritten;
  if (!isXmlText(text)) return kNrtCharacterNotAllowed;
  if (Node* element = find(path)) {
    document_->setValue(element, text);
    return 0;
  }
  Node* element = document_->createNode(path, text);
  if (element == nullptr) return kNrtNotWritten;
  // Unlike setAttributeAt, text elements always ask for sorting when they are created.
  nodeAdded_ = true;
  // A new lib:Alias declares its prefix where no ancestor does.
  if (std::string_view(element->name(), element->name_size()).substr(0, 4) == "lib:" &&
      !declaresPrefix(element, "lib")) {
    document_->setAttribute(element, "xmlns:lib", kLibNamespace);
  }
  return 0;
}

std::uint32_t NonRealtimeXMLEditor::setUmid(const std::string& umid) {
  // Does not create TargetMaterial: without that element the result is kNrtNotWritten.
  return setAttributeAt(tag::targetMaterial, "umidRef", umid, false, false);
}

std::uint32_t NonRealtimeXMLEditor::setCreationDate(const std::string& date) {
  return setAttributeAt(tag::creationDate, "value", date, false, false);
}

std::uint32_t NonRealtimeXMLEditor::setLastUpdate(const std::string& date) {
  if (!document_) return kNrtNotWritten;
  // With the document and the characters checked here, the only refusal left for the two calls
  // below is a missing element, which is what the combined result relies on.
  if (!isXmlText(date)) return kNrtCharacterNotAllowed;
  // Each where its element is: written when either is.
  const std::uint32_t root = setAttributeAt(tag::root, "lastUpdate", date, false, false);
  const std::uint32_t element = setAttributeAt(tag::lastUpdate, "value", date, false, false);
  return root == 0 || element == 0 ? 0 : kNrtNotWritten;
}

std::uint32_t NonRealtimeXMLEditor::setRecordingMode(const std::string& type, const std::string& cacheRec) {
  if (!document_) return kNrtNotWritten;
  // Both values are checked before either is written, so a bad cacheRec cannot leave a new type
  // beside the old cacheRec.
  if (!isXmlText(type) || !isXmlText(cacheRec)) return kNrtCharacterNotAllowed;
  if (const std::uint32_t result = setAttributeAt("NonRealTimeMeta/RecordingMode", "type", type, true, false)) {
    return result;
  }
  return setAttributeAt("NonRealTimeMeta/RecordingMode", "cacheRec", cacheRec, true, false);
}

void NonRealtimeXMLEditor::setStatus(arvo::metadata::nrt::material::status status) {
  // The order must follow the first three values of the status enumeration, which index this
  // array.
  static const char* const kWords[] = {"OK", "KEEP", "NG"};
  Node* element = find(tag::targetMaterial);
  if (element == nullptr) return;
  // As an unsigned number a negative status becomes large, so one comparison guards the array at
  // both ends. Any status outside it removes the attribute, which the XML handler then reads as
  // "none".
  const auto index = static_cast<unsigned int>(status);
  if (index < 3)
    document_->setAttribute(element, "status", kWords[index]);
  else
    document_->removeAttribute(element, "status");
}

std::uint32_t NonRealtimeXMLEditor::setDuration(const std::string& text) {
  if (const std::uint32_t refused = setAttributeAt(tag::duration, "value", text, true, false)) return refused;
  try {
    // Runs only after the text has been accepted. stoll takes the leading number, and text without
    // one, or with one too large, is still written while frameCount_ keeps its old value.
    frameCount_ = std::stoll(text, nullptr, 10);
  } catch (const std::exception&) {}
  return 0;
}

std::uint32_t NonRealtimeXMLEditor::setAsciiTitle(const std::string& text) {
  return setAttributeAt(tag::asciiTitle, "usAscii", text, true, true);
}

std::uint32_t NonRealtimeXMLEditor::setUnicodeTitle(const std::string& text) {
  if (!document_) return kNrtNotWritten;
  if (!isXmlText(text)) return kNrtCharacterNotAllowed;
  // Makes sure Title exists and carries usAscii, if only an empty one, before the alias is added
  // below it. The text was checked above, so a refused title does not create an empty Title
  // either.
  if (asciiTitle().empty()) {
    if (const std::uint32_t result = setAsciiTitle(std::string())) return result;
  }
  return setTextAt(tag::unicodeTitle, text);
}

std::uint32_t NonRealtimeXMLEditor::setCreator(const std::string& name) {
  return setAttributeAt(tag::creator, "name", name, true, true);
}

std::uint32_t NonRealtimeXMLEditor::setDescription(const std::string& text) {
  return setTextAt(tag::description, text);
}

void NonRealtimeXMLEditor::setKeyFrame(unsigned int frame) {
  setAttributeAt(tag::keyFrame, "frameCount", std::to_string(frame), true, false);
}

void NonRealtimeXMLEditor::removeKeyFrame() { removeNode(tag::keyFrame); }

std::uint32_t NonRealtimeXMLEditor::setFlip(const std::string& flip) {
  // Written only where a VideoLayout element exists; none is created for it.
  return setAttributeAt(tag::videoLayout, "flip", flip, false, false);
}

void NonRealtimeXMLEditor::removeNode(const std::string& path) {
  Node* element = find(path);
  if (element == nullptr) return;
  // The marks are those of the document as loaded: a table not built yet is built before its
  // element goes (one that cannot be built stays absent, as when it is first asked for).
  for (const Node* n = find(tag::klvPacketTable); n != nullptr; n = n->parent()) {
    if (n != element) continue;
    try {
      klvPacketTable();
    } catch (const std::exception&) {}
    break;
  }
  // Only now may the element go. The loop above climbs from the KLV packet table to the root, so
  // it acts when the element is that table or one of its ancestors, and removing a key frame, for
  // example, builds nothing.
  document_->removeNode(element);
}

// Moves the elements that carry a value to the end of the root, in the order listed. Children
// Title, Duration, Creator, VideoFormat become Duration, VideoFormat, Creator, Title. Elements
// without a value stay where they are.
void NonRealtimeXMLEditor::sortNode() {
  if (!document_) return;
  Node* root = find(tag::root);
  if (root == nullptr) return;
  const auto [type, cacheRec] = recordingMode();
  // Moved whole: other attributes and children (an alias, for one) go with them.
  const std::pair<const std::string*, bool> order[] = {
      {&tag::creator, !creator().empty()},
      {&tag::asciiTitle, !asciiTitle().empty() || !unicodeTitle().empty()},
      {&tag::description, !description().empty()},
      {nullptr, !type.empty() || !cacheRec.empty()},
  };
  // The null path in the last entry stands for this one.
  static const std::string recordingModePath = "NonRealTimeMeta/RecordingMode";
  for (const auto& [path, carriesValue] : order) {
    if (!carriesValue) continue;
    Node* element = find(path != nullptr ? *path : recordingModePath);
    if (element == nullptr) continue;
    // rapidxml nodes have one parent, so the element is unlinked before it is inserted again; a
    // null position appends it.
    document_->removeNode(element);
    document_->insertNode(root, nullptr, element);
  }
}

bool NonRealtimeXMLEditor::flush(std::ostream& out) {
  // Sorting waits until the document is written, so several new elements cost one pass. Clearing
  // the flag keeps a second flush from moving anything again.
  if (nodeAdded_) {
    sortNode();
    nodeAdded_ = false;
  }
  return ArvoXMLEditor::flush(out);
}

bool NonRealtimeXMLEditor::flush(const _KvString<wchar_t>& path) {
  // Same rule as for the stream, so both ways of writing give the same order.
  if (nodeAdded_) {
    sortNode();
    nodeAdded_ = false;
  }
  return ArvoXMLEditor::flush(path);
}
