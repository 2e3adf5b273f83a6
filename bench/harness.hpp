// What every library's benchmark file shares: the data, the reference
// results every library is checked against, the rows of the result tables,
// and the benchmark bodies, written once over a small adapter per library.
//
// Each library lives in a file of its own, because their headers cannot all
// be included together; this header includes none of them.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Set = std::vector<uint32_t>;

struct Data {
  std::string name;
  std::vector<Set> sets;  // sorted, without duplicates
  uint32_t universe = 0;  // one more than the largest member
  std::size_t members = 0;
};

inline uint64_t fingerprint_step(uint64_t acc, uint32_t bit) { return acc * 1000003u + bit; }

struct Reference {
  // Of sets i and i + 1: the member counts and the fingerprints of the
  // members in ascending order.
  std::vector<uint64_t> unions, intersections, union_prints, intersection_prints;
  uint64_t union_all = 0, hits = 0, sum = 0;
  std::vector<std::pair<uint32_t, uint32_t>> queries;  // (set, value): half members, half not
};

// The specialised sparse type of bitslab that a universe takes: the
// smallest that holds it.  The layout floor takes the same.
enum class SparseType { sparse262144, sparse1048576, vni_sbmp, none };
inline SparseType sparse_type_for(uint32_t universe) {
  if (universe <= 262144) return SparseType::sparse262144;
  if (universe <= 1048576) return SparseType::sparse1048576;
  if (universe <= 16777216) return SparseType::vni_sbmp;
  return SparseType::none;
}
inline const char *sparse_type_name(SparseType t) {
  switch (t) {
    case SparseType::sparse262144: return "sparse262144";
    case SparseType::sparse1048576: return "sparse1048576";
    case SparseType::vni_sbmp: return "vni_sbmp";
    default: return "none";
  }
}

// The dense operands: bmp524288-sized, a and b half full, `last` holding
// only the last bit.
inline constexpr uint32_t dense_bits = 524288;
struct DenseInput {
  std::vector<uint32_t> a, b;
};

// What a library computed on the dense operands, compared across libraries.
struct DenseSummary {
  uint64_t count_b = 0, union_count = 0, union_fingerprint = 0;
  int64_t find_last = -1;
};

// The byte images of a data set's values, one a value, as one library wrote them.
using Image = std::vector<unsigned char>;
using Images = std::vector<Image>;

[[noreturn]] void fail(const std::string &what);
// Rows and measures go to the table of the data set being registered.
benchmark::internal::Benchmark *add_bench(const std::string &row, const std::string &lib, double ops_per_iteration,
                                          std::function<void(benchmark::State &)> body);
void record_memory(const std::string &lib, double bytes_per_bit);
void record_image_bytes(const std::string &lib, double bytes_per_bit);

// Adapter L: V, name, make(universe), add, remove, contains, for_each,
// count, copy, unite, intersect, release.

template <class L>
std::vector<typename L::V> build_all(const Data &d) {
  std::vector<typename L::V> out;
  out.reserve(d.sets.size());
  for (const Set &s : d.sets) {
    typename L::V v = L::make(d.universe);
    for (uint32_t x : s) L::add(v, x);
    out.push_back(v);
  }
  return out;
}

template <class L>
void release_all(std::vector<typename L::V> &vs) {
  for (auto v : vs) L::release(v);
  vs.clear();
}

// Whether v holds exactly the members of s, by its count and its walk.
template <class L>
bool holds_exactly(typename L::V v, const Set &s) {
  if (L::count(v) != s.size()) return false;
  std::size_t k = 0;
  bool same = true;
  L::for_each(v, [&](uint32_t x) {
    same = same && k < s.size() && s[k] == x;
    ++k;
  });
  return same && k == s.size();
}

// The member count and fingerprint of v's walk.
template <class L>
std::pair<uint64_t, uint64_t> count_and_print(typename L::V v) {
  uint64_t print = 0;
  L::for_each(v, [&](uint32_t x) { print = fingerprint_step(print, x); });
  return {L::count(v), print};
}

