// The factory interface and the collected items it reads.
#include "arvo/metadata/mxf/MXFMetadataFactory.h"

#include <algorithm>

MXFMetadataFactory::~MXFMetadataFactory() = default;

ItemViews::ItemViews(ItemView* begin, ItemView* end) : begin_(begin), end_(end) {
  std::sort(begin, end, [](const ItemView& a, const ItemView& b) { return KLVKeyVersionlessLess{}(a.key, b.key); });
}

ItemViews::const_iterator ItemViews::find(const KLVKey& key) const {
  const ItemView* at = std::lower_bound(
      begin_, end_, key, [](const ItemView& item, const KLVKey& k) { return KLVKeyVersionlessLess{}(item.key, k); });
  return at != end_ && klvKeysEqualIgnoringVersion(at->key, key) ? at : end_;
}
