/*
 * Reads three kinds of XML documents from a stream into plain records. Each parse method stores
 * the error handler, has RapidXmlReader build the node tree, and passes its document node to a
 * Parse method that fills the record. Those methods look elements up by name and copy attributes
 * through tables of name and target field. Missing elements are skipped, so a document with gaps,
 * or none at all, still returns a record with whatever was found. SMIFileHandler also keeps the
 * kind of document it recognised in its own documentKind.
 */
#include "arvo/importer/xml/DiscXMLHandlers.h"

#include <rapidxml/rapidxml.hpp>

#include "XmlElementReading.h"
#include "arvo/importer/ImporterCommon.h"
#include "arvo/importer/xml/RapidXmlDocument.h"

using namespace arvo::importer::xmlread;

namespace {

// The text of the element's first child of that name ("" without one).
std::wstring childText(const Node& element, const char* name) {
  // A missing child and a child with empty text cannot be told apart by the caller.
  const Node* child = firstChild(element, name);
  return child == nullptr ? std::wstring() : textOf(*child);
}

}  // namespace

KORVANE_XML::SMIFILE SMIFileHandler::parse(std::istream& in, IXMLErrorHandler* handler) {
  setErrorHandler(handler);
  KORVANE_XML::SMIFILE record;
  // The document must stay alive until parsing is over, because rapidxml nodes live in its memory
  // pool.
  const auto document = RapidXmlReader(handler).node(in, 0);
  if (document) ParseSMIFile(document->document(), record);
  return record;
}

void SMIFileHandler::ParseSMIFile(const Node& document, KORVANE_XML::SMIFILE& record) {
  const Node* smil = firstChild(document, "smil");
  if (smil == nullptr) return;
  // Read before the body is looked for, so a smil element without body, par or ref still supplies
  // its namespace, umid and document kind.
  ParseSmilElement(*smil, record);
  const Node* body = firstChild(*smil, "body");
  const Node* par = body == nullptr ? nullptr : firstChild(*body, "par");
  const Node* ref = par == nullptr ? nullptr : firstChild(*par, "ref");
  // The first ref and every later sibling, whatever its name.
  for (; ref != nullptr; ref = ref->next_sibling()) ParseRefElement(*ref, record);
}

void SMIFileHandler::ParseSmilElement(const Node& smil, KORVANE_XML::SMIFILE& record) {
  // Name and value are passed with their sizes, since rapidxml strings need not end in a zero.
  for (const Attribute* a = smil.first_attribute(); a != nullptr; a = a->next_attribute()) {
    if (named(a->name(), a->name_size(), "xmlns")) {
      record.xmlns = wide(a->value(), a->value_size());
      const std::string raw(a->value(), a->value_size());
      // The kind is the part after the last colon: a namespace ending in ":editList" selects
      // editList. With no colon, or another ending, documentKind keeps its value, though xmlns is
      // recorded either way.
      const auto colon = raw.rfind(':');
      if (colon == std::string::npos) continue;
      const std::string last = raw.substr(colon + 1);
      if (last == "editList")
        documentKind = editList;
      else if (last == "takeInfo")
        documentKind = takeInfo;
      else if (last == "clipInfo")
        documentKind = clipInfo;
    } else if (named(a->name(), a->name_size(), "umid")) {
      record.umid = wide(a->value(), a->value_size());
    }
  }
}

void SMIFileHandler::ParseRefElement(const Node& ref, KORVANE_XML::SMIFILE& record) const {
  // An element without attributes adds no row. One with attributes does, even if none of them is
  // in the table below.
  if (ref.first_attribute() == nullptr) return;
  KORVANE_XML::SMIREF row;
  readAttributes(ref, {{"src", &row.src},
                       {"begin", &row.begin},
                       {"clipBegin", &row.clipBegin},
                       {"clipEnd", &row.clipEnd},
                       {"alt", &row.alt},
                       {"title", &row.title}});
  record.refs.push_back(std::move(row));
}

KORVANE_XML::DISCMETA DiscMetaXMLHandler::parse(std::istream& in, IXMLErrorHandler* handler) {
  setErrorHandler(handler);
  KORVANE_XML::DISCMETA record;
  const auto document = RapidXmlReader(handler).node(in, 0);
  if (document) ParseDiscMetaElement(document->document(), record);
  return record;
}