// Checks every operation the rows time against the reference, and measures
// the memory of the built sets as the allocator sees it.
template <class L>
void check_sparse(const Data &d, const Reference &ref) {
  auto check = [&](bool ok, const char *what) {
    if (!ok) fail(std::string(L::name) + " disagrees on " + what + " in " + d.name);
  };
  std::size_t before = mallinfo2().uordblks;
  auto vs = build_all<L>(d);
  record_memory(L::name, static_cast<double>(mallinfo2().uordblks - before) / static_cast<double>(d.members));
  uint64_t sum = 0, hits = 0;
  for (std::size_t i = 0; i < vs.size(); ++i) {
    check(holds_exactly<L>(vs[i], d.sets[i]), "a set's bit count or iteration");
    L::for_each(vs[i], [&](uint32_t x) { sum += x; });
  }
  check(sum == ref.sum, "the sum of the members");
  for (auto q : ref.queries) hits += L::contains(vs[q.first], q.second);
  check(hits == ref.hits, "membership");
  for (std::size_t i = 0; i + 1 < vs.size(); ++i) {
    auto u = L::copy(vs[i]);
    check(holds_exactly<L>(u, d.sets[i]), "a copy");
    L::unite(u, vs[i + 1]);
    check(count_and_print<L>(u) == std::make_pair(ref.unions[i], ref.union_prints[i]), "a pairwise union");
    L::release(u);
    auto n = L::copy(vs[i]);
    L::intersect(n, vs[i + 1]);
    check(count_and_print<L>(n) == std::make_pair(ref.intersections[i], ref.intersection_prints[i]),
          "a pairwise intersection");
    L::release(n);
  }
  auto all = L::make(d.universe);
  for (auto v : vs) L::unite(all, v);
  check(L::count(all) == ref.union_all, "the union of all sets");
  L::release(all);
  for (std::size_t i = 0; i < vs.size(); ++i) {
    const Set &s = d.sets[i];
    for (std::size_t k = 0; k < s.size(); k += 2) L::remove(vs[i], s[k]);
    check(L::count(vs[i]) == s.size() / 2, "clearing");
    for (std::size_t k = 0; k < s.size(); k += 2) check(!L::contains(vs[i], s[k]), "a cleared bit");
    for (std::size_t k = 0; k < s.size(); k += 2) L::add(vs[i], s[k]);
    for (uint32_t x : s) L::remove(vs[i], x), L::add(vs[i], x);
    check(holds_exactly<L>(vs[i], s), "clear-and-set");
  }
  release_all<L>(vs);
}

template <class L>
void register_sparse(const Data &d, const Reference &ref) {
  check_sparse<L>(d, ref);
  const double members = static_cast<double>(d.members), nsets = static_cast<double>(d.sets.size());
  add_bench("build (per bit)", L::name, members, [&d](benchmark::State &st) {
    for (auto _ : st) {
      auto vs = build_all<L>(d);
      benchmark::DoNotOptimize(vs.data());
      st.PauseTiming();
      release_all<L>(vs);
      st.ResumeTiming();
    }
  });
  add_bench("is_bit_set (per query)", L::name, static_cast<double>(ref.queries.size()),
            [&d, &ref](benchmark::State &st) {
              auto vs = build_all<L>(d);
              for (auto _ : st) {
                uint64_t hits = 0;
                for (auto q : ref.queries) hits += L::contains(vs[q.first], q.second);
                benchmark::DoNotOptimize(hits);
              }
              release_all<L>(vs);
            });
  add_bench("clear+set (per bit)", L::name, members, [&d](benchmark::State &st) {
    auto vs = build_all<L>(d);
    for (auto _ : st)
      for (std::size_t i = 0; i < vs.size(); ++i)
        for (uint32_t x : d.sets[i]) L::remove(vs[i], x), L::add(vs[i], x);
    release_all<L>(vs);
  });
  add_bench("next_bit walk (per bit)", L::name, members, [&d](benchmark::State &st) {
    auto vs = build_all<L>(d);
    for (auto _ : st) {
      uint64_t sum = 0;
      for (auto v : vs) L::for_each(v, [&](uint32_t x) { sum += x; });
      benchmark::DoNotOptimize(sum);
    }
    release_all<L>(vs);
  });
  add_bench("bitcount (per set)", L::name, nsets, [&d](benchmark::State &st) {
    auto vs = build_all<L>(d);
    for (auto _ : st) {
      uint64_t n = 0;
      for (auto v : vs) n += L::count(v);
      benchmark::DoNotOptimize(n);
    }
    release_all<L>(vs);
  });
  // A copy of each set combined with the next one, the copy then released.
  auto pairwise = [&d, nsets](const char *row, auto combine) {
    add_bench(row, L::name, nsets - 1, [&d, combine](benchmark::State &st) {
      auto vs = build_all<L>(d);
      for (auto _ : st)
        for (std::size_t i = 0; i + 1 < vs.size(); ++i) {
          auto c = L::copy(vs[i]);
          combine(c, vs[i + 1]);
          benchmark::DoNotOptimize(c);
          L::release(c);
        }
      release_all<L>(vs);
    });
  };
  pairwise("copy+union (per pair)", [](typename L::V a, typename L::V b) { L::unite(a, b); });
  pairwise("copy+intersection (per pair)", [](typename L::V a, typename L::V b) { L::intersect(a, b); });
  add_bench("union of all (per set)", L::name, nsets, [&d](benchmark::State &st) {
    auto vs = build_all<L>(d);
    for (auto _ : st) {
      auto all = L::make(d.universe);
      for (auto v : vs) L::unite(all, v);
      benchmark::DoNotOptimize(all);
      L::release(all);
    }
    release_all<L>(vs);
  });
}

