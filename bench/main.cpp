// Races bitslab, through its exported C API, against CRoaring, BitMagic and
// boost::dynamic_bitset on the same work, and prints a table per data set of
// nanoseconds per operation with the ratio of bitslab to the fastest peer
// and to the layout floor (lib_floor.cpp: the limit of bitslab's layout).
//
//   bitslab_bench [DIR] [benchmark flags]
//
// DIR holds one set a file as comma-separated integers.  Without it the
// generated data sets run, each its own table (fixed seeds): sparse and
// clustered sets over 2^20 bits, and dense ones over 200,000 bits.  Every
// library's results are checked against the reference before anything is
// timed: a disagreement ends the run with an error.  A last table, of
// bitslab alone, reads whole records of sparse values back from buffers of
// its own (lib_bitslab.cpp), in nanoseconds per value read.
#include <dirent.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <random>

#include "harness.hpp"

namespace bench {

void fail(const std::string &what) {
  std::fprintf(stderr, "bitslab_bench: %s\n", what.c_str());
  std::exit(1);
}

namespace {

struct Row {
  std::string label;
  std::map<std::string, double> ns;  // library -> ns per operation
};

struct Table {
  std::string key;    // the first part of its benchmarks' names
  std::string title;  // printed above it
  std::vector<Row> rows;
  std::map<std::string, double> memory_per_bit, image_bytes_per_bit;
  bool ours_alone = false;  // rows of bitslab alone, printed without the peers' columns

  std::size_t row_index(const std::string &label) {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].label == label) return i;
    rows.push_back({label, {}});
    return rows.size() - 1;
  }
};

// Tables in the order they are registered; the last one takes new rows.
std::deque<Table> tables;

struct Slot {
  std::size_t table, row;
  double ops_per_iteration;
};
std::map<std::string, Slot> slot_of;  // benchmark name -> where its result goes

void finish(Data &d) {
  for (auto &s : d.sets) {
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
    if (!s.empty()) d.universe = std::max(d.universe, s.back() + 1);
    d.members += s.size();
  }
}

Data load_dir(const std::string &dir) {
  DIR *dp = opendir(dir.c_str());
  if (dp == nullptr) fail("cannot open " + dir);
  std::vector<std::string> names;
  while (dirent *e = readdir(dp))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(dp);
  std::sort(names.begin(), names.end());
  Data d;
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  d.name = trimmed.substr(trimmed.find_last_of('/') == std::string::npos ? 0 : trimmed.find_last_of('/') + 1);
  for (const auto &n : names) {
    std::FILE *f = std::fopen((dir + "/" + n).c_str(), "r");
    if (f == nullptr) fail("cannot read " + n);
    Set s;
    unsigned long v = 0;
    bool in_number = false;
    for (int c; (c = std::fgetc(f)) != EOF;) {
      if (c >= '0' && c <= '9') {
        v = v * 10 + static_cast<unsigned long>(c - '0');
        if (v > 0x7FFFFFFFul) fail("value out of range in " + n);
        in_number = true;
      } else if (in_number) {
        s.push_back(static_cast<uint32_t>(v));
        v = 0;
        in_number = false;
      }
    }
    if (in_number) s.push_back(static_cast<uint32_t>(v));
    std::fclose(f);
    d.sets.push_back(std::move(s));
  }
  if (d.sets.size() < 2) fail("fewer than two sets in " + dir);
  finish(d);
  return d;
}

// Half the sets uniformly sparse, half in clusters of short runs, over a
// universe of 2^20.
Data generate_sparse() {
  Data d;
  d.name = "generated";
  std::mt19937 rng(20261229);
  const uint32_t universe = 1u << 20;
  for (int i = 0; i < 200; ++i) {
    Set s;
    if (i % 2 == 0) {
      for (int k = 0; k < 3000; ++k) s.push_back(rng() % universe);
    } else {
      uint32_t centre = rng() % universe;
      for (int k = 0; k < 150; ++k) {
        uint32_t start = (centre + rng() % 65536) % (universe - 64);
        uint32_t len = 1 + rng() % 40;
        for (uint32_t j = 0; j < len; ++j) s.push_back(start + j);
      }
    }
    d.sets.push_back(std::move(s));
  }
  finish(d);
  return d;
}

