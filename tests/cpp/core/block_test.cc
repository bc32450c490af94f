// The free list of blocks: which requests it serves, its bounds, that
// threads never share a block, and that a reused node table shows nothing of
// the document that used it before. Blocks are mostly left untouched, so the
// big ones cost address space rather than memory.
#include "core/block.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/document.h"
#include "core/xml_parser.h"
#include "testing/invariants.h"

namespace morvaxel {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

class BlockCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { drop_cached_blocks(); }
  void TearDown() override { drop_cached_blocks(); }
};

TEST_F(BlockCacheTest, ReleasedLargeBlockServesTheNextRequestItFits) {
  void* big = allocate_block(8 * kMiB);
  ASSERT_NE(big, nullptr);
  release_block(big);
  EXPECT_GE(cached_block_bytes(), 8 * kMiB);

  void* larger = allocate_block(64 * kMiB);  // does not fit: a fresh block
  ASSERT_NE(larger, nullptr);
  EXPECT_NE(larger, big);
  void* smaller = allocate_block(6 * kMiB);  // fits: the held block
  EXPECT_EQ(smaller, big);
  EXPECT_EQ(cached_block_bytes(), 0u);
  release_block(larger);
  release_block(smaller);

  // Best fit: the 6 MiB request takes the 8 MiB block, not the 64 MiB one.
  EXPECT_EQ(allocate_block(6 * kMiB), big);
  release_block(big);

  release_block(nullptr);
}

// Small blocks are held within their own bound, serve small requests only,
// and never push a large block off the list.
TEST_F(BlockCacheTest, SmallBlocksAreHeldWithinTheirOwnBound) {
  void* big = allocate_block(8 * kMiB);
  ASSERT_NE(big, nullptr);
  release_block(big);
  const std::size_t big_held = cached_block_bytes();

  void* small = allocate_block(64 << 10);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(cached_block_bytes(), big_held);  // not served by the large one
  release_block(small);
  EXPECT_GT(cached_block_bytes(), big_held);
  EXPECT_EQ(allocate_block(48 << 10), small);
  EXPECT_EQ(cached_block_bytes(), big_held);
  release_block(small);

  std::vector<void*> blocks;
  for (int i = 0; i < 12; ++i) {
    blocks.push_back(allocate_block(kHugeBlockThreshold / 2));
    ASSERT_NE(blocks.back(), nullptr);
  }
  for (void* b : blocks) release_block(b);
  EXPECT_LE(cached_block_bytes(), big_held + kSmallBlockCacheBytes);
  EXPECT_EQ(allocate_block(6 * kMiB), big);  // still held
  release_block(big);

  // A list whose every large slot holds a node table still keeps a small
  // block, and the small block pushes none of them off.
  drop_cached_blocks();
  std::vector<void*> tables;
  for (int i = 0; i < 20; ++i) tables.push_back(allocate_block(4 * kMiB));
  for (void* t : tables) release_block(t);
  const std::size_t tables_held = cached_block_bytes();
  void* result = allocate_block(256 << 10);
  ASSERT_NE(result, nullptr);
  release_block(result);
  EXPECT_GT(cached_block_bytes(), tables_held);
  EXPECT_EQ(allocate_block(200 << 10), result);
  release_block(result);

  // Small blocks left from earlier work give way to the one released now,
  // the oldest first, and the small ones held stay within their bound.
  drop_cached_blocks();
  std::vector<void*> old_blocks;
  for (int i = 0; i < 4; ++i) {
    old_blocks.push_back(allocate_block(kSmallBlockCacheBytes / 4 - 4096));
  }
  for (void* b : old_blocks) release_block(b);
  void* recent = allocate_block(kHugeBlockThreshold / 2);
  ASSERT_NE(recent, nullptr);
  release_block(recent);
  const std::size_t held = cached_block_bytes();
  EXPECT_LE(held, kSmallBlockCacheBytes);
  EXPECT_EQ(allocate_block(kHugeBlockThreshold / 2), recent);
  EXPECT_LT(cached_block_bytes(), held);  // taken from the list
  void* kept = allocate_block(kSmallBlockCacheBytes / 4 - 4096);
  EXPECT_NE(kept, old_blocks[0]);  // the oldest went first
  EXPECT_NE(std::find(old_blocks.begin(), old_blocks.end(), kept),
            old_blocks.end());
  release_block(recent);
  release_block(kept);
}

TEST_F(BlockCacheTest, HoldsAtMostTheBound) {
  // The blocks come back a little larger than asked (their alignment), and
  // on a machine of many cores the bound of the largest may pass
  // kBlockCacheBytes: the list holds at most that bound.
  std::vector<void*> blocks;
  std::size_t largest = 0;
  for (int i = 0; i < 40; ++i) {
    blocks.push_back(allocate_block(16 * kMiB));
    ASSERT_NE(blocks.back(), nullptr);
    largest = std::max(largest, malloc_usable_size(blocks.back()));
  }
  for (void* b : blocks) release_block(b);
  EXPECT_GT(cached_block_bytes(), 0u);
  EXPECT_LE(cached_block_bytes(), block_cache_bound(largest));
  EXPECT_LT(cached_block_bytes(), 40 * 16 * kMiB);

  // A block over the bound raises it to one such block per core: what the
  // list holds stays within the bound of its largest block...
  const std::size_t huge_bytes = kBlockCacheBytes + 32 * kMiB;
  void* huge = allocate_block(huge_bytes);
  ASSERT_NE(huge, nullptr);
  release_block(huge);
  const std::size_t held = cached_block_bytes();
  EXPECT_GE(held, huge_bytes);
  EXPECT_LE(held, block_cache_bound(huge_bytes + 32 * kMiB));
  // ... and the huge block serves the next request of its size and is held
  // again when it returns.
  EXPECT_EQ(allocate_block(huge_bytes), huge);
  release_block(huge);
  EXPECT_EQ(cached_block_bytes(), held);
  drop_cached_blocks();
  EXPECT_EQ(cached_block_bytes(), 0u);
}