// Image adapter I over the sparse adapter L:
//   I::Writer, with std::size_t write(L::V) writing the value's image into
//   a buffer of the writer's own and giving its size, and const unsigned
//   char *data() giving where the last image lies;
//   I::Reader(n), with L::V read(i, image) reading image i (of n) back into
//   a value and release() ending every value read since the last release.
// Writes each value's image and reads it back, checks what comes back, and
// times both ways per value; gives the images (for the memcpy limit).
template <class L, class I>
std::shared_ptr<const Images> register_images(const Data &d) {
  auto images = std::make_shared<Images>();
  {
    auto vs = build_all<L>(d);
    typename I::Writer w;
    std::size_t bytes = 0;
    for (auto v : vs) {
      const std::size_t n = w.write(v);
      images->emplace_back(w.data(), w.data() + n);
      bytes += n;
    }
    release_all<L>(vs);
    record_image_bytes(L::name, static_cast<double>(bytes) / static_cast<double>(d.members));
    typename I::Reader r(images->size());
    for (std::size_t i = 0; i < images->size(); ++i)
      if (!holds_exactly<L>(r.read(i, (*images)[i].data()), d.sets[i]))
        fail(std::string(L::name) + " reads back another set from its image in " + d.name);
    r.release();
  }
  const double nsets = static_cast<double>(d.sets.size());
  add_bench("image write (per value)", L::name, nsets, [&d](benchmark::State &st) {
    auto vs = build_all<L>(d);
    typename I::Writer w;
    for (auto _ : st)
      for (auto v : vs) benchmark::DoNotOptimize(w.write(v));
    release_all<L>(vs);
  });
  add_bench("image read (per value)", L::name, nsets, [images](benchmark::State &st) {
    typename I::Reader r(images->size());
    for (auto _ : st) {
      for (std::size_t i = 0; i < images->size(); ++i) benchmark::DoNotOptimize(r.read(i, (*images)[i].data()));
      st.PauseTiming();
      r.release();
      st.ResumeTiming();
    }
  });
  return images;
}

// The limit of both image rows: a memcpy of each image's bytes.
inline void register_memcpy_images(std::shared_ptr<const Images> images) {
  std::size_t largest = 0;
  for (const Image &m : *images) largest = std::max(largest, m.size());
  auto scratch = std::make_shared<Image>(largest);
  auto body = [images, scratch](benchmark::State &st) {
    for (auto _ : st)
      for (const Image &m : *images) {
        std::memcpy(scratch->data(), m.data(), m.size());
        benchmark::ClobberMemory();
      }
  };
  const double n = static_cast<double>(images->size());
  add_bench("image write (per value)", "memcpy", n, body);
  add_bench("image read (per value)", "memcpy", n, body);
}

// Dense adapter D: name, V, make() (a clear bitmap of dense_bits),
// add(V &, x), unite(V &d, V &s), count(V &), for_each(V &, f),
// find_first(V &) (-1 when no bit is set), release(V &).  Times union,
// bit count and the search of a bitmap whose only bit is the last, and
// returns what the library computed, for the cross-check.
template <class D>
DenseSummary register_dense(const DenseInput &in) {
  static typename D::V a = D::make(), b = D::make(), last = D::make();
  for (uint32_t x : in.a) D::add(a, x);
  for (uint32_t x : in.b) D::add(b, x);
  D::add(last, dense_bits - 1);
  DenseSummary s;
  s.count_b = static_cast<uint64_t>(D::count(b));
  typename D::V u = D::make();
  D::unite(u, a);
  D::unite(u, b);
  s.union_count = static_cast<uint64_t>(D::count(u));
  D::for_each(u, [&](uint32_t x) { s.union_fingerprint = fingerprint_step(s.union_fingerprint, x); });
  D::release(u);
  s.find_last = D::find_first(last);
  add_bench("bmp524288 union", D::name, 1, [](benchmark::State &st) {
    for (auto _ : st) {
      D::unite(a, b);
      benchmark::ClobberMemory();
    }
  });
  add_bench("bmp524288 bitcount", D::name, 1, [](benchmark::State &st) {
    for (auto _ : st) benchmark::DoNotOptimize(D::count(b));
  });
  add_bench("bmp524288 find_bit (last bit only)", D::name, 1, [](benchmark::State &st) {
    for (auto _ : st) benchmark::DoNotOptimize(D::find_first(last));
  });
  return s;
}

// Each library's file: its sparse rows, its image rows where it writes
// images (giving them), and, where it has a dense bitmap, its dense rows
// (returning what it computed, for the cross-check).  The data set and its
// reference outlive the run.
SparseType register_bitslab_sparse(const Data &d, const Reference &ref);
void register_floor_sparse(const Data &d, const Reference &ref);
void register_roaring_sparse(const Data &d, const Reference &ref);
void register_bitmagic_sparse(const Data &d, const Reference &ref);
void register_boost_sparse(const Data &d, const Reference &ref);
std::shared_ptr<const Images> register_bitslab_images(const Data &d);
void register_roaring_images(const Data &d);
void register_bitmagic_images(const Data &d);
DenseSummary register_bitslab_dense(const DenseInput &in);
// Whole records of sparse values read back, bitslab alone: the peers have
// no such records.  Each is read in a process of its own, started before
// anything else is built.
void start_bitslab_records();
void register_bitslab_records();
DenseSummary register_bitmagic_dense(const DenseInput &in);
DenseSummary register_boost_dense(const DenseInput &in);
void register_memcpy_dense();

}  // namespace bench