// Dense sets as columns of survey or log data give them: 200 sets over
// 200,000 bits, each with 10 to 30% of its bits set in runs.  A set's runs
// have a mean length of 4 to 256 bits and its gaps the mean that gives its
// density.  Integer arithmetic only, so that every target draws the same
// sets.
Data generate_dense() {
  Data d;
  d.name = "generated-dense";
  std::mt19937 rng(20261230);
  const uint32_t universe = 200000;
  for (int i = 0; i < 200; ++i) {
    const uint32_t percent = 10 + rng() % 21;
    const uint32_t run_mean = 4u << (rng() % 7);
    const uint32_t gap_mean = run_mean * (100 - percent) / percent;
    Set s;
    for (uint32_t at = rng() % (2 * gap_mean + 1); at < universe;) {
      const uint32_t len = 1 + rng() % (2 * run_mean - 1);
      for (uint32_t j = 0; j < len && at + j < universe; ++j) s.push_back(at + j);
      at += len + 1 + rng() % (2 * gap_mean);
    }
    d.sets.push_back(std::move(s));
  }
  finish(d);
  return d;
}

uint64_t fingerprint(const Set &s) {
  uint64_t print = 0;
  for (uint32_t x : s) print = fingerprint_step(print, x);
  return print;
}

Reference reference_of(const Data &d) {
  Reference r;
  std::mt19937 rng(7);
  std::vector<char> all(d.universe, 0);
  for (std::size_t i = 0; i < d.sets.size(); ++i) {
    const Set &s = d.sets[i];
    for (uint32_t x : s) r.sum += x, all[x] = 1;
    if (i + 1 < d.sets.size()) {
      Set u, n;
      std::set_union(s.begin(), s.end(), d.sets[i + 1].begin(), d.sets[i + 1].end(), std::back_inserter(u));
      std::set_intersection(s.begin(), s.end(), d.sets[i + 1].begin(), d.sets[i + 1].end(), std::back_inserter(n));
      r.unions.push_back(u.size());
      r.intersections.push_back(n.size());
      r.union_prints.push_back(fingerprint(u));
      r.intersection_prints.push_back(fingerprint(n));
    }
    if (s.empty()) continue;
    for (std::size_t k = 0; k < std::min<std::size_t>(s.size(), 200); ++k) {
      r.queries.emplace_back(static_cast<uint32_t>(i), s[rng() % s.size()]);
      for (;;) {
        uint32_t x = rng() % d.universe;
        if (!std::binary_search(s.begin(), s.end(), x)) {
          r.queries.emplace_back(static_cast<uint32_t>(i), x);
          break;
        }
      }
    }
  }
  for (char c : all) r.union_all += c;
  r.hits = r.queries.size() / 2;
  std::shuffle(r.queries.begin(), r.queries.end(), rng);
  return r;
}

class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto &r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      // By the name registered: a row timed by hand has a suffix in the run's.
      auto it = slot_of.find(r.run_name.function_name);
      if (it == slot_of.end()) continue;
      const std::string lib = it->first.substr(it->first.rfind('/') + 1);
      // With repetitions the fastest one stands: on a shared machine the
      // slower ones measure the neighbours.
      const double ns = r.GetAdjustedRealTime() / it->second.ops_per_iteration;
      auto &values = tables[it->second.table].rows[it->second.row].ns;
      auto [at, fresh] = values.emplace(lib, ns);
      if (!fresh && ns < at->second) at->second = ns;
    }
  }
};

const char *const libs[] = {"bitslab", "floor", "roaring", "bitmagic", "boost", "memcpy"};
const char *const peers[] = {"roaring", "bitmagic", "boost"};

void print_row(const std::string &label, const std::map<std::string, double> &values, const char *format) {
  std::printf("%-36s", label.c_str());
  for (const char *l : libs) {
    auto it = values.find(l);
    if (it == values.end())
      std::printf(" %10s", "-");
    else
      std::printf(format, it->second);
  }
  double best = 0;
  for (const char *l : peers) {
    auto it = values.find(l);
    if (it != values.end() && (best == 0 || it->second < best)) best = it->second;
  }
  auto ours = values.find("bitslab");
  auto floor = values.find("floor");
  auto mc = values.find("memcpy");
  if (ours != values.end() && best > 0)
    std::printf(" %12.2f", ours->second / best);
  else
    std::printf(" %12s", "-");
  if (ours != values.end() && floor != values.end() && floor->second > 0)
    std::printf(" %10.2f", ours->second / floor->second);
  else
    std::printf(" %10s", "-");
  if (ours != values.end() && mc != values.end()) std::printf("   (%.2f x memcpy)", ours->second / mc->second);
  std::printf("\n");
}

