// A table of n entries kept in pages that are made when first used: sizing it costs nothing per
// entry, so a clip's per-frame tables cost only what the frames asked for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace util {

template <class T, std::size_t PageEntries = 4096>
class PagedTable {
 public:
  static constexpr std::size_t kPageEntries = PageEntries;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // n entries, each `blank` until written; no page is made.
  void reset(std::size_t n, const T& blank = T{}) {
    pages_.clear();
    pages_.resize((n + PageEntries - 1) / PageEntries);
    size_ = n;
    blank_ = blank;
  }
  void clear() { reset(0); }

  bool hasPage(std::size_t i) const { return pages_[i / PageEntries] != nullptr; }
  // Lets go of the pages whose entries all lie before i (every page when i is past the end): they
  // read as blank again until written.
  void releasePagesBefore(std::uint64_t i) {
    const std::size_t pages = i >= size_ ? pages_.size() : static_cast<std::size_t>(i / PageEntries);
    for (std::size_t p = 0; p < pages; ++p) pages_[p].reset();
  }
  // The entry; `blank` when its page was never made. i < size().
  T get(std::size_t i) const {
    const auto& page = pages_[i / PageEntries];
    return page ? page[i % PageEntries] : blank_;
  }
  // The entry, its page made (every entry blank) when missing. i < size().
  T& slot(std::size_t i) {
    auto& page = pages_[i / PageEntries];
    if (!page) page = blankPage();
    return page[i % PageEntries];
  }
  // The entry, its page made by `load(first, count, entries)` when missing: the page's entries
  // start blank and load writes those it knows. i < size().
  template <class Load>
  T& slot(std::size_t i, Load&& load) {
    auto& page = pages_[i / PageEntries];
    if (!page) {
      auto made = blankPage();
      const std::size_t first = i - i % PageEntries;
      load(first, std::min(PageEntries, size_ - first), made.get());
      page = std::move(made);
    }
    return page[i % PageEntries];
  }

 private:
  std::unique_ptr<T[]> blankPage() const {
    auto page = std::make_unique<T[]>(PageEntries);
    for (std::size_t k = 0; k < PageEntries; ++k) page[k] = blank_;
    return page;
  }

  std::vector<std::unique_ptr<T[]>> pages_;
  std::size_t size_ = 0;
  T blank_{};
};

}  // namespace util
