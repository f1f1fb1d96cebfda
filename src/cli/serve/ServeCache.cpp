// ServeCache.cpp: the byte-bounded LRU of finished files. See ServeCache.h.
#include "cli/serve/ServeCache.h"

// Pairs an index, which finds an entry by key, with a list that holds recency: a hit moves its
// node to the front, so Insert evicts from the back. One mutex covers both.
ServeCache::File ServeCache::Find(const std::string& Key) {
    std::lock_guard guard(lock_);
    const auto it = index_.find(Key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->Data;
}

void ServeCache::Insert(const std::string& Key, File Data) {
    const std::size_t cost = Cost(Key, *Data);
    std::lock_guard guard(lock_);
    if (cost > capacity_ || index_.count(Key) != 0) return;
    while (bytes_ + cost > capacity_ && !order_.empty()) {
        const Entry& last = order_.back();
        bytes_ -= Cost(last.Key, *last.Data);
        // The index goes first, because last refers into the node that pop_back destroys.
        index_.erase(last.Key);
        order_.pop_back();
        ++evictions_;
    }
    order_.push_front(Entry{Key, std::move(Data)});
    index_.emplace(Key, order_.begin());
    bytes_ += cost;
}

ServeCache::Figures ServeCache::Read() {
    std::lock_guard guard(lock_);
    return Figures{bytes_, index_.size(), evictions_};
}