// Arrays of kBlockArrayBytes or more, as a long query result grows, go back
// to the free list and serve the next such array with its pages mapped;
// shorter ones never touch the list.
TEST_F(BlockCacheTest, LongArraysReuseTheirBlocks) {
  using Ids = std::vector<NodeId, BlockAllocator<NodeId>>;
  const std::size_t n = 4 * kBlockArrayBytes / sizeof(NodeId);
  const NodeId* first = nullptr;
  {
    Ids ids(n, 7);
    first = ids.data();
    EXPECT_EQ(cached_block_bytes(), 0u);
  }
  EXPECT_GE(cached_block_bytes(), n * sizeof(NodeId));
  {
    Ids again;
    again.reserve(n);
    EXPECT_EQ(again.data(), first);
    for (std::size_t i = 0; i < 2 * n; ++i) again.push_back(NodeId(i));
    EXPECT_EQ(again[n + 3], NodeId(n + 3));  // grown past the block, intact
    EXPECT_EQ(again.size(), 2 * n);
  }
  drop_cached_blocks();
  { Ids few(16, 1); }
  EXPECT_EQ(cached_block_bytes(), 0u);
}

// Inside a scope (nested or not) a released large block is freed, on that
// thread only: another thread's release meanwhile is held as before, and
// once the scopes close this thread's releases are held again.
TEST_F(BlockCacheTest, ScopedReleasesGoBackToTheSystem) {
  {
    BlocksToSystem outer;
    {
      BlocksToSystem inner;
      release_block(allocate_block(8 * kMiB));
    }
    release_block(allocate_block(8 * kMiB));
    EXPECT_EQ(cached_block_bytes(), 0u);
    std::thread([] { release_block(allocate_block(8 * kMiB)); }).join();
    EXPECT_GE(cached_block_bytes(), 8 * kMiB);
    drop_cached_blocks();
  }
  release_block(allocate_block(8 * kMiB));
  EXPECT_GE(cached_block_bytes(), 8 * kMiB);
}

// Threads allocate, write their own mark at both ends and the middle, and
// check it before releasing: a block handed to two threads at once would
// show the other's mark (and trips the address sanitizer's checks on a
// block freed while in use).
TEST_F(BlockCacheTest, ConcurrentUsersNeverShareABlock) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &faults] {
      const char mark = static_cast<char>('a' + t);
      for (int i = 0; i < kRounds; ++i) {
        const std::size_t bytes =
            (4 + static_cast<std::size_t>((i + t) % 9)) * kMiB;
        char* block = static_cast<char*>(allocate_block(bytes));
        if (block == nullptr) {
          ++faults;
          continue;
        }
        const std::size_t at[] = {0, bytes / 2, bytes - 1};
        for (std::size_t k : at) block[k] = mark;
        std::this_thread::yield();
        for (std::size_t k : at) faults += block[k] != mark;
        release_block(block);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_LE(cached_block_bytes(), kBlockCacheBytes);
}

// Big documents parsed on two cores at once need two big blocks: both are
// kept, so neither parse goes back to freshly mapped memory.
TEST_F(BlockCacheTest, KeepsABigBlockPerCore) {
  if (block_cache_bound(kBlockCacheBytes) < 2 * kBlockCacheBytes) {
    GTEST_SKIP() << "one core";
  }
  void* a = allocate_block(200 * kMiB);
  void* b = allocate_block(200 * kMiB);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  release_block(a);
  release_block(b);
  EXPECT_GE(cached_block_bytes(), 400 * kMiB);
  void* again_a = allocate_block(200 * kMiB);
  void* again_b = allocate_block(200 * kMiB);
  EXPECT_TRUE((again_a == a && again_b == b) || (again_a == b && again_b == a));
  release_block(again_a);
  release_block(again_b);
}

// A document big enough that its node table comes from the free list.
std::string large_document() {
  std::string xml = "<?xml version=\"1.0\"?><catalog>";
  for (int i = 0; xml.size() < 2 * kMiB; ++i) {
    std::string n = std::to_string(i);
    xml += "<item id=\"" + n + "\" k='v" + n + "'><name>n" + n +
           "</name><!-- c --><e/>t&amp;" + n + "<x><y a=\"\"/></x></item>\n";
  }
  return xml + "</catalog>";
}

TEST_F(BlockCacheTest, ReusedNodeTableHoldsNothingOfItsLastUser) {
  const std::string xml = large_document();
  std::string expected;
  {
    Document fresh = parse_document(xml.data(), xml.size());
    ASSERT_GE(fresh.node_capacity * sizeof(Node), kHugeBlockThreshold);
    expected = testing::dump_tree(fresh);
  }
  drop_cached_blocks();
  const Node* table = nullptr;
  {
    Document first = parse_document(xml.data(), xml.size());
    table = first.nodes;
    // Every byte of the table, used or spare, turns to junk that links far
    // out of range, as a stale table from another document might.
    std::memset(first.nodes, 0xA5, first.node_capacity * sizeof(Node));
  }
  Document again = parse_document(xml.data(), xml.size());
  EXPECT_EQ(again.nodes, table);  // the same block, reused
  EXPECT_EQ(testing::check_invariants(again, xml.size()), "");
  EXPECT_EQ(testing::dump_tree(again), expected);
}

}  // namespace
}  // namespace morvaxel