void print_table(const Table &t) {
  std::printf("\n%s\n", t.title.c_str());
  if (t.ours_alone) {
    std::printf("%-48s %10s\n", "ns per value", "bitslab");
    for (const auto &r : t.rows) {
      auto it = r.ns.find("bitslab");
      if (it != r.ns.end()) std::printf("%-48s %10.2f\n", r.label.c_str(), it->second);
    }
    return;
  }
  std::printf("%-36s", "ns per operation");
  for (const char *l : libs) std::printf(" %10s", l);
  std::printf(" %12s %10s\n", "ours/fastest", "ours/floor");
  for (const auto &r : t.rows) print_row(r.label, r.ns, " %10.2f");
  if (!t.memory_per_bit.empty()) print_row("memory (bytes per set bit)", t.memory_per_bit, " %10.2f");
  if (!t.image_bytes_per_bit.empty()) print_row("image (bytes per set bit)", t.image_bytes_per_bit, " %10.2f");
}

void check_dense(const DenseSummary &ours, const DenseSummary &peer, const char *name) {
  if (ours.count_b != peer.count_b) fail(std::string("dense bitcount disagrees with ") + name);
  if (ours.union_count != peer.union_count || ours.union_fingerprint != peer.union_fingerprint)
    fail(std::string("dense union disagrees with ") + name);
  if (ours.find_last != peer.find_last) fail(std::string("dense find_bit disagrees with ") + name);
}

// Every library's rows and images on one data set, in a table of its own.
void register_data_set(const Data &d, const Reference &ref) {
  tables.push_back({d.name, "", {}, {}, {}});
  const SparseType type = register_bitslab_sparse(d, ref);
  register_floor_sparse(d, ref);
  register_roaring_sparse(d, ref);
  register_bitmagic_sparse(d, ref);
  register_boost_sparse(d, ref);
  register_memcpy_images(register_bitslab_images(d));
  register_roaring_images(d);
  register_bitmagic_images(d);
  char title[256];
  std::snprintf(title, sizeof title, "%s: %zu sets, %zu members, universe %u; bitslab type %s", d.name.c_str(),
                d.sets.size(), d.members, d.universe, sparse_type_name(type));
  tables.back().title = title;
  std::printf("%s\n", title);
}

}  // namespace

benchmark::internal::Benchmark *add_bench(const std::string &row, const std::string &lib, double ops_per_iteration,
                                          std::function<void(benchmark::State &)> body) {
  Table &t = tables.back();
  std::string name = t.key + "/" + row + "/" + lib;
  slot_of[name] = {tables.size() - 1, t.row_index(row), ops_per_iteration};
  return benchmark::RegisterBenchmark(name.c_str(), body)->Unit(benchmark::kNanosecond);
}

void record_memory(const std::string &lib, double bytes_per_bit) { tables.back().memory_per_bit[lib] = bytes_per_bit; }

void record_image_bytes(const std::string &lib, double bytes_per_bit) {
  tables.back().image_bytes_per_bit[lib] = bytes_per_bit;
}

}  // namespace bench

int main(int argc, char **argv) {
  using namespace bench;
  std::string dir;
  std::vector<char *> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && argv[i][0] != '-' && dir.empty())
      dir = argv[i];
    else
      args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  start_bitslab_records();

  // The data sets and their references outlive the run: the benchmarks
  // read them.
  static std::deque<Data> data;
  static std::deque<Reference> refs;
  if (dir.empty()) {
    data.push_back(generate_sparse());
    data.push_back(generate_dense());
  } else {
    data.push_back(load_dir(dir));
  }
  for (const Data &d : data) {
    refs.push_back(reference_of(d));
    register_data_set(d, refs.back());
  }

  tables.push_back({"dense", "dense rows: bmp524288, a and b half full", {}, {}, {}});
  DenseInput in;
  std::mt19937 rng(99);
  for (uint32_t i = 0; i < dense_bits; ++i) {
    if (rng() & 1) in.a.push_back(i);
    if (rng() & 1) in.b.push_back(i);
  }
  DenseSummary ours = register_bitslab_dense(in);
  check_dense(ours, register_bitmagic_dense(in), "bitmagic");
  check_dense(ours, register_boost_dense(in), "boost");
  register_memcpy_dense();

  tables.push_back({"records", "record read-back: whole records read from the library's own buffers", {}, {}, {}, true});
  register_bitslab_records();

  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Table &t : tables) print_table(t);
  benchmark::Shutdown();
  return 0;
}