// Each element is looked up from the start of DiscMeta, so their order in the document does not
// matter.
void DiscMetaXMLHandler::ParseDiscMetaElement(const Node& document, KORVANE_XML::DISCMETA& record) const {
  const Node* disc = firstChild(document, "DiscMeta");
  if (disc == nullptr) return;
  if (const Node* e = firstChild(*disc, "ProavIdRef")) readAttributes(*e, {{"value", &record.proavIdRef}});
  if (const Node* e = firstChild(*disc, "InitializedDate")) {
    readAttributes(*e, {{"value", &record.initializedDate}});
  }
  if (const Node* e = firstChild(*disc, "MainTitle")) {
    readAttributes(*e, {{"usAscii", &record.mainTitle}});
    record.mainTitleAlias = childText(*e, "lib:Alias");
  }
  // Only the first SubTitle is taken, so this adds at most one row; UserSpecificDate below works
  // the same way.
  if (const Node* e = firstChild(*disc, "SubTitle")) {
    KORVANE_XML::SUBTITLE row;
    readAttributes(*e, {{"usAscii", &row.usAscii}});
    row.alias = childText(*e, "lib:Alias");
    record.subTitles.push_back(std::move(row));
  }
  if (const Node* e = firstChild(*disc, "UserSpecificDate")) {
    KORVANE_XML::USERSPECIFICDATE row;
    readAttributes(*e, {{"type", &row.type}, {"value", &row.value}});
    record.userSpecificDates.push_back(std::move(row));
  }
  if (const Node* e = firstChild(*disc, "UserDiscId")) readAttributes(*e, {{"value", &record.userDiscId}});
  // The description is the element's own text, not an attribute as in most elements above.
  if (const Node* e = firstChild(*disc, "Description")) record.description = textOf(*e);
}

PLANNINGMETADATA PlanningMetadataXMLHandler::parse(std::istream& in, IXMLErrorHandler* handler) {
  setErrorHandler(handler);
  PLANNINGMETADATA record;
  const auto document = RapidXmlReader(handler).node(in, 0);
  if (document) ParsePlanningMetadataXML(document->document(), record);
  return record;
}

namespace {

// Children ahead of the first Title are not visited, so an element without a Title yields its
// attributes but no metas.
PLANNINGPROPERTIES readPlanningProperties(const Node& element) {
  PLANNINGPROPERTIES row;
  readAttributes(element, {{"propertyId", &row.propertyId},
                           {"class", &row.propertyClass},
                           {"modifiedBy", &row.modifiedBy},
                           {"update", &row.update}});
  // From the first Title on: Titles and Metas, in document order.
  for (const Node* child = firstChild(element, "Title"); child != nullptr; child = child->next_sibling()) {
    if (isNamed(*child, "Title")) {
      readAttributes(*child, {{"usAscii", &row.titleUsAscii}});
      // The text counts as the title only when the element has xml:lang. With several such Titles,
      // the last one's text remains.
      if (hasAttribute(*child, "xml:lang")) row.title = textOf(*child);
    } else if (isNamed(*child, "Meta")) {
      PLANNINGMETA meta;
      readAttributes(*child, {{"name", &meta.name}, {"content", &meta.content}});
      row.metas.push_back(std::move(meta));
    }
  }
  return row;
}

// Returns false, with row untouched, when the group has no Material, so that the caller can leave
// the row out.
bool readPlanningMaterial(const Node& group, PLANNINGMATERIAL& row) {
  const Node* material = firstChild(group, "Material");
  if (material == nullptr) return false;
  readAttributes(*material, {{"umidRef", &row.umidRef}, {"type", &row.type}});
  // The row has room for one name and content, and each further Meta is read into those same two
  // fields.
  for (const Node* meta = firstChild(*material, "Meta"); meta != nullptr; meta = meta->next_sibling()) {
    if (isNamed(*meta, "Meta")) readAttributes(*meta, {{"name", &row.metaName}, {"content", &row.metaContent}});
  }
  return true;
}

}  // namespace

// All roots feed one record: properties and materials add up across them, while the root
// attributes are read into the same fields each time.
void PlanningMetadataXMLHandler::ParsePlanningMetadataXML(const Node& document, PLANNINGMETADATA& record) const {
  // The root and (in a document that has several) every later top-level sibling.
  for (const Node* root = firstChild(document, "PlanningMetadata"); root != nullptr; root = root->next_sibling()) {
    readAttributes(*root, {{"xmlns", &record.xmlns},
                           {"assignId", &record.assignId},
                           {"creationDate", &record.creationDate},
                           {"lastUpdate", &record.lastUpdate},
                           {"version", &record.version},
                           {"load", &record.load}});
    // The walk starts at the first Properties, so a MaterialGroup ahead of it is not reached, and
    // a root without Properties adds no materials.
    for (const Node* child = firstChild(*root, "Properties"); child != nullptr; child = child->next_sibling()) {
      if (isNamed(*child, "Properties")) {
        record.properties.push_back(readPlanningProperties(*child));
      } else if (isNamed(*child, "MaterialGroup")) {
        PLANNINGMATERIAL row;
        // A group without a Material adds nothing, so materials can hold fewer rows than there are
        // groups.
        if (readPlanningMaterial(*child, row)) record.materials.push_back(std::move(row));
      }
    }
  }
}
