// News items of the sign-in application: the parser of a news list (a property-list-style XML
// array of dictionaries) into records, the stored form of one news item ("News" in the data model
// "Model"), and the holder of a context of the object store.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vop/platform/ObjectStore.h"
#include "vop/platform/XmlParser.h"

namespace signin {

// A value of a news record: a text or a truth value.
using NewsValue = std::variant<std::string, bool>;
using NewsRecord = std::map<std::string, NewsValue>;

// Builds one record per "dict" of the "array": a "key" names the next value, a "string" gives a
// text (each piece trimmed, the pieces joined), a "false" gives false when text follows it before
// the next element opens; any other element gives nothing.
class NewsParser : public vop::platform::IXmlParserDelegate {
 public:
  NewsParser() = default;

  void didStartElement(vop::platform::XmlParser& parser, const std::string& elementName,
                       const std::string& namespaceURI, const std::string& qualifiedName,
                       const std::map<std::string, std::string>& attributes) override;
  void foundCharacters(vop::platform::XmlParser& parser, const std::string& text) override;
  void didEndElement(vop::platform::XmlParser& parser, const std::string& elementName, const std::string& namespaceURI,
                     const std::string& qualifiedName) override;

  // The records built so far, in document order.
  const std::vector<NewsRecord>& getNewsList() const { return newsList; }

  // Runs a document through a new parser (a damaged document keeps the records built before the
  // error); *wellFormed tells whether the document parsed to its end.
  static std::vector<NewsRecord> parse(std::string_view document, bool* wellFormed = nullptr);

  std::vector<NewsRecord> newsList;
  bool isStart = false;
  bool isKey = false;
  std::string latestKey;
  bool isVal = false;
  std::string latestVal;
  std::string latestElemName;

 private:
  // The text of the last record that holds latestVal, while nothing else has changed it (a copy
  // of the parser starts without one).
  struct StoredText {
    std::string* text = nullptr;
    StoredText() = default;
    StoredText(const StoredText&) {}
    StoredText& operator=(const StoredText&) {
      text = nullptr;
      return *this;
    }
    StoredText& operator=(std::string* to) {
      text = to;
      return *this;
    }
    std::string* operator->() const { return text; }
    bool operator!=(std::nullptr_t) const { return text != nullptr; }
  };
  StoredText m_storedVal;
};

// The data model "Model" of the application bundle: the entity "News".
std::shared_ptr<const vop::platform::ObjectModel> dataModel();

// One stored news item (an object of the entity "News").
class News {
 public:
  static constexpr const char* entityName = "News";
  // The object store's constructor: a new News object inserted into the context; null when the
  // context's model has no "News".
  static std::shared_ptr<News> insertInto(vop::platform::ManagedObjectContext& context);
  explicit News(std::shared_ptr<vop::platform::ManagedObject> object) : m_object(std::move(object)) {}
  static vop::platform::FetchRequest fetchRequest() { return {entityName}; }

  std::string id() const { return text("id"); }
  void setId(const std::string& value) { m_object->setValue("id", value); }
  std::string title() const { return text("title"); }
  void setTitle(const std::string& value) { m_object->setValue("title", value); }
  bool readed() const { return flag("readed"); }
  void setReaded(bool value) { m_object->setValue("readed", value); }
  bool removed() const { return flag("removed"); }
  void setRemoved(bool value) { m_object->setValue("removed", value); }
  bool notified() const { return flag("notified"); }
  void setNotified(bool value) { m_object->setValue("notified", value); }
  bool showforce() const { return flag("showforce"); }
  void setShowforce(bool value) { m_object->setValue("showforce", value); }
  std::optional<vop::platform::ObjectDate> date() const;
  void setDate(vop::platform::ObjectDate value) { m_object->setValue("date", value); }
  vop::platform::ObjectBytes icon() const;
  void setIcon(vop::platform::ObjectBytes value) { m_object->setValue("icon", std::move(value)); }
  std::string content() const { return text("content"); }
  void setContent(const std::string& value) { m_object->setValue("content", value); }
  std::string link() const { return text("link"); }
  void setLink(const std::string& value) { m_object->setValue("link", value); }

  const std::shared_ptr<vop::platform::ManagedObject>& object() const { return m_object; }

 private:
  std::string text(const char* attribute) const;
  bool flag(const char* attribute) const;
  std::shared_ptr<vop::platform::ManagedObject> m_object;
};

// Holds a context of the object store, made the first time it is read: the view context of the
// container the source gives (by default the running application delegate's "Model").
class DataManager {
 public:
  using ContainerSource = std::function<std::shared_ptr<vop::platform::PersistentContainer>()>;
  DataManager();
  explicit DataManager(ContainerSource source) : m_source(std::move(source)) {}
  // Null when there is no container.
  std::shared_ptr<vop::platform::ManagedObjectContext> context();

 private:
  ContainerSource m_source;
  std::shared_ptr<vop::platform::ManagedObjectContext> m_context;
};

}  // namespace signin
