// The loader's bookkeeping, tested directly: the symbol index over names it
// does not own, the pools those names live in, and the region allocator's
// first fit against a plain walk of the free runs from the lowest address.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "elf_format.h"
#include "name_pool.h"
#include "region_allocator.h"
#include "symbol_index.h"

namespace modload_test {
namespace {

using qlx_modload::Definition;
using qlx_modload::NamePool;
using qlx_modload::RegionAllocator;
using qlx_modload::SymbolIndex;
namespace elf = qlx_modload::elf;

constexpr uint8_t global = elf::stb_global, weak = elf::stb_weak;

struct Add {
    const char* name;
    uint32_t owner;
    uint8_t binding;
};

struct BindingCase {
    const char* title;
    std::vector<Add> adds;
    std::vector<uint32_t> removed_owners;
    const char* looked_up;
    uint32_t expected_owner;  // 0: no definition
};

TEST(SymbolIndex, ReferenceBindsToTheFirstGlobalElseTheFirstWeak) {
    const BindingCase cases[] = {
        {"one global", {{"f", 1, global}}, {}, "f", 1},
        {"unknown name", {{"f", 1, global}}, {}, "g", 0},
        {"a prefix is another name", {{"fn", 1, global}}, {}, "f", 0},
        {"the first weak of two", {{"f", 1, weak}, {"f", 2, weak}}, {}, "f", 1},
        {"a global after a weak", {{"f", 1, weak}, {"f", 2, global}}, {}, "f", 2},
        {"the first global of two", {{"f", 1, global}, {"f", 2, global}}, {}, "f", 1},
        {"the weak left once the global goes", {{"f", 1, weak}, {"f", 2, global}}, {2}, "f", 1},
        {"the later definer left", {{"f", 1, global}, {"f", 2, weak}}, {1}, "f", 2},
        {"every definer gone", {{"f", 1, global}, {"f", 2, weak}}, {1, 2}, "f", 0},
        {"others untouched by a removal", {{"f", 1, global}, {"g", 2, global}}, {2}, "f", 1},
        {"the empty name", {{"", 1, global}}, {}, "", 1},
    };
    for (const BindingCase& c : cases) {
        SymbolIndex index;
        // Each owner's names in storage of its own, so that a view kept
        // past its owner's removal would read freed memory.
        std::map<uint32_t, std::vector<std::unique_ptr<std::string>>> storage;
        for (const Add& a : c.adds) {
            storage[a.owner].push_back(std::make_unique<std::string>(a.name));
            index.add(*storage[a.owner].back(), Definition{a.owner, 0x100 * a.owner, 4, a.binding, elf::stt_func});
        }
        for (uint32_t owner : c.removed_owners) {
            for (const Add& a : c.adds)
                if (a.owner == owner) index.remove(owner, a.name);
            storage.erase(owner);
        }
        const Definition* d = index.find(c.looked_up);
        if (c.expected_owner == 0) {
            EXPECT_EQ(d, nullptr) << c.title;
        } else {
            ASSERT_NE(d, nullptr) << c.title;
            EXPECT_EQ(d->owner, c.expected_owner) << c.title;
            EXPECT_EQ(d->address, 0x100 * c.expected_owner) << c.title;
        }
    }
}

TEST(SymbolIndex, NamesSurviveGrowthRemovalAndReuse) {
    SymbolIndex index;
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) names.push_back("symbol_" + std::to_string(i));
    for (int round = 0; round < 3; ++round) {
        // Owner 1 keeps the even names; owner 2 adds the odd ones, which are
        // removed again, leaving vacated slots for the next round.
        for (size_t i = 0; i < names.size(); ++i)
            if (round == 0 || i % 2 == 1) index.add(names[i], Definition{i % 2 == 0 ? 1u : 2u, uint32_t(i), 0, global, 0});
        for (size_t i = 1; i < names.size(); i += 2) index.remove(2, names[i]);
        for (size_t i = 0; i < names.size(); ++i) {
            const Definition* d = index.find(names[i]);
            if (i % 2 == 1) {
                EXPECT_EQ(d, nullptr) << names[i] << " in round " << round;
                continue;
            }
            ASSERT_NE(d, nullptr) << names[i] << " in round " << round;
            EXPECT_EQ(d->address, i);
        }
    }
}

TEST(NamePool, KeepsTerminatedCopiesAndRefusesMoreThanReserved) {
    NamePool pool;
    pool.reserve(std::strlen("alpha"), 3);
    std::string source = "alpha";
    const std::string_view a = pool.keep(source);
    const std::string_view empty = pool.keep("");
    // The name of a section in a file without a section name table: no
    // bytes, and no pointer either (found by the fuzz target).
    const std::string_view none = pool.keep(std::string_view());
    source = "omega";
    EXPECT_EQ(a, "alpha");
    EXPECT_STREQ(a.data(), "alpha");
    EXPECT_STREQ(empty.data(), "");
    ASSERT_NE(none.data(), nullptr);
    EXPECT_STREQ(none.data(), "");
    EXPECT_THROW(pool.keep("x"), std::logic_error);
}

// The first fit by a walk of every free run from the lowest address.
class PlainFirstFit {
public:
    explicit PlainFirstFit(uint64_t begin, uint64_t end) { free_[begin] = end; }
    bool allocate(uint32_t size, uint32_t alignment, uint32_t* address) {
        const uint64_t mask = uint64_t{alignment} - 1;
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            const uint64_t begin = (it->first + mask) & ~mask;
            if (begin + size > it->second) continue;
            *address = static_cast<uint32_t>(begin);
            if (size == 0) return true;
            const uint64_t old_begin = it->first, old_end = it->second;
            free_.erase(it);
            if (old_begin < begin) free_[old_begin] = begin;
            if (begin + size < old_end) free_[begin + size] = old_end;
            return true;
        }
        return false;
    }
    void release(uint32_t address, uint32_t size) {
        if (size == 0) return;
        uint64_t begin = address, end = uint64_t{address} + size;
        auto next = free_.lower_bound(begin);
        if (next != free_.begin() && std::prev(next)->second == begin) {
            begin = std::prev(next)->first;
            free_.erase(std::prev(next));
        }
        if (next != free_.end() && next->first == end) {
            end = next->second;
            free_.erase(next);
        }
        free_[begin] = end;
    }
    uint64_t largest() const {
        uint64_t largest = 0;
        for (const auto& run : free_) largest = std::max(largest, run.second - run.first);
        return largest;
    }

private:
    std::map<uint64_t, uint64_t> free_;
};

