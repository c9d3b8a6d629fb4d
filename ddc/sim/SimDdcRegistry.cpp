/*
 * Keeps a tree as a flat vector in walk order, where a node's descendants are the run of deeper
 * nodes right after it. Entries and iterators are thin handles with a position and a reference to
 * the registry, so they see nodes as they are at each call, and the registry must outlive those
 * calls. Removing nodes shifts the ones after them, so positions taken earlier may then mean other
 * nodes. Each handle also holds a counter, raised on creation and lowered on destruction, which
 * liveObjects reports.
 */
#include "SimDdcRegistry.h"

#include <algorithm>

namespace lumerest::sim {
namespace {

// The root is no node of ours; entries for it carry this index.
constexpr std::size_t kRoot = SimDdcRegistry::npos;

// Counts one object handed out for as long as it lives.
class LiveObject {
public:
    explicit LiveObject(std::shared_ptr<std::size_t> counter) : counter_(std::move(counter)) { ++*counter_; }
    // Not copyable, so that each increment is matched by exactly one decrement.
    LiveObject(const LiveObject&) = delete;
    LiveObject& operator=(const LiveObject&) = delete;
    ~LiveObject() { --*counter_; }

private:
    std::shared_ptr<std::size_t> counter_;
};

} // namespace

class SimDdcRegistry::Entry final : public ddc::RegistryEntry {
public:
    Entry(const SimDdcRegistry& registry, std::size_t index)
        : registry_(registry), index_(index), live_(registry.liveObjects_)
    {
    }

    [[nodiscard]] bool conformsTo(std::string_view className) const override
    {
        if (index_ == kRoot) {
            return false;
        }
        const auto& classes = registry_.nodes_[index_].classes;
        return std::find(classes.begin(), classes.end(), className) != classes.end();
    }

    [[nodiscard]] std::string name() const override
    {
        return index_ == kRoot ? std::string("Root") : registry_.nodes_[index_].name;
    }

    [[nodiscard]] ddc::Status readEntryID(std::uint64_t& id) const override
    {
        if (index_ == kRoot) {
            id = 0;
            return ddc::kIOReturnSuccess;
        }
        const SimDdcRegistryNode& node = registry_.nodes_[index_];
        // On failure id is left untouched; only the status tells the caller whether to use it.
        if (node.entryIDStatus == ddc::kIOReturnSuccess) {
            id = node.entryID;
        }
        return node.entryIDStatus;
    }

    // Searches the node itself, then its descendants in walk order; the first match wins. From the
    // root it covers all nodes. A framebuffer therefore also finds the location set on a proxy
    // below it.
    [[nodiscard]] ddc::PropertyValue searchProperty(std::string_view key) const override
    {
        const std::size_t first = index_ == kRoot ? 0 : index_;
        const std::size_t end = registry_.endOfSubtree(index_);
        for (std::size_t index = first; index < end; ++index) {
            const auto& properties = registry_.nodes_[index].properties;
            if (const auto found = properties.find(key); found != properties.end()) {
                return found->second;
            }
        }
        return ddc::PropertyValue::missing();
    }

    [[nodiscard]] std::size_t index() const { return index_; }
    [[nodiscard]] const SimDdcRegistry& registry() const { return registry_; }

private:
    const SimDdcRegistry& registry_;
    std::size_t index_;
    LiveObject live_;
};

class SimDdcRegistry::Iterator final : public ddc::RegistryIterator {
public:
    Iterator(const SimDdcRegistry& registry, std::size_t first, std::size_t end)
        : registry_(registry), next_(first), end_(end), live_(registry.liveObjects_)
    {
    }

