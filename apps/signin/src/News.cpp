/*
 * Turns a news document into records and gives typed access to the news objects kept in the
 * persistent store. The XML parser calls the delegate for each start, text and end event, and
 * flags carried between these calls decide whether text is a key or a value of the newest record.
 * Separately, the data model names the stored attributes that the accessors read, and the data
 * manager finds the application's context when first needed.
 */
#include "signin/News.h"

#include "signin/AppDelegate.h"
#include "vop/platform/Application.h"
#include "vop/platform/Workspace.h"

namespace signin {

using vop::platform::AttributeType;

void NewsParser::didStartElement(vop::platform::XmlParser&, const std::string& elementName, const std::string&,
                                 const std::string&, const std::map<std::string, std::string>&) {
  if (elementName == "array") isStart = true;
  if (!isStart) return;
  latestElemName = elementName;
  if (elementName == "dict") {
    newsList.emplace_back();
    // The pointer refers into a record, and growing the list may move records, so it must not
    // outlive this step.
    m_storedVal = nullptr;
    return;
  }
  if (elementName == "key")
    isKey = true;
  else
    isVal = true;
}

void NewsParser::foundCharacters(vop::platform::XmlParser&, const std::string& text) {
  // Text outside an array, or before its first dict, has no record to go to.
  if (!isStart || newsList.empty()) return;
  if (isKey) {
    latestKey = text;
    isKey = false;
    m_storedVal = nullptr;
    return;
  }
  if (!isVal) return;
  if (latestElemName == "string") {
    const std::string piece = vop::platform::trimWhitespaceAndNewlines(text);
    latestVal += piece;
    // Whitespace after a closed string still arrives here, because latestElemName remains
    // "string". It trims to nothing and must not overwrite the value just stored.
    if (latestVal.empty()) return;
    // The record's text grows by the piece when it still holds the value gathered so far; the
    // whole value is copied only when it was put there anew (a text of many pieces, such as one
    // of many references, costs its length, not its length times its pieces).
    if (m_storedVal != nullptr && m_storedVal->size() + piece.size() == latestVal.size()) {
      m_storedVal->append(piece);
    } else {
      NewsValue& slot = newsList.back()[latestKey];
      slot = latestVal;
      m_storedVal = &std::get<std::string>(slot);
    }
  } else if (latestElemName == "false") {
    newsList.back()[latestKey] = false;
    m_storedVal = nullptr;
  }
}

void NewsParser::didEndElement(vop::platform::XmlParser&, const std::string& elementName, const std::string&,
                               const std::string&) {
  if (isStart && elementName == "string") {
    // The next string must start empty, or it would begin with this one's text.
    latestVal.clear();
    m_storedVal = nullptr;
  }
  if (elementName == "array") isStart = false;
}

// Records gathered before a syntax error are still returned. A caller that needs a complete
// document must pass wellFormed and check it; null is accepted.
std::vector<NewsRecord> NewsParser::parse(std::string_view document, bool* wellFormed) {
  NewsParser delegate;
  vop::platform::XmlParser parser(document);
  parser.setDelegate(&delegate);
  const bool parsed = parser.parse();
  if (wellFormed) *wellFormed = parsed;
  return delegate.getNewsList();
}

// One shared model is built on first use. Attribute names and types must agree with the accessors
// below, which treat a value of another type as absent.
std::shared_ptr<const vop::platform::ObjectModel> dataModel() {
  static const auto model = std::make_shared<const vop::platform::ObjectModel>(vop::platform::ObjectModel{{
      {News::entityName,
       {{"id", AttributeType::Text},
        {"title", AttributeType::Text},
        {"readed", AttributeType::Boolean},
        {"removed", AttributeType::Boolean},
        {"notified", AttributeType::Boolean},
        {"showforce", AttributeType::Boolean},
        {"date", AttributeType::Date},
        {"icon", AttributeType::Bytes},
        {"content", AttributeType::Text},
        {"link", AttributeType::Text}}},
  }});
  return model;
}

// Gives null when the context creates no object, so check the result before use.
std::shared_ptr<News> News::insertInto(vop::platform::ManagedObjectContext& context) {
  auto object = context.insertNewObject(entityName);
  return object ? std::make_shared<News>(std::move(object)) : nullptr;
}

// An unset attribute, or one that isn't text, reads as empty.
std::string News::text(const char* attribute) const {
  const auto* value = std::get_if<std::string>(&m_object->value(attribute));
  return value ? *value : std::string();
}

bool News::flag(const char* attribute) const {
  const auto* value = std::get_if<bool>(&m_object->value(attribute));
  return value && *value;
}

std::optional<vop::platform::ObjectDate> News::date() const {
  const auto* value = std::get_if<vop::platform::ObjectDate>(&m_object->value("date"));
  return value ? std::optional(*value) : std::nullopt;
}

vop::platform::ObjectBytes News::icon() const {
  const auto* value = std::get_if<vop::platform::ObjectBytes>(&m_object->value("icon"));
  return value ? *value : vop::platform::ObjectBytes();
}

// Stores only a way to find the container, so this object can be constructed before the
// application exists.
DataManager::DataManager()
    : m_source([]() -> std::shared_ptr<vop::platform::PersistentContainer> {
        vop::platform::Application* app = vop::platform::Application::shared();
        auto* delegate = app ? dynamic_cast<AppDelegate*>(app->delegate()) : nullptr;
        return delegate ? delegate->persistentContainer() : nullptr;
      }) {}

// A context is kept once found. While there is no application, matching delegate or container the
// result is null, and the next call tries again.
std::shared_ptr<vop::platform::ManagedObjectContext> DataManager::context() {
  if (!m_context && m_source) {
    if (const auto container = m_source()) m_context = container->viewContext();
  }
  return m_context;
}

}  // namespace signin
