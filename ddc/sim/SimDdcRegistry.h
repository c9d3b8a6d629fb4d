#pragma once

#include "ddc/Registry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumerest::sim {

class SimDdcMonitor;

// One object of the simulated registry.
struct SimDdcRegistryNode {
    std::vector<std::string> classes; // its own class first, then those it derives from
    std::string name;
    std::uint64_t entryID = 0;
    ddc::Status entryIDStatus = ddc::kIOReturnSuccess; // non-zero: reading the ID fails with it
    std::map<std::string, ddc::PropertyValue, std::less<>> properties;
    unsigned depth = 0; // 0 for the root's children; deeper nodes are descendants of the last shallower one
    std::string path;   // found by entryFromPath when not empty
    SimDdcMonitor* monitor = nullptr; // the device behind the node's I2C service
    bool opens = true;                // whether opening its service succeeds
};

// A registry that tests build node by node, in walk order.
class SimDdcRegistry final : public ddc::Registry {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Appends a node; returns its index.
    std::size_t add(SimDdcRegistryNode node);
    // A display's framebuffer at the top level.
    std::size_t addFramebuffer(std::uint64_t entryID, std::string path);
    // A service proxy one level down with that "Location" and monitor.
    std::size_t addServiceProxy(SimDdcMonitor* monitor,
                                ddc::PropertyValue location = ddc::PropertyValue::ofText(
                                    std::string(ddc::registry::kExternalLocation)));

    [[nodiscard]] SimDdcRegistryNode& node(std::size_t index) { return nodes_.at(index); }
    [[nodiscard]] const SimDdcRegistryNode& node(std::size_t index) const { return nodes_.at(index); }
    [[nodiscard]] std::size_t size() const { return nodes_.size(); }
    // Removes the node at index and its descendants.
    void remove(std::size_t index);
    // The index of the node with that path, or npos.
    [[nodiscard]] std::size_t indexOfPath(std::string_view path) const;

    void setRootAvailable(bool available) { rootAvailable_ = available; }
    // Creating an iterator fails with code from now on; 0 ends it.
    void failIteratorCreation(ddc::Status code) { iteratorFailure_ = code; }
    // Entries and iterators handed out and not yet released.
    [[nodiscard]] std::size_t liveObjects() const { return *liveObjects_; }
    // A fresh ID for a node built by hand.
    [[nodiscard]] std::uint64_t nextEntryID() { return nextEntryID_++; }

    [[nodiscard]] std::unique_ptr<ddc::RegistryEntry> entryFromPath(std::string_view path) override;
    [[nodiscard]] std::unique_ptr<ddc::RegistryEntry> rootEntry() override;
    [[nodiscard]] ddc::Status createIterator(const ddc::RegistryEntry& root,
                                             std::unique_ptr<ddc::RegistryIterator>& iterator) override;

    // The node behind an entry this registry handed out; null for the root or a foreign entry.
    [[nodiscard]] const SimDdcRegistryNode* nodeOf(const ddc::RegistryEntry& entry) const;

private:
    class Entry;
    class Iterator;

    [[nodiscard]] std::unique_ptr<ddc::RegistryEntry> makeEntry(std::size_t index) const;
    // Index one past the last descendant of the node at index (the root when index is npos).
    [[nodiscard]] std::size_t endOfSubtree(std::size_t index) const;

    std::vector<SimDdcRegistryNode> nodes_;
    bool rootAvailable_ = true;
    ddc::Status iteratorFailure_ = ddc::kIOReturnSuccess;
    std::uint64_t nextEntryID_ = 0x100000001;
    // Shared so that an object released after the registry still has a counter to update.
    std::shared_ptr<std::size_t> liveObjects_ = std::make_shared<std::size_t>(0);
};

} // namespace lumerest::sim