struct Taken {
    uint32_t address, size;
};

TEST(RegionAllocator, PlacesAsAWalkFromTheLowestAddressWould) {
    struct Region {
        uint32_t address, size;
    };
    // A region at the top of the address space, one small enough to fill.
    for (const Region region : {Region{0x1000, 0xf000}, Region{0xffff0000u, 0x10000}, Region{0x20000000, 0x400}}) {
        RegionAllocator ours;
        ours.add_region(qlx_modload_region{region.address, region.size, QLX_MODLOAD_READ | QLX_MODLOAD_WRITE});
        PlainFirstFit plain(region.address, uint64_t{region.address} + region.size);
        std::mt19937 random(region.address);
        std::vector<Taken> taken;
        for (int step = 0; step < 4000; ++step) {
            if (!taken.empty() && random() % 3 == 0) {
                const size_t which = random() % taken.size();
                ours.release(0, taken[which].address, taken[which].size);
                plain.release(taken[which].address, taken[which].size);
                taken.erase(taken.begin() + static_cast<std::ptrdiff_t>(which));
                continue;
            }
            // Mostly small odd sizes, which leave alignment gaps, now and
            // then a large one, and sizes of 0.
            const uint32_t size = random() % 10 == 0 ? random() % 0x800 : random() % 8 == 0 ? 0 : 1 + random() % 37;
            const uint32_t alignment = 1u << (random() % 6);
            uint32_t at_ours = 0, at_plain = 0;
            const bool fits_ours = ours.allocate(0, size, alignment, &at_ours);
            const bool fits_plain = plain.allocate(size, alignment, &at_plain);
            ASSERT_EQ(fits_ours, fits_plain) << "step " << step << ": " << size << " bytes aligned to " << alignment;
            if (!fits_ours) {
                EXPECT_EQ(ours.largest_free(0), plain.largest()) << "step " << step;
                continue;
            }
            ASSERT_EQ(at_ours, at_plain) << "step " << step << ": " << size << " bytes aligned to " << alignment;
            if (size != 0) taken.push_back({at_ours, size});
        }
        for (const Taken& t : taken) ours.release(0, t.address, t.size);
        EXPECT_EQ(ours.largest_free(0), region.size);
    }
}

}  // namespace
}  // namespace modload_test