    [[nodiscard]] std::unique_ptr<ddc::RegistryEntry> next() override
    {
        // The end was fixed when the iterator was created, so nodes appended later are not
        // visited.
        if (next_ >= end_) {
            return nullptr;
        }
        return registry_.makeEntry(next_++);
    }

private:
    const SimDdcRegistry& registry_;
    std::size_t next_;
    std::size_t end_;
    LiveObject live_;
};

std::size_t SimDdcRegistry::add(SimDdcRegistryNode node)
{
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
}

std::size_t SimDdcRegistry::addFramebuffer(std::uint64_t entryID, std::string path)
{
    SimDdcRegistryNode node;
    node.classes = {"IOMobileFramebufferShim", std::string(ddc::registry::kFramebufferClass), "IOService"};
    node.name = "dispext";
    node.entryID = entryID;
    node.path = std::move(path);
    return add(std::move(node));
}

std::size_t SimDdcRegistry::addServiceProxy(SimDdcMonitor* monitor, ddc::PropertyValue location)
{
    SimDdcRegistryNode node;
    node.classes = {"DCPAVServiceProxy", "IOService"};
    node.name = std::string(ddc::registry::kServiceProxyName);
    node.entryID = nextEntryID();
    // Depth 1 puts the proxy below the last top-level node added, so its framebuffer has to be
    // added first.
    node.depth = 1;
    // A missing location leaves the key out, so that searching for it goes on to any deeper nodes.
    if (location.kind != ddc::PropertyValue::Kind::missing) {
        node.properties.emplace(std::string(ddc::registry::kLocationKey), std::move(location));
    }
    node.monitor = monitor;
    return add(std::move(node));
}

void SimDdcRegistry::remove(std::size_t index)
{
    const std::size_t end = endOfSubtree(index);
    nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(index),
                 nodes_.begin() + static_cast<std::ptrdiff_t>(end));
}

std::size_t SimDdcRegistry::indexOfPath(std::string_view path) const
{
    for (std::size_t index = 0; index < nodes_.size(); ++index) {
        // Nodes without a path are never found, not even by an empty path. Among equal paths the
        // first node wins.
        if (!nodes_[index].path.empty() && nodes_[index].path == path) {
            return index;
        }
    }
    return kRoot;
}

std::unique_ptr<ddc::RegistryEntry> SimDdcRegistry::entryFromPath(std::string_view path)
{
    const std::size_t index = indexOfPath(path);
    return index == kRoot ? nullptr : makeEntry(index);
}

std::unique_ptr<ddc::RegistryEntry> SimDdcRegistry::rootEntry()
{
    return rootAvailable_ ? makeEntry(kRoot) : nullptr;
}

ddc::Status SimDdcRegistry::createIterator(const ddc::RegistryEntry& root,
                                           std::unique_ptr<ddc::RegistryIterator>& iterator)
{
    if (iteratorFailure_ != ddc::kIOReturnSuccess) {
        return iteratorFailure_;
    }
    const auto* entry = dynamic_cast<const Entry*>(&root);
    // An index means something only in its own registry, so entries of another registry or another
    // type are refused. Here, as with a scripted failure, iterator is left unchanged.
    if (entry == nullptr || &entry->registry() != this) {
        return ddc::kIOReturnNotFound;
    }
    // The walk leaves out the starting entry itself. The root has no node to skip, so it starts at
    // 0.
    const std::size_t first = entry->index() == kRoot ? 0 : entry->index() + 1;
    iterator = std::make_unique<Iterator>(*this, first, endOfSubtree(entry->index()));
    return ddc::kIOReturnSuccess;
}

const SimDdcRegistryNode* SimDdcRegistry::nodeOf(const ddc::RegistryEntry& entry) const
{
    const auto* ours = dynamic_cast<const Entry*>(&entry);
    if (ours == nullptr || &ours->registry() != this || ours->index() == kRoot) {
        return nullptr;
    }
    // Points into the vector, so adding or removing nodes can invalidate it.
    return &nodes_[ours->index()];
}

std::unique_ptr<ddc::RegistryEntry> SimDdcRegistry::makeEntry(std::size_t index) const
{
    return std::make_unique<Entry>(*this, index);
}

std::size_t SimDdcRegistry::endOfSubtree(std::size_t index) const
{
    if (index == kRoot) {
        return nodes_.size();
    }
    std::size_t end = index + 1;
    // Stops at the first node that is not deeper. With depths 0, 1, 0, 1 the subtree at 0 ends at
    // 2, and so does that of the leaf at 1.
    while (end < nodes_.size() && nodes_[end].depth > nodes_[index].depth) {
        ++end;
    }
    return end;
}

} // namespace lumerest::sim
