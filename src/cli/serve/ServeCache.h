// ServeCache: the web service's finished files in memory, bounded in bytes, the least
// recently used going first. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class ServeCache {
public:
    using File = std::shared_ptr<const std::string>;

    explicit ServeCache(std::size_t CapacityBytes) : capacity_(CapacityBytes) {}

    // The file under Key, now the most recently used; nullptr when absent.
    File Find(const std::string& Key);

    // Keeps Data under Key, putting out the least recently used until it fits; a file
    // larger than the whole cache is not kept.
    void Insert(const std::string& Key, File Data);

    struct Figures {
        std::size_t Bytes = 0;
        std::size_t Entries = 0;
        uint64_t Evictions = 0;
    };
    Figures Read();

private:
    struct Entry {
        std::string Key;
        File Data;
    };
    // What an entry costs: its file, its key twice (list and index) and the bookkeeping.
    static std::size_t Cost(const std::string& Key, const std::string& Data) {
        return Data.size() + 2 * Key.size() + kEntryOverhead;
    }
    static constexpr std::size_t kEntryOverhead = 160;

    std::mutex lock_;
    std::size_t capacity_;
    std::size_t bytes_ = 0;
    uint64_t evictions_ = 0;
    std::list<Entry> order_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};
